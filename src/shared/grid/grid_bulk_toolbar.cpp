/*
 * Shows how many rows are selected and offers actions on them, without knowing the rows.
 * `setCount` and `setNoun` both end in `refresh`, which sets the text and decides whether the bar
 * is visible. The buttons only call the owner's callbacks, and one that was not set is skipped.
 * Clearing therefore hides the bar only once the owner sets the count back to zero.
 */
#include "shared/grid/grid_bulk_toolbar.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QToolButton>

namespace {
const QColor kBulkPrimary(AppTheme::kPrimary);
const QColor kBulkText(AppTheme::kText);

// The style rules select by object name, so the name set on the button and the one put into the
// style must be the same. `%1` stands in both rules and is filled from the one argument.
QToolButton *tileButton(QWidget *parent, const QString &name, const QString &tip, const QPixmap &icon,
                        const QString &fill) {
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(36, 36);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton#%1 { background: %2; border: none; border-radius: 10px; }"
                                         "QToolButton#%1:focus { border: 2px solid #0F766E; }")
                              .arg(name, fill));
    return button;
}
}  // namespace

GridBulkToolbar::GridBulkToolbar(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("grid_bulk_toolbar"));
    // Lets the partly transparent fill of `paintEvent` mix with what lies behind the bar.
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(12);

    m_clear = tileButton(this, QStringLiteral("grid_bulk_clear"), QStringLiteral("Quitar selección"),
                         AppIcons::pixmap(AppIcon::close, kBulkText, 20), QStringLiteral("#ECEEED"));
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("grid_bulk_count"));
    m_label->setFont(AppTypography::textTheme().titleSmall.font());
    m_label->setStyleSheet(QStringLiteral("color: %1;").arg(kBulkText.name()));
    m_export = tileButton(this, QStringLiteral("grid_bulk_export"), QStringLiteral("Exportar"),
                          AppIcons::pixmap(AppIcon::download, kBulkPrimary, 20),
                          QStringLiteral("rgba(15, 118, 110, 26)"));

    layout->addWidget(m_clear);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_export);

    connect(m_clear, &QToolButton::clicked, this, [this] {
        // Haptic feedback has no desktop counterpart.
        if (m_onClear) m_onClear();
    });
    connect(m_export, &QToolButton::clicked, this, &GridBulkToolbar::openExportMenu);
    // The count starts at 0, so this hides the bar before it is first shown; being hidden
    // explicitly, it stays so when its parent appears.
    refresh();
}

void GridBulkToolbar::setCount(int count) {
    if (count == m_count) return;
    m_count = count;
    refresh();
}

void GridBulkToolbar::setNoun(const QString &noun) {
    m_noun = noun;
    refresh();
}

void GridBulkToolbar::refresh() {
    // Gives "3 registros" for a count of 3. The noun goes in last, so a percent sign in it is not
    // taken for a placeholder.
    m_label->setText(QStringLiteral("%1 %2").arg(m_count).arg(m_noun));
    // Hidden widgets take no room in a layout, so a zero count leaves no gap.
    setVisible(m_count > 0);
}

QSize GridBulkToolbar::sizeHint() const {
    // 36 for the buttons and 10 for the margin above and below: 56 pixels.
    return QSize(QWidget::sizeHint().width(), 36 + 20);
}

void GridBulkToolbar::openExportMenu() {
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("grid_bulk_export_menu"));
    // Each opening builds a new menu, which deletes itself on closing; otherwise they would pile
    // up as children of the bar.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *csv = menu->addAction(QStringLiteral("Exportar CSV"));
    csv->setData(QStringLiteral("csv"));
    QAction *xlsx = menu->addAction(QStringLiteral("Exportar Excel"));
    xlsx->setData(QStringLiteral("xlsx"));
    connect(menu, &QMenu::triggered, this, [this](QAction *action) {
        // The choice is read from the action's data, so the visible texts can change without
        // touching this test.
        const QString value = action->data().toString();
        if (value == QLatin1String("csv") && m_onExportCsv) m_onExportCsv();
        if (value == QLatin1String("xlsx") && m_onExportXlsx) m_onExportXlsx();
    });
    // Lines up the right edges and puts the menu above the button. For a menu of 150 by 60 and a
    // button 36 wide, the offset is (-114, -60).
    menu->popup(m_export->mapToGlobal(QPoint(m_export->width() - menu->sizeHint().width(),
                                            -menu->sizeHint().height())));
}

void GridBulkToolbar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // Translucent near-white so the rows beneath stay faintly visible, with a hairline on top.
    p.fillRect(rect(), QColor(0xF9, 0xF9, 0xF9, 204));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 0, 26), 0.5));
    // A pen 0.5 wide centred on 0.25 covers 0 to 0.5, so no part of the line is cut off at the top
    // edge.
    p.drawLine(QPointF(0, 0.25), QPointF(width(), 0.25));
}
