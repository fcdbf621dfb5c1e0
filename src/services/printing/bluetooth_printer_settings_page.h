#pragma once
#include "services/printing/pc_escpos_prefs.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>

class BluetoothPrinterService;
class BrenmoSpinner;
class PageWithShellChrome;
class QLabel;
class QLineEdit;
class QPushButton;
class ReceiptPrintTransport;
enum class SnackbarType;

// "Impresora POS": how this computer reaches its receipt printer, a network printer by host and
// port or a serial (COM) device. Stores the choice in the printer preferences, shows whether a
// printer is configured and prints a test page.
class BluetoothPrinterSettingsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultPort = PcEscposPrefs::kDefaultTcpPort;

    // Without a service or a transport, the registered ones.
    explicit BluetoothPrinterSettingsPage(std::shared_ptr<BluetoothPrinterService> service = nullptr,
                                          std::shared_ptr<ReceiptPrintTransport> transport = nullptr,
                                          QWidget *parent = nullptr);

    PcEscposMode mode() const { return m_mode; }
    bool isAvailable() const { return m_available; }
    bool isPrinting() const { return m_printing; }

    // Reads the stored preferences into the fields and asks whether a printer is configured.
    QCoro::Task<> loadSaved();
    // "Guardar", "Limpiar" and "Imprimir prueba".
    QCoro::Task<> savePcConfig();
    QCoro::Task<> clearPcConfig();
    QCoro::Task<> onTestPrint();

    // The status line for the fields and kind shown now and the last known availability.
    // The serial kind is shown and no port is typed.
    bool serialWithoutPort() const;
    QString desktopStatusTitle() const;

    // The port typed: a whole decimal number of at most five digits; 0 (refused on save) when empty
    // or not such a number.
    static int portFromText(const QString &text);

private:
    void setMode(PcEscposMode mode);
    void render();
    void message(const QString &text, SnackbarType type);

    std::shared_ptr<BluetoothPrinterService> m_service;
    std::shared_ptr<ReceiptPrintTransport> m_transport;
    bool m_printing = false;
    PcEscposMode m_mode = PcEscposMode::tcp;
    bool m_available = false;

    PageWithShellChrome *m_chrome = nullptr;
    QPushButton *m_tcpKind = nullptr;
    QPushButton *m_serialKind = nullptr;
    QLabel *m_hint = nullptr;
    QWidget *m_tcpFields = nullptr;
    QWidget *m_serialFields = nullptr;
    QLineEdit *m_tcpHost = nullptr;
    QLineEdit *m_tcpPort = nullptr;
    QLineEdit *m_serial = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_testButton = nullptr;
    BrenmoSpinner *m_testSpinner = nullptr;
};
