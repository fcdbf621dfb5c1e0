/*
 * Builds a page from an app bar over a stack that shows one view at a time: loading, error, the
 * scrolled body, or a view added by the page. The page drives it from outside: the refresh button,
 * F5 and the retry button all run the same reload callback, and the page then reports its state
 * through the show methods. Those methods also keep the refresh button in step, off while loading
 * and on again for any other view. The helpers below build the cards, rows and column that fill a
 * body.
 */
#include "shared/widgets/detail_page_frame.h"

#include "app/lirvane_app.h"
#include "app/router/router.h"
#include "app/shell/page_app_bar.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "shared/widgets/keyboard_scroll.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

// Shorthand that leaves the back callback empty, so goBack uses the router and `backLocation`.
DetailPageFrame::DetailPageFrame(const QString &title, QString backLocation, std::function<void()> onReload,
                                 QWidget *loadingView, QWidget *parent)
    : DetailPageFrame(Options{title, std::move(backLocation), {}, std::move(onReload), loadingView}, parent) {}

// The loading view must not be null, as it is reparented into the stack, which then owns it. The
// reload callback must be set as well: calling an empty std::function throws.
DetailPageFrame::DetailPageFrame(Options options, QWidget *parent)
    : QWidget(parent),
      m_backLocation(std::move(options.backLocation)),
      m_onBack(std::move(options.onBack)),
      m_focusHome(options.focusHome),
      m_loadingView(options.loadingView) {
    const QString &title = options.title;
    const std::function<void()> onReload = std::move(options.onReload);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const TextTheme theme = AppTypography::textTheme();

    m_backButton = new QToolButton;
    m_backButton->setObjectName(QStringLiteral("back_button"));
    m_backButton->setToolTip(QStringLiteral("Atrás"));
    m_backButton->setAccessibleName(QStringLiteral("Atrás"));
    m_backButton->setAutoRaise(true);
    m_backButton->setIcon(AppIcons::icon(AppIcon::arrowBack, QColor::fromRgba(AppTheme::kText), 22));
    connect(m_backButton, &QToolButton::clicked, this, &DetailPageFrame::goBack);
    m_refreshButton = new QToolButton;
    m_refreshButton->setObjectName(QStringLiteral("refresh_button"));
    m_refreshButton->setToolTip(QStringLiteral("Actualizar"));
    m_refreshButton->setAccessibleName(QStringLiteral("Actualizar"));
    m_refreshButton->setAutoRaise(true);
    m_refreshButton->setIcon(AppIcons::icon(options.refreshIcon, QColor::fromRgba(AppTheme::kText), 22));
    m_refreshButton->setIconSize(QSize(22, 22));
    // A tool button takes focus only by Tab unless told otherwise. Accepting it on a click too
    // lets showLoading notice that the keyboard was here and move it on.
    m_refreshButton->setFocusPolicy(Qt::StrongFocus);
    connect(m_refreshButton, &QToolButton::clicked, this, [onReload] { onReload(); });
    // Limited to this page and its children, so F5 acts only while the focus is somewhere inside
    // the frame.
    auto *f5 = new QShortcut(QKeySequence(Qt::Key_F5), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(f5, &QShortcut::activated, this, [onReload] { onReload(); });
    outer->addWidget(new PageAppBar(PageAppBar::Options{title, m_backButton, {m_refreshButton}, nullptr, {}, {}}, this));

    auto *content = new QWidget(this);
    m_content = content;
    m_stack = new QStackedLayout(content);
    m_loadingView->setParent(content);
    // The first widget added to a stacked layout becomes the current one, so the frame opens on
    // the loading view without a call to showLoading.
    m_stack->addWidget(m_loadingView);

    m_errorView = new QWidget(content);
    m_errorView->setObjectName(QStringLiteral("error_view"));
    auto *errorLayout = new QVBoxLayout(m_errorView);
    errorLayout->setContentsMargins(24, 24, 24, 24);
    errorLayout->addStretch(1);
    m_errorMessage = detailparts::plainLabel(QString(), theme.bodyLarge, QStringLiteral("#4A5854"), m_errorView);
    m_errorMessage->setObjectName(QStringLiteral("error_message"));
    m_errorMessage->setAlignment(Qt::AlignCenter);
    m_errorMessage->setWordWrap(true);
    errorLayout->addWidget(m_errorMessage);
    errorLayout->addSpacing(16);
    m_retryButton = new QPushButton(QStringLiteral("Reintentar"), m_errorView);
    m_retryButton->setObjectName(QStringLiteral("retry_button"));
    // Outside a dialog, Enter presses a push button only when this is set; Space works either way.
    m_retryButton->setAutoDefault(true);
    m_retryButton->setCursor(Qt::PointingHandCursor);
    if (options.tonalRetry) {
        // The focused padding is 2 px smaller on each side to make room for the 2 px border: 8 + 2
        // = 10 and 22 + 2 = 24, so the button keeps its size when focus comes and goes.
        m_retryButton->setStyleSheet(QStringLiteral(
            "QPushButton#retry_button { background: rgba(15,118,110,0.12); color: #0F766E; border: none;"
            " border-radius: 20px; padding: 10px 24px; font-weight: 600; min-height: 0; }"
            "QPushButton#retry_button:focus { border: 2px solid #0F766E; padding: 8px 22px; }"));
    }
    connect(m_retryButton, &QPushButton::clicked, this, [onReload] { onReload(); });
    errorLayout->addWidget(m_retryButton, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    m_stack->addWidget(m_errorView);

    m_scroll = new QScrollArea(content);
    m_scroll->setObjectName(options.scrollName);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // No Tab stop (it would show nothing): a long body scrolls with the page keys from any control.
    keyboardscroll::scrollFrom(this, m_scroll);
    m_stack->addWidget(m_scroll);
    outer->addWidget(content, 1);
}

// A back callback takes over completely. Otherwise the page returns to where the user came from,
// and `m_backLocation` serves only when there is nothing to pop, as when the page was opened
// directly. Outside an app window nothing happens.
void DetailPageFrame::goBack() {
    if (m_onBack) {
        m_onBack();
        return;
    }
    Router *router = nullptr;
    if (auto *app = LirvaneApp::of(this)) router = app->router();
    if (!router) return;
    if (router->canPop()) {
        router->pop();
    } else {
        router->go(m_backLocation);
    }
}

void DetailPageFrame::showLoading() {
    // Must be read first: disabling the refresh button and hiding the error view both take the
    // focus away, after which the two buttons would answer no.
    const bool hadFocus = m_retryButton->hasFocus() || m_refreshButton->hasFocus();
    m_refreshButton->setEnabled(false);
    m_stack->setCurrentWidget(m_loadingView);
    // Keep the keyboard on the page when the control that held it went away.
    QWidget *home = m_focusHome ? m_focusHome : parentWidget();
    if (hadFocus && home) home->setFocus();
}

void DetailPageFrame::showError(const QString &message) {
    m_refreshButton->setEnabled(true);
    m_errorMessage->setText(message);
    m_stack->setCurrentWidget(m_errorView);
}

// Takes ownership of `body` and needs a new widget on each call, because the one shown before is
// scheduled for deletion. The last body stays in the scroll area while loading or an error is
// shown.
void DetailPageFrame::showBody(QWidget *body) {
    m_refreshButton->setEnabled(true);
    QWidget *old = m_scroll->takeWidget();
    // Setting a new widget directly would delete the old one at once. Taking it out and deleting
    // it later lets a handler finish when the reload began from a control inside the old body.
    if (old) old->deleteLater();
    m_scroll->setWidget(body);
    m_stack->setCurrentWidget(m_scroll);
}

// Adds a view without showing it; call this before showView, which can only switch to widgets
// already in the stack. The first added view takes index 2 and moves the scroll area to 3, which
// is harmless as views are selected by pointer.
void DetailPageFrame::addView(QWidget *view) {
    view->setParent(m_content);
    m_stack->insertWidget(m_stack->indexOf(m_scroll), view);
}

void DetailPageFrame::showView(QWidget *view) {
    m_refreshButton->setEnabled(true);
    m_stack->setCurrentWidget(view);
}

namespace detailparts {

// Plain text format shows names and messages exactly as written; a label would otherwise treat
// text that looks like HTML as markup.
QLabel *plainLabel(const QString &text, const TextStyle &style, const QString &color, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font());
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(color));
    return label;
}

// `layout` must point to a variable: it receives the card's inner layout, where the caller adds
// content below the heading. A card named "summary" gets a heading named "summary_title", or none
// when the title is empty.
QFrame *card(const char *objectName, const QString &title, QWidget *parent, QVBoxLayout **layout) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(objectName));
    frame->setProperty("role", "card");
    frame->setStyleSheet(QStringLiteral("QFrame[role=\"card\"] { background: white; border: 1px solid #E1E5E2;"
                                        " border-radius: 16px; }"));
    auto *inner = new QVBoxLayout(frame);
    inner->setContentsMargins(20, 16, 20, 16);
    inner->setSpacing(10);
    if (!title.isEmpty()) {
        auto *heading = plainLabel(title, AppTypography::textTheme().titleMedium.withWeight(600), QStringLiteral("#0F1F1A"), frame);
        heading->setObjectName(QLatin1String(objectName) + QStringLiteral("_title"));
        inner->addWidget(heading);
    }
    *layout = inner;
    return frame;
}

