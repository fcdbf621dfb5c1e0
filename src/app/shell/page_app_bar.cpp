/*
 * Arranges a leading control, the title and the actions in one row, with an optional widget below
 * it. The constructor reparents the widgets it is given to the bar. The leading place has two
 * sources: the page's own control, fixed at construction, and a fallback that can be set, replaced
 * or removed later and is refused while the page's own control exists.
 */
#include "app/shell/page_app_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

PageAppBar::PageAppBar(Options options, QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("app_bar"));
    setProperty("role", "app_bar");
    setAttribute(Qt::WA_StyledBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (options.background || options.foreground) {
        QString css;
        if (options.background) css += QStringLiteral("background: %1;").arg(options.background->name(QColor::HexArgb));
        if (options.foreground) css += QStringLiteral("color: %1;").arg(options.foreground->name(QColor::HexArgb));
        // The colour is repeated for the labels inside the bar. With only a background given, the
        // second rule stays empty and the labels keep their usual colour.
        setStyleSheet(QStringLiteral("QFrame#app_bar { %1 } QFrame#app_bar QLabel { %2 }")
                          .arg(css, options.foreground ? QStringLiteral("color: %1;").arg(options.foreground->name(QColor::HexArgb))
                                                       : QString()));
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_row = new QHBoxLayout;
    m_row->setContentsMargins(8, 8, 12, 8);
    m_row->setSpacing(8);
    column->addLayout(m_row);

    m_leading = options.leading;
    if (m_leading) {
        m_leading->setParent(this);
        m_row->addWidget(m_leading);
    }
    m_title = new QLabel(options.title, this);
    m_title->setObjectName(QStringLiteral("app_bar_title"));
    m_title->setProperty("role", "app_bar_title");
    m_row->addWidget(m_title, 1);
    m_actions = options.actions;
    for (QWidget *action : m_actions) {
        action->setParent(this);
        m_row->addWidget(action);
    }
    if (options.bottom) {
        options.bottom->setParent(this);
        column->addWidget(options.bottom);
    }
    setMinimumHeight(56);
}

PageAppBar::PageAppBar(const QString &title, QWidget *parent) : PageAppBar(Options{title, nullptr, {}, nullptr, {}, {}}, parent) {}

QString PageAppBar::title() const { return m_title->text(); }

void PageAppBar::setTitle(const QString &title) { m_title->setText(title); }

void PageAppBar::setFallbackLeading(QWidget *control) {
    // Going on with the same control would schedule the deletion of the very widget being
    // installed.
    if (m_fallback == control) return;
    if (m_fallback) {
        m_row->removeWidget(m_fallback);
        // Deferred deletion keeps the old control alive until the event loop runs again, so it can
        // be replaced from within its own click.
        m_fallback->deleteLater();
        m_fallback = nullptr;
    }
    if (!control || m_leading) {
        // A page's own leading control always wins; the fallback is not needed then.
        if (control) control->deleteLater();
        return;
    }
    m_fallback = control;
    control->setParent(this);
    // Without an own leading control the title is the first item of the row, so index 0 puts the
    // fallback before it.
    m_row->insertWidget(0, control);
    control->show();
}
