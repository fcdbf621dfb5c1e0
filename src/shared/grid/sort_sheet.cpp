#include "shared/grid/sort_sheet.h"

#include "app/theme/app_radius.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "shared/grid/grid_icons.h"

#include <QCoro/QCoroSignal>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
const QColor kPrimary(AppTheme::kPrimary);
const QColor kText(AppTheme::kText);
const QColor kNeutralIcon(AppTheme::kHint);
}  // namespace

SortSheetRow::SortSheetRow(const SortSheetColumn &column, std::optional<SortDirection> current, QWidget *parent)
    : QAbstractButton(parent), m_current(current.has_value()) {
    setObjectName(QStringLiteral("sort_option_") + column.id);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(12);

    auto *tile = new QLabel(this);
    tile->setObjectName(QStringLiteral("sort_option_icon"));
    tile->setFixedSize(34, 34);
    tile->setAlignment(Qt::AlignCenter);
    const auto glyph = !current ? gridicons::Glyph::Sort
                                : (*current == SortDirection::asc ? gridicons::Glyph::ArrowUp
                                                                  : gridicons::Glyph::ArrowDown);
    tile->setPixmap(gridicons::glyph(glyph, current ? kPrimary : kNeutralIcon, 18, devicePixelRatioF()));
    tile->setStyleSheet(current ? QStringLiteral("background: rgba(15, 118, 110, 26); border-radius: 9px;")
                                : QStringLiteral("background: #EEEFEF; border-radius: 9px;"));
    tile->setAccessibleDescription(!current ? QStringLiteral("sin orden")
                                            : (*current == SortDirection::asc ? QStringLiteral("ascendente")
                                                                              : QStringLiteral("descendente")));

    auto *title = new QLabel(column.label, this);
    title->setObjectName(QStringLiteral("sort_option_label"));
    title->setFont(AppTypography::textTheme().bodyMedium.font());
    title->setStyleSheet(QStringLiteral("color: %1;").arg(kText.name()));

    layout->addWidget(tile);
    layout->addWidget(title, 1);
    if (current) {
        auto *direction = new QLabel(*current == SortDirection::asc ? QStringLiteral("A → Z")
                                                                    : QStringLiteral("Z → A"),
                                     this);
        direction->setObjectName(QStringLiteral("sort_option_direction"));
        direction->setFont(AppTypography::textTheme().bodySmall.font());
        direction->setStyleSheet(QStringLiteral("color: %1;").arg(kPrimary.name()));
        layout->addWidget(direction);
    }
    setAccessibleName(column.label);
}

QSize SortSheetRow::sizeHint() const {
    return QSize(layout()->sizeHint().width(), 46);
}

void SortSheetRow::paintEvent(QPaintEvent *) {
    if (!hasFocus() && !underMouse() && !isDown()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = kText;
    fill.setAlpha(isDown() ? 20 : 10);
    p.setPen(hasFocus() ? QPen(kPrimary, 1.5) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
}

void SortSheetRow::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

SortSheet::SortSheet(const std::vector<SortSheetColumn> &columns, std::optional<SortConfig> current, QWidget *host,
                     SortSheetAnswer *answer)
    : QWidget(host), m_current(std::move(current)), m_answer(answer) {
    setObjectName(QStringLiteral("sort_sheet"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(host->rect());
    host->installEventFilter(this);

    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("sort_sheet_panel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(QStringLiteral("QWidget#sort_sheet_panel { background: #FFFFFF; "
                                          "border-top-left-radius: %1px; border-top-right-radius: %1px; }")
                               .arg(AppRadius::xl));
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(16, 12, 16, 20);
    layout->setSpacing(2);

    auto *title = new QLabel(QStringLiteral("Ordenar por"), m_panel);
    title->setObjectName(QStringLiteral("sort_sheet_title"));
    title->setFont(AppTypography::textTheme().titleMedium.font());
    title->setStyleSheet(QStringLiteral("color: %1; padding: 4px 4px 8px 4px;").arg(kText.name()));
    layout->addWidget(title);

    SortSheetRow *first = nullptr;
    for (const SortSheetColumn &column : columns) {
        const bool isCurrent = m_current && m_current->columnId == column.id;
        auto *row = new SortSheetRow(column, isCurrent ? std::optional(m_current->direction) : std::nullopt, m_panel);
        connect(row, &QAbstractButton::clicked, this, [this, column] { choose(column); });
        layout->addWidget(row);
        if (!first || isCurrent) first = row;
    }

    const int panelWidth = qMin(width(), 560);
    const int panelHeight = qMin(m_panel->sizeHint().height(), height());
    m_panel->setGeometry((width() - panelWidth) / 2, height() - panelHeight, panelWidth, panelHeight);
    show();
    raise();
    if (first)
        first->setFocus(Qt::PopupFocusReason);
    else
        setFocus(Qt::PopupFocusReason);
}

SortSheet::~SortSheet() {
    // A sheet torn down with its window still answers its caller: with nothing.
    finish(std::nullopt);
}

void SortSheet::choose(const SortSheetColumn &column) {
    if (m_current && m_current->columnId == column.id)
        finish(m_current->cycled());
    else
        finish(SortConfig{column.id, SortDirection::asc});
}

void SortSheet::dismiss() { finish(std::nullopt); }

void SortSheet::finish(std::optional<SortConfig> result) {
    if (m_finished) return;
    m_finished = true;
    m_result = std::move(result);
    if (parentWidget()) parentWidget()->removeEventFilter(this);
    hide();
    emit closed();
    if (m_answer) {
        m_answer->value = m_result;
        emit m_answer->answered();
    }
    deleteLater();
}

void SortSheet::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 90));
}

void SortSheet::mousePressEvent(QMouseEvent *event) {
    if (!m_panel->geometry().contains(event->position().toPoint())) dismiss();
}

void SortSheet::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool SortSheet::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        const int panelWidth = qMin(width(), 560);
        const int panelHeight = qMin(m_panel->sizeHint().height(), height());
        m_panel->setGeometry((width() - panelWidth) / 2, height() - panelHeight, panelWidth, panelHeight);
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<std::optional<SortConfig>> showSortSheet(std::vector<SortSheetColumn> columns, QWidget *context,
                                                     std::optional<SortConfig> current) {
    QWidget *host = context ? context->window() : nullptr;
    if (!host) co_return std::nullopt;
    SortSheetAnswer answer;
    new SortSheet(columns, std::move(current), host, &answer);
    co_await qCoro(&answer, &SortSheetAnswer::answered);
    co_return answer.value;
}
