/*
 * Builds the settings screen for the receipt printer and runs its asynchronous actions: load,
 * save, clear and test print. The constructor lays out the widgets and draws them once before
 * starting the load of the stored preferences. The kind shown, the known availability and the
 * printing flag live in three members; the actions change these and then call render(), which
 * derives the kind buttons, visible fields, hint, status line and test button from them. Typed
 * text stays in the line edits until a save writes the kind shown to the preferences and reads
 * everything back. Each action may outlive the page while it waits, so it holds a QPointer to the
 * page and tests it after waiting before it touches a member.
 */
#include "services/printing/bluetooth_printer_settings_page.h"

#include "app/shell/page_app_bar.h"
#include "app/shell/shell_chrome.h"
#include "app/shell/shell_default_desktop_header.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/di/service_locator.h"
#include "core/utils/log.h"
#include "services/printing/bluetooth_printer_service.h"
#include "services/printing/printer_exceptions.h"
#include "services/printing/receipt_print_transport.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/brenmo_spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Shown both in the desktop header and in the mobile app bar, so the two stay the same.
const QString kTitle = QStringLiteral("Impresora POS");
constexpr int kColumnMaxWidth = 640;

// A wrapping label in plain text format, so markup in a text is shown as typed instead of being
// interpreted. QColor::name() yields "#rrggbb", which drops the alpha part of the colour.
QLabel *textLabel(const QString &text, const QFont &font, QRgb color, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QColor::fromRgba(color).name()));
    return label;
}

// Adds a caption and its edit to the given layout, one under the other, and returns only the edit;
// the caption belongs to the parent widget. The caption text doubles as the accessible name, so a
// screen reader announces the edit by the words seen above it.
QLineEdit *field(QWidget *parent, QVBoxLayout *layout, const char *name, const QString &label) {
    auto *caption = new QLabel(label, parent);
    caption->setProperty("role", "input_label");
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setAccessibleName(label);
    edit->setMinimumHeight(44);
    caption->setBuddy(edit);
    layout->addWidget(caption);
    layout->addWidget(edit);
    return edit;
}

// One half of the connection switch. A checkable button flips itself on every click, even when it
// is already checked; render() sets both halves afterwards, so a second click on the active kind
// leaves it active.
QPushButton *kindButton(const QString &text, AppIcon icon, const char *name, QWidget *parent) {
    auto *button = new QPushButton(AppIcons::icon(icon, QColor::fromRgba(AppTheme::kText), 20), text, parent);
    button->setObjectName(QLatin1String(name));
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(44);
    return button;
}

}  // namespace