InfoRows::InfoRows(QVBoxLayout *into, QWidget *parent) : m_parent(parent), m_grid(new QGridLayout) {
    m_grid->setHorizontalSpacing(16);
    m_grid->setVerticalSpacing(8);
    m_grid->setColumnMinimumWidth(0, 120);
    m_grid->setColumnStretch(1, 1);
    // Hands the grid to the surrounding layout, which owns it from now on.
    into->addLayout(m_grid);
}

// Appends one row and returns the value label, so the caller can change its text later. The key
// "phone" names the labels "phone_label" and "phone_value".
QLabel *InfoRows::add(const char *key, const QString &caption, const QString &value) {
    const TextTheme theme = AppTypography::textTheme();
    auto *label = plainLabel(caption, theme.bodyMedium, QStringLiteral("#8A9590"), m_parent);
    label->setObjectName(QLatin1String(key) + QStringLiteral("_label"));
    auto *text = plainLabel(value, theme.bodyMedium.withWeight(500), QStringLiteral("#0F1F1A"), m_parent);
    text->setObjectName(QLatin1String(key) + QStringLiteral("_value"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Aligned to the top so the caption stays beside the first line when a long value wraps.
    m_grid->addWidget(label, m_row, 0, Qt::AlignTop);
    m_grid->addWidget(text, m_row, 1);
    ++m_row;
    return text;
}

// Returns a body without a parent, ready for showBody, which passes it to the scroll area; until
// then it belongs to the caller. In a 1000 px body the margins leave 968 px, but the column stops
// at 720.
QWidget *bodyColumn(const char *objectName, QVBoxLayout **layout) {
    auto *body = new QWidget;
    body->setObjectName(QLatin1String(objectName));
    body->setProperty("role", "page");
    body->setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QHBoxLayout(body);
    outer->setContentsMargins(16, 16, 16, 24);
    auto *column = new QWidget(body);
    column->setMaximumWidth(720);
    auto *inner = new QVBoxLayout(column);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(12);
    outer->addWidget(column, 1, Qt::AlignTop);
    *layout = inner;
    return body;
}

}  // namespace detailparts
