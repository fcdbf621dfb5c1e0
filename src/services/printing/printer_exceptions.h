#pragma once
// The failures of a print that callers turn into messages for the cashier.
#include <QString>

#include <stdexcept>

// No printer is configured (or not enough of one to try).
class BluetoothPrinterNotConfiguredException : public std::runtime_error {
public:
    BluetoothPrinterNotConfiguredException() : std::runtime_error("Sin impresora configurada") {}
    QString message() const { return QStringLiteral("Sin impresora configurada"); }
};

// The printer could not be reached or written to; `message` is the text shown to the user.
class BluetoothPrintFailedException : public std::runtime_error {
public:
    explicit BluetoothPrintFailedException(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// The radio of the device is off. No transport of the desktop raises it; callers still report it.
class BluetoothDisabledException : public std::runtime_error {
public:
    BluetoothDisabledException() : std::runtime_error("Bluetooth desactivado") {}
};
