#pragma once
// The desktop printer preferences, kept in the application's QSettings across runs. Saving one
// kind of connection leaves the other kind's keys as they were, so switching back finds them.
#include <QCoro/QCoroTask>
#include <QString>

enum class PcEscposMode { none, tcp, serial };

struct PcEscposTcp {
    QString host;
    int port = 9100;
    bool operator==(const PcEscposTcp &) const = default;
};

class PcEscposPrefs {
public:
    static inline const QString kModeKey = QStringLiteral("pos_pc_escpos_mode");
    static inline const QString kTcpHostKey = QStringLiteral("pos_pc_escpos_tcp_host");
    static inline const QString kTcpPortKey = QStringLiteral("pos_pc_escpos_tcp_port");
    static inline const QString kSerialKey = QStringLiteral("pos_pc_escpos_serial");
    static inline const QString kBluetoothAddressKey = QStringLiteral("pos_bt_printer_address");
    static constexpr int kDefaultTcpPort = 9100;

    // "tcp" and "serial" give those modes; anything else, or nothing stored, gives none.
    static QCoro::Task<PcEscposMode> readMode();
    // The stored host (empty when absent) and port (9100 when absent or not a whole number).
    static QCoro::Task<PcEscposTcp> readTcp();
    // The stored serial device text, empty when absent.
    static QCoro::Task<QString> readSerial();
    // Writes the mode "tcp", the trimmed host and the port.
    static QCoro::Task<> saveTcp(QString host, int port);
    // Writes the mode "serial" and the trimmed device text.
    static QCoro::Task<> saveSerial(QString device);
    // Removes the mode, host, port and serial keys; the Bluetooth address stays.
    static QCoro::Task<> clear();

    // Failures of the settings store raise std::runtime_error with a Spanish message.
};
