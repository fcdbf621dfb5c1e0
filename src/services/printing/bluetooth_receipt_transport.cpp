/*
 * Refuses each print; the stored address only decides whether the error says that no printer is
 * configured or that it cannot be used here. The unreached co_return makes send() a coroutine, so
 * its errors surface when the task is awaited.
 */
#include "services/printing/bluetooth_receipt_transport.h"

#include "services/printing/pc_escpos_prefs.h"
#include "services/printing/printer_exceptions.h"

#include <QSettings>

#include <stdexcept>

QCoro::Task<> BluetoothReceiptTransport::send(QByteArray bytes) {
    Q_UNUSED(bytes);
    QSettings settings;
    if (settings.status() != QSettings::NoError)
        throw std::runtime_error("No se pudieron leer las preferencias de la impresora");
    const QString address = settings.value(PcEscposPrefs::kBluetoothAddressKey).toString().trimmed();
    if (address.isEmpty()) throw BluetoothPrinterNotConfiguredException();
    throw BluetoothPrintFailedException(QStringLiteral("Esta impresora no está disponible en este equipo."));
    co_return;
}

QCoro::Task<bool> BluetoothReceiptTransport::isAvailable() { co_return false; }
