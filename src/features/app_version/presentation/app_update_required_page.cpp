/*
 * Builds the whole page in its constructor from one reading of the version gate: a badge, a
 * message, a table of the installed, minimum and latest versions, and last either the download
 * link with a copy button or a line sending the user to the administrator. The gate may hold no
 * record, and the texts that depend on it then have a fallback. Nothing here listens to the gate
 * afterwards, so the page keeps showing the record it was built with.
 */
#include "features/app_version/presentation/app_update_required_page.h"

#include "app/router/router.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/app_version_gate/app_version_gate.h"
#include "services/clipboard.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/centered_column.h"
#include "shared/widgets/icon_in_circle.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// Fills the value cells of the table when the gate has no record.
const QString kMissing = QStringLiteral("—");

QPixmap updateBadge(qreal dpr) {
    const QColor warning = QColor::fromRgba(AppTheme::kWarning);
    QColor tint = warning;
    // 0x1F is 31 of 255, about 12 % opaque: a faint wash of the same colour the icon has in full.
    tint.setAlpha(0x1F);
    return iconInCircle(AppIcon::update, warning, tint, 96, 48, dpr);
}

QLabel *label(const QString &text, const TextStyle &style, const QString &color, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    // Versions and the download address come from the server: shown as typed, never as markup.
    l->setTextFormat(Qt::PlainText);
    l->setFont(style.font());
    // A later setStyleSheet() on the label replaces this sheet whole, colour included, so a caller
    // that sets its own must name the colour again, as the download link does.
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(color));
    // Long texts break into lines inside the column instead of asking for more width than its 480
    // px.
    l->setWordWrap(true);
    return l;
}
}  // namespace

std::optional<QString> AppUpdateRequiredPage::resolveDownloadUrl(const std::optional<QString> &windowsUrl,
                                                                 const std::optional<QString> &androidUrl) {
    // The order of this list is the preference. With a windowsUrl of "  " and an androidUrl of " x
    // ", the first is passed over and "x" is returned; an unset link is skipped like a blank one.
    for (const auto &url : {windowsUrl, androidUrl}) {
        if (url && !url->trimmed().isEmpty()) return url->trimmed();
    }
    return std::nullopt;
}

AppUpdateRequiredPage::AppUpdateRequiredPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("app_update_required_page"));
    setProperty("role", "page");
    // A QWidget subclass does not paint a background from a style sheet unless this attribute is
    // set.
    setAttribute(Qt::WA_StyledBackground);
    Router::setRefusesBack(this);

    const auto info = AppVersionGate::instance().info();
    const TextTheme theme = AppTypography::textTheme();
    const QString dark = QStringLiteral("#0F1F1A");
    const QString grey = QStringLiteral("#8A9590");

    // Built without a parent and handed to installCenteredColumn() as the last step, once it is
    // filled.
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("update_column"));
    column->setMaximumWidth(480);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 32, 24, 32);
    layout->setSpacing(0);

    auto *badge = new QLabel(column);
    badge->setPixmap(updateBadge(devicePixelRatioF()));
    layout->addWidget(badge, 0, Qt::AlignHCenter);
    layout->addSpacing(24);

    auto *title = label(QStringLiteral("Actualización requerida"), theme.headlineMedium.withWeight(700), dark, column);
    title->setObjectName(QStringLiteral("update_title"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(12);

    // Without a record the sentence still reads well: "Actualiza a la versión más reciente para
    // seguir usando Lirvane."
    const QString latest = info ? info->latestVersion : QStringLiteral("más reciente");
    auto *message = label(QStringLiteral("Tu versión ") + appVersion +
                              QStringLiteral(" ya no es compatible con el servidor. Actualiza a la versión ") +
                              latest + QStringLiteral(" para seguir usando Lirvane."),
                          theme.bodyMedium, grey, column);
    message->setObjectName(QStringLiteral("update_message"));
    message->setAlignment(Qt::AlignCenter);
    layout->addWidget(message);
    layout->addSpacing(24);

    auto *box = new QFrame(column);
    box->setObjectName(QStringLiteral("update_versions"));
    // The rule names this one frame because QLabel is a QFrame too: a bare QFrame selector would
    // also match the labels inside the box.
    box->setStyleSheet(QStringLiteral("QFrame#update_versions { background: white; border: 1px solid #E1E5E2;"
                                      " border-radius: 12px; }"));
    auto *grid = new QGridLayout(box);
    grid->setContentsMargins(16, 12, 16, 12);
    grid->setVerticalSpacing(10);
    // The key becomes the object name of the value label, so it must stay unique within the page;
    // the caption label gets no name.
    const struct { const char *key; QString caption; QString value; } rows[] = {
        {"installed_version", QStringLiteral("Versión instalada"), appVersion},
        {"min_supported_version", QStringLiteral("Versión mínima soportada"),
         info ? info->minSupportedVersion : kMissing},
        {"latest_version", QStringLiteral("Última disponible"), info ? info->latestVersion : kMissing},
    };
    int row = 0;
    for (const auto &r : rows) {
        grid->addWidget(label(r.caption, theme.bodyMedium, grey, box), row, 0);
        auto *value = label(r.value, theme.bodyMedium.withWeight(700), dark, box);
        value->setObjectName(QString::fromLatin1(r.key));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The row number moves on only here, after both cells are placed, so a caption in column 0
        // and its value in column 1 share a row: 0, 1, then 2.
        grid->addWidget(value, row++, 1);
    }
    layout->addWidget(box);
    layout->addSpacing(20);

    // Empty both when there is no record and when the record has no usable link; the two cases end
    // in the same request to ask the administrator.
    const auto url = info ? resolveDownloadUrl(info->windowsDownloadUrl, info->androidDownloadUrl) : std::nullopt;
    if (url) {
        auto *link = label(*url, theme.bodySmall, dark, column);
        link->setObjectName(QStringLiteral("download_url"));
        link->setAlignment(Qt::AlignCenter);
        // Lets the user select the link by mouse or keyboard, as a second way to take it besides
        // the button.
        link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        link->setStyleSheet(QStringLiteral("QLabel { color: #0F1F1A; background: #F2F2F7; border: 1px solid #E1E5E2;"
                                           " border-radius: 12px; padding: 12px; }"));
        layout->addWidget(link);
        layout->addSpacing(12);
        // The button's callback runs long after this constructor has returned, so it holds its own
        // copy of the link and a guarded pointer that turns null when the page is destroyed. The
        // link is copied in either case; the notice is shown only on a page that still exists and
        // is visible.
        QPointer<AppUpdateRequiredPage> self(this);
        const QString copied = *url;
        auto *copy = new BrenmoButton(QStringLiteral("Copiar enlace de descarga"), [self, copied] {
            Clipboard::setText(copied);
            if (self && self->isVisible()) {
                showPlainSnackbar(self, QStringLiteral("Enlace copiado al portapapeles."), 4000);
            }
        });
        copy->setObjectName(QStringLiteral("copy_download_url"));
        copy->setIcon(AppIcon::copy);
        layout->addWidget(copy);
    } else {
        auto *ask = label(QStringLiteral("Pídele a tu administrador el enlace de la última versión."), theme.bodyMedium,
                          grey, column);
        ask->setObjectName(QStringLiteral("ask_administrator"));
        ask->setAlignment(Qt::AlignCenter);
        layout->addWidget(ask);
    }

    installCenteredColumn(this, column);
}