// Either argument may be null, in which case the service locator supplies the object. The widgets
// are created first, then the tab order is set, then render() runs, because render() dereferences
// nearly all the widget members without a null check.
BluetoothPrinterSettingsPage::BluetoothPrinterSettingsPage(std::shared_ptr<BluetoothPrinterService> service,
                                                           std::shared_ptr<ReceiptPrintTransport> transport,
                                                           QWidget *parent)
    : QWidget(parent),
      m_service(service ? std::move(service) : sl.get<BluetoothPrinterService>()),
      m_transport(transport ? std::move(transport) : sl.get<ReceiptPrintTransport>()) {
    setObjectName(QStringLiteral("bluetooth_printer_settings_page"));
    const TextTheme &theme = AppTypography::textTheme();

    // Created without a parent because the page chrome receives it further down, once its content
    // is complete.
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("printer_settings_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; }").arg(QColor::fromRgba(AppTheme::kPage).name()));
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("printer_settings_content"));
    // The selector names this one widget; a bare background rule would also be inherited by the
    // card, edits and buttons inside it.
    content->setStyleSheet(QStringLiteral("QWidget#printer_settings_content { background: %1; }")
                               .arg(QColor::fromRgba(AppTheme::kPage).name()));
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(16, 16, 16, 24);
    auto *column = new QWidget(content);
    column->setMaximumWidth(kColumnMaxWidth);
    outer->addStretch(1);
    // Stretch 100 against 1 on each side gives the column nearly the whole width until it reaches
    // its maximum; the rest is then split evenly, which centres it. With 1000 pixels of content,
    // the margins leave 968, the column takes 640 and each side gets 164.
    outer->addWidget(column, 100);
    outer->addStretch(1);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // 1. What this screen is for.
    auto *card = new QFrame(column);
    card->setObjectName(QStringLiteral("printer_info_card"));
    card->setProperty("role", "card");
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    cardLayout->setSpacing(8);
    auto *cardTitleRow = new QHBoxLayout;
    auto *cardIcon = new QLabel(card);
    // Drawn for the screen scale known at construction; a later change of scale does not redraw
    // it.
    cardIcon->setPixmap(AppIcons::pixmap(AppIcon::computer, QColor::fromRgba(AppTheme::kPrimary), 24, devicePixelRatioF()));
    cardTitleRow->addWidget(cardIcon);
    cardTitleRow->addWidget(
        textLabel(QStringLiteral("Impresora en Windows / Linux / macOS"), theme.titleMedium.font(), AppTheme::kText, card), 1);
    cardLayout->addLayout(cardTitleRow);
    cardLayout->addWidget(textLabel(
        QStringLiteral("Conecta la térmica por Ethernet (IP y puerto raw, casi siempre 9100) o por USB como puerto COM. "
                       "En Android, Bluetooth y cable USB (OTG) se configuran en el teléfono o tablet desde esta pantalla."),
        theme.bodyMedium.font(), AppTheme::kLabel, card));
    layout->addWidget(card);

    // 2-3. The kind of connection.
    layout->addWidget(textLabel(QStringLiteral("Tipo de conexión"), theme.titleSmall.font(), AppTheme::kText, column));
    auto *kinds = new QWidget(column);
    kinds->setObjectName(QStringLiteral("connection_kind"));
    auto *kindsRow = new QHBoxLayout(kinds);
    kindsRow->setContentsMargins(0, 0, 0, 0);
    kindsRow->setSpacing(0);
    m_tcpKind = kindButton(QStringLiteral("Red (IP)"), AppIcon::network, "connection_kind_tcp", kinds);
    m_serialKind = kindButton(QStringLiteral("COM / serie"), AppIcon::usb, "connection_kind_serial", kinds);
    const QString primary = QColor::fromRgba(AppTheme::kPrimary).name();
    const QString border = QColor::fromRgba(AppTheme::kBorder).name();
    // One style for both halves: %1 text colour, %2 border, %3 the rounded corners, %4 the accent
    // used when checked or focused. The focus rule stands last so that its thicker border wins
    // over the checked rule, which has the same specificity.
    const QString segment = QStringLiteral(
        "QPushButton { background: white; color: %1; border: 1px solid %2; padding: 0 16px; %3 }"
        "QPushButton:checked { background: #D5EDEA; border-color: %4; font-weight: 600; }"
        "QPushButton:focus { border: 2px solid %4; }");
    const QString text = QColor::fromRgba(AppTheme::kText).name();
    // Only the outer corners are rounded, and the row has no spacing, so the two buttons read as
    // one pill; 22 is half of the minimum height of 44.
    m_tcpKind->setStyleSheet(segment.arg(text, border,
                                         QStringLiteral("border-top-left-radius: 22px; border-bottom-left-radius: 22px;"),
                                         primary));
    m_serialKind->setStyleSheet(segment.arg(
        text, border, QStringLiteral("border-top-right-radius: 22px; border-bottom-right-radius: 22px;"), primary));
    // Two plain Tab stops, one checked at a time (render sees to it): in a button group only the
    // checked one would take the Tab and the other be reached by the arrow keys alone.
    kindsRow->addWidget(m_tcpKind, 1);
    kindsRow->addWidget(m_serialKind, 1);
    layout->addWidget(kinds);
    // The phone's printer kinds are not offered here; say so before anyone looks for them.
    auto *unavailable = textLabel(
        QStringLiteral("Bluetooth y USB OTG no están disponibles en este equipo: usa una impresora de red (IP) "
                       "o por puerto serie (COM)."),
        theme.bodySmall.font(), AppTheme::kLabel, column);
    unavailable->setObjectName(QStringLiteral("unavailable_kinds_note"));
    layout->addWidget(unavailable);
    // Connected to clicked, not toggled: render() calls setChecked, which emits toggled but never
    // clicked, so redrawing cannot call setMode again.
    connect(m_tcpKind, &QPushButton::clicked, this, [this] { setMode(PcEscposMode::tcp); });
    connect(m_serialKind, &QPushButton::clicked, this, [this] { setMode(PcEscposMode::serial); });

    // 4. A hint for the kind shown.
    m_hint = textLabel(QString(), theme.bodySmall.font(), AppTheme::kHint, column);
    m_hint->setObjectName(QStringLiteral("connection_hint"));
    layout->addWidget(m_hint);

    // 5. The fields of each kind; the hidden kind keeps what was typed.
    m_tcpFields = new QWidget(column);
    auto *tcpLayout = new QVBoxLayout(m_tcpFields);
    tcpLayout->setContentsMargins(0, 0, 0, 0);
    tcpLayout->setSpacing(6);
    m_tcpHost = field(m_tcpFields, tcpLayout, "tcp_host_field", QStringLiteral("Host o IP"));
    m_tcpPort = field(m_tcpFields, tcpLayout, "tcp_port_field", QStringLiteral("Puerto"));
    // A starting value until the stored port is loaded; it also remains if that load fails.
    m_tcpPort->setText(QString::number(kDefaultPort));
    // Only a hint to on-screen keyboards. Letters can still be typed or pasted, so the check
    // happens in portFromText on save.
    m_tcpPort->setInputMethodHints(Qt::ImhDigitsOnly);
    // Enter in the host field moves on to the port instead of saving. With the Tab reason,
    // QLineEdit selects its whole text, so typing replaces the port at once.
    connect(m_tcpHost, &QLineEdit::returnPressed, m_tcpPort, [this] { m_tcpPort->setFocus(Qt::TabFocusReason); });
    layout->addWidget(m_tcpFields);

    m_serialFields = new QWidget(column);
    auto *serialLayout = new QVBoxLayout(m_serialFields);
    serialLayout->setContentsMargins(0, 0, 0, 0);
    serialLayout->setSpacing(6);
    m_serial = field(m_serialFields, serialLayout, "serial_field", QStringLiteral("Puerto COM o ruta"));
    layout->addWidget(m_serialFields);

    // 6. Save and clear.
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto *save = new QPushButton(QStringLiteral("Guardar"), column);
    save->setObjectName(QStringLiteral("save_button"));
    save->setCursor(Qt::PointingHandCursor);
    save->setMinimumHeight(44);
    auto *clear = new QPushButton(QStringLiteral("Limpiar"), column);
    clear->setObjectName(QStringLiteral("clear_button"));
    clear->setProperty("variant", "outlined");
    clear->setCursor(Qt::PointingHandCursor);
    clear->setMinimumHeight(44);
    buttons->addWidget(save, 1);
    buttons->addWidget(clear, 1);
    layout->addLayout(buttons);
    // The returned task is dropped, but a QCoro coroutine starts at once and runs on without its
    // task object. Nobody awaits it here, so the action has to report its own errors.
    connect(save, &QPushButton::clicked, this, [this] { savePcConfig(); });
    connect(clear, &QPushButton::clicked, this, [this] { clearPcConfig(); });

    // 7. Whether a printer is configured.
    m_status = new QLabel(column);
    m_status->setObjectName(QStringLiteral("status_line"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    QFont statusFont = theme.bodyLarge.font();
    statusFont.setBold(true);
    m_status->setFont(statusFont);
    layout->addSpacing(4);
    layout->addWidget(m_status);

    // 8. The test page.
    m_testButton = new QPushButton(column);
    m_testButton->setObjectName(QStringLiteral("test_print_button"));
    m_testButton->setCursor(Qt::PointingHandCursor);
    m_testButton->setMinimumHeight(48);
    // A child of the button but in no layout, so render() has to position it by hand whenever it
    // is shown.
    m_testSpinner = new BrenmoSpinner(18, 2, Qt::white, m_testButton);
    m_testSpinner->setObjectName(QStringLiteral("test_print_progress"));
    m_testSpinner->hide();
    layout->addWidget(m_testButton);
    connect(m_testButton, &QPushButton::clicked, this, [this] { onTestPrint(); });
    layout->addStretch(1);

    // The scroll area takes ownership of the content here. Qt wants the content's layout in place
    // before this call, otherwise the content would not become visible.
    scroll->setWidget(content);

    PageWithShellChrome::Chrome chrome;
    chrome.desktopHeader = new ShellDefaultDesktopHeader(
        kTitle, AppIcons::icon(AppIcon::printer, QColor::fromRgba(AppTheme::kPrimary), 22), false);
    chrome.mobileAppBar = new PageAppBar(kTitle);
    m_chrome = new PageWithShellChrome(chrome, scroll, this);
    auto *pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(m_chrome);

    // Enter presses a focused button as Space does.
    for (QPushButton *button : {m_tcpKind, m_serialKind, save, clear, m_testButton}) button->setAutoDefault(true);
    // Links each widget to the next in reading order. The fields of both kinds are in the chain;
    // Qt passes over the hidden ones, so the order need not change when the kind does.
    const QList<QWidget *> tabOrder{m_tcpKind, m_serialKind, m_tcpHost, m_tcpPort, m_serial, save, clear, m_testButton};
    for (qsizetype i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
    // Draws a consistent page from the member defaults first, since the stored values may arrive
    // only after the constructor has returned.
    render();
    loadSaved();
}

// Checks the form of the text, not the port range: " 9100 " gives 9100, "09100" also 9100, "91a"
// and "123456" give 0, and "99999" comes back as 99999 for savePcConfig to refuse.
int BluetoothPrinterSettingsPage::portFromText(const QString &text) {
    // Never a default in place of what was typed: a text that is not a port is refused on save.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    const QString trimmed = text.trimmed();
    if (!digits.match(trimmed).hasMatch()) return 0;
    // Cannot overflow: the pattern allows five digits, so 99999 is the largest value.
    return trimmed.toInt();
}

// Looks at the text in the field, not at the stored device, and counts blanks as empty. The status
// text, its colour, the test button and the guard in onTestPrint all rely on this one test.
bool BluetoothPrinterSettingsPage::serialWithoutPort() const {
    return m_mode == PcEscposMode::serial && m_serial->text().trimmed().isEmpty();
}

QString BluetoothPrinterSettingsPage::desktopStatusTitle() const {
    if (!m_available) return QStringLiteral("Sin impresora configurada en este equipo");
    if (serialWithoutPort()) return QStringLiteral("Puerto serie: sin indicar");
    if (m_mode == PcEscposMode::serial) return QStringLiteral("Puerto serie: ") + m_serial->text().trimmed();
    return QStringLiteral("Red: ") + m_tcpHost->text().trimmed() + QLatin1Char(':') + m_tcpPort->text().trimmed();
}

// Changes only what the screen shows; nothing is stored until a save. The value none has no button
// of its own and is shown as the network kind.
void BluetoothPrinterSettingsPage::setMode(PcEscposMode mode) {
    m_mode = mode == PcEscposMode::none ? PcEscposMode::tcp : mode;
    render();
}

// Brings the widgets in line with the members and can be repeated without harm. Call it after
// changing the mode, availability or printing flag; typing in a field does not trigger it.
void BluetoothPrinterSettingsPage::render() {
    const bool serial = m_mode == PcEscposMode::serial;
    m_serialKind->setChecked(serial);
    m_tcpKind->setChecked(!serial);
    m_hint->setText(serial ? QStringLiteral("Ej.: COM3 en Windows; /dev/ttyUSB0 en Linux")
                           : QStringLiteral("Ej.: host 192.168.0.50 y puerto 9100"));
    m_tcpFields->setVisible(!serial);
    m_serialFields->setVisible(serial);

    m_status->setText(desktopStatusTitle());
    // The success colour needs both a known printer and, for the serial kind, a typed port; this
    // matches the two cases in which the title reports something missing.
    m_status->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                .arg(QColor::fromRgba(m_available && !serialWithoutPort() ? AppTheme::kSuccess
                                                                                          : AppTheme::kHint)
                                         .name()));

    // Disabled while printing as well, so a second click cannot start another page.
    m_testButton->setEnabled(m_available && !m_printing && !serialWithoutPort());
    if (m_printing) {
        m_testButton->setIcon(QIcon());
        m_testButton->setText(QStringLiteral("Imprimiendo…"));
        // The left padding keeps the text clear of the spinner: one 18 pixels wide placed at 16
        // ends at 34, before the 40 reserved.
        m_testButton->setStyleSheet(QStringLiteral("QPushButton { padding-left: 40px; }"));
        m_testSpinner->move(16, (m_testButton->height() - m_testSpinner->height()) / 2);
        m_testSpinner->show();
    } else {
        m_testSpinner->hide();
        // An empty style sheet removes the extra padding of the printing state and lets the
        // inherited style apply again.
        m_testButton->setStyleSheet(QString());
        m_testButton->setIcon(AppIcons::icon(AppIcon::receipt, Qt::white, 20));
        m_testButton->setText(QStringLiteral("Imprimir prueba"));
    }
}

void BluetoothPrinterSettingsPage::message(const QString &text, SnackbarType type) {
    showBrenmoSnackbar(this, text, type);
}

// Gathers everything in locals and changes the page only after the last wait. If any read fails,
// no field is half updated.
QCoro::Task<> BluetoothPrinterSettingsPage::loadSaved() {
    QPointer<BluetoothPrinterSettingsPage> self(this);
    // A copy held by the coroutine keeps the transport alive during isAvailable() even when the
    // page, and its own pointer, are destroyed meanwhile.
    const std::shared_ptr<ReceiptPrintTransport> transport = m_transport;
    PcEscposMode mode = PcEscposMode::none;
    PcEscposTcp tcp;
    QString serial;
    bool available = false;
    try {
        mode = co_await PcEscposPrefs::readMode();
        tcp = co_await PcEscposPrefs::readTcp();
        serial = co_await PcEscposPrefs::readSerial();
        available = co_await transport->isAvailable();
    } catch (const std::exception &error) {
        // A preference store that cannot be read must not end the application: say so and keep
        // what the screen shows.
        LOG_WARN("BluetoothPrinterSettingsPage.loadSaved") << error.what();
        // The failure may surface after a wait, so the page may already be gone; the log entry
        // above needs no page.
        if (self) self->message(QString::fromStdString(error.what()), SnackbarType::error);
        co_return;
    }
    if (!self) co_return;
    // Set directly rather than through setMode, so that the single render() below sees the mode,
    // fields and availability together.
    m_mode = mode == PcEscposMode::none ? PcEscposMode::tcp : mode;
    m_tcpHost->setText(tcp.host);
    m_tcpPort->setText(QString::number(tcp.port));
    m_serial->setText(serial);
    m_available = available;
    render();
}

// Validates and stores only the kind shown. The early refusals use the page directly because
// nothing has been awaited by then; after the first wait only the guarded pointer is used.
QCoro::Task<> BluetoothPrinterSettingsPage::savePcConfig() {
    QPointer<BluetoothPrinterSettingsPage> self(this);
    try {
        if (m_mode == PcEscposMode::serial) {
            const QString device = m_serial->text().trimmed();
            if (device.isEmpty()) {
                message(QStringLiteral("Indica el puerto (p. ej. COM3 en Windows)"), SnackbarType::warning);
                co_return;
            }
            co_await PcEscposPrefs::saveSerial(device);
        } else {
            const int port = portFromText(m_tcpPort->text());
            // Catches both the 0 that stands for an unreadable text and numbers of five digits
            // beyond the range, such as 70000.
            if (port < 1 || port > 65535) {
                message(QStringLiteral("Puerto inválido (usa 1–65535, típico 9100)"), SnackbarType::error);
                co_return;
            }
            const QString host = m_tcpHost->text().trimmed();
            if (host.isEmpty()) {
                message(QStringLiteral("Indica la IP o el nombre del host de la impresora"), SnackbarType::warning);
                co_return;
            }
            co_await PcEscposPrefs::saveTcp(host, port);
        }
    } catch (const std::exception &error) {
        LOG_WARN("BluetoothPrinterSettingsPage.savePcConfig") << error.what();
        if (self) self->message(QString::fromStdString(error.what()), SnackbarType::error);
        co_return;
    }
    if (!self) co_return;
    // Reads the store back, so the fields of both kinds show the stored values and the
    // availability is asked anew. Awaited so that the success message follows the redraw; the page
    // can vanish during this wait too, hence the second test of the pointer.
    co_await loadSaved();
    if (self) self->message(QStringLiteral("Configuración guardada"), SnackbarType::success);
}

// Clears the store first and the screen only when that worked, so a failure leaves the fields as
// they were.
QCoro::Task<> BluetoothPrinterSettingsPage::clearPcConfig() {
    QPointer<BluetoothPrinterSettingsPage> self(this);
    try {
        co_await PcEscposPrefs::clear();
    } catch (const std::exception &error) {
        LOG_WARN("BluetoothPrinterSettingsPage.clearPcConfig") << error.what();
        if (self) self->message(QString::fromStdString(error.what()), SnackbarType::error);
        co_return;
    }
    if (!self) co_return;
    // Resets the members by hand to the state of a fresh page, without reading the store again or
    // asking the transport.
    m_mode = PcEscposMode::tcp;
    m_tcpHost->clear();
    m_tcpPort->setText(QString::number(kDefaultPort));
    m_serial->clear();
    m_available = false;
    render();
    message(QStringLiteral("Se borró la configuración de PC"), SnackbarType::info);
}

// Prints through the service, which is given none of the typed values; that is why the warning
// asks the user to save first.
QCoro::Task<> BluetoothPrinterSettingsPage::onTestPrint() {
    if (m_printing) co_return;
    // Tested again here although render() disables the button, since the field may have been
    // emptied after the last redraw.
    if (serialWithoutPort()) {
        message(QStringLiteral("Indica el puerto serie (p. ej. COM3 en Windows) y guarda antes de imprimir una prueba"),
                SnackbarType::warning);
        co_return;
    }
    QPointer<BluetoothPrinterSettingsPage> self(this);
    // The button is disabled while it prints, which hands the focus on: it comes back after.
    const bool hadFocus = m_testButton->hasFocus();
    // Keeps the service alive until the print has ended, even if the page is closed in the
    // meantime.
    const std::shared_ptr<BluetoothPrinterService> service = m_service;
    // Set before the first wait, so a second call made while this one is suspended returns at
    // once.
    m_printing = true;
    render();
    // Empty means success. The handlers only record their text, so one test of the page pointer
    // after them covers every outcome.
    std::optional<QString> failure;
    SnackbarType failureType = SnackbarType::error;
    try {
        co_await service->printTest();
    } catch (const BluetoothPrinterNotConfiguredException &) {
        failure = QStringLiteral("Configura una impresora primero");
        // A missing configuration is something the user can put right, so it is shown as a
        // warning; the other failures keep the error type.
        failureType = SnackbarType::warning;
    } catch (const BluetoothDisabledException &) {
        failure = QStringLiteral("Activa el Bluetooth");
    } catch (const BluetoothPrintFailedException &error) {
        // This exception brings its own text for the user; the general handlers below show a fixed
        // one instead.
        failure = error.message();
    } catch (const std::exception &error) {
        LOG_WARN("BluetoothPrinterSettingsPage.onTestPrint") << error.what();
        failure = QStringLiteral("Error al imprimir");
    } catch (...) {
        // Takes whatever is not a std::exception, so that no failure can skip the reset of the
        // printing flag below.
        failure = QStringLiteral("Error al imprimir");
    }
    // With the page gone there is no flag to reset and nowhere to show the result.
    if (!self) co_return;
    if (failure) {
        message(*failure, failureType);
    } else {
        message(QStringLiteral("Comprobante impreso ✓"), SnackbarType::success);
    }
    // Must precede render(), which would otherwise draw the printing state again and leave the
    // button disabled.
    m_printing = false;
    render();
    // Focus returns only if the button had it before, is enabled again and the page is on screen;
    // a disabled button could not take it.
    if (hadFocus && m_testButton->isEnabled() && isVisible()) m_testButton->setFocus(Qt::OtherFocusReason);
}
