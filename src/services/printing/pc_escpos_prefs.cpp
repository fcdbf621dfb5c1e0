/*
 * Stores and reads the printer settings through a QSettings made afresh in each method, so no
 * state is kept between calls. Readers check the store's status before they take a value. Writers
 * set or remove their keys and then go through one shared commit step, which reports a failed
 * save.
 */
#include "services/printing/pc_escpos_prefs.h"

#include <QSettings>

#include <stdexcept>

namespace {

void checkRead(const QSettings &settings) {
    if (settings.status() != QSettings::NoError)
        throw std::runtime_error("No se pudieron leer las preferencias de la impresora");
}

void commit(QSettings &settings) {
    // setValue() and remove() may change only the copy in memory; sync() writes it out, so the
    // status tested next covers this save.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw std::runtime_error("No se pudieron guardar las preferencias de la impresora");
}

}  // namespace

QCoro::Task<PcEscposMode> PcEscposPrefs::readMode() {
    QSettings settings;
    checkRead(settings);
    const QString mode = settings.value(kModeKey).toString();
    if (mode == QLatin1String("tcp")) co_return PcEscposMode::tcp;
    if (mode == QLatin1String("serial")) co_return PcEscposMode::serial;
    co_return PcEscposMode::none;
}

QCoro::Task<PcEscposTcp> PcEscposPrefs::readTcp() {
    QSettings settings;
    checkRead(settings);
    PcEscposTcp tcp;
    tcp.host = settings.value(kTcpHostKey).toString();
    const QVariant port = settings.value(kTcpPortKey);
    bool ok = false;
    const int value = port.toInt(&ok);
    // No range check here: a stored 70000 comes back as 70000, while "abc" gives 9100.
    tcp.port = port.isValid() && ok ? value : kDefaultTcpPort;
    co_return tcp;
}

QCoro::Task<QString> PcEscposPrefs::readSerial() {
    QSettings settings;
    checkRead(settings);
    co_return settings.value(kSerialKey).toString();
}

QCoro::Task<> PcEscposPrefs::saveTcp(QString host, int port) {
    QSettings settings;
    settings.setValue(kModeKey, QStringLiteral("tcp"));
    settings.setValue(kTcpHostKey, host.trimmed());
    // Stored as given; the transport judges the range when it uses the port.
    settings.setValue(kTcpPortKey, port);
    commit(settings);
    co_return;
}

QCoro::Task<> PcEscposPrefs::saveSerial(QString device) {
    QSettings settings;
    settings.setValue(kModeKey, QStringLiteral("serial"));
    settings.setValue(kSerialKey, device.trimmed());
    commit(settings);
    co_return;
}

QCoro::Task<> PcEscposPrefs::clear() {
    QSettings settings;
    for (const QString &key : {kModeKey, kTcpHostKey, kTcpPortKey, kSerialKey}) settings.remove(key);
    commit(settings);
    co_return;
}
