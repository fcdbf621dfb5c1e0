/*
 * Fills a horizontally scrolling row with one checkable-looking chip per category, after a first
 * chip that stands for the whole catalogue. setData throws the old chips away and builds the new
 * ones from the selected id, the categories and the counts, so a chip never changes its look in
 * place. A click goes out through the callback with the entry's id and changes nothing here; the
 * highlight follows when setData is called with that id. The chips' object names, made from the
 * ids, tie it together: chip() and the focus kept across a rebuild both find a chip by them.
 */
#include "features/sales/presentation/pos/pos_category_strip.h"

#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

PosCategoryStrip::PosCategoryStrip(std::function<void(const QString &)> onSelected, QWidget *parent)
    : QWidget(parent), m_onSelected(std::move(onSelected)) {
    setObjectName(QStringLiteral("pos_category_strip"));
    setFixedHeight(kHeight);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    setAccessibleName(QStringLiteral("Categorías"));
    auto *scroll = new QScrollArea(this);
    m_scroll = scroll;
    // The chips take the focus one by one; the scrolling frame around them is no Tab stop of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // The row fills the viewport when it is wide enough, but is not squeezed below the width its
    // chips need; past that point the scroll bar gets a range.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, #category_strip_row { background: transparent; }"));
    outer->addWidget(scroll);
    auto *inner = new QWidget(scroll);
    inner->setObjectName(QStringLiteral("category_strip_row"));
    m_row = new QHBoxLayout(inner);
    m_row->setContentsMargins(0, 2, 0, 2);
    m_row->setSpacing(8);
    // This stretch stays the last item of the row: chips are inserted before it by index, and it
    // takes the spare width so they stay packed to the left.
    m_row->addStretch(1);
    scroll->setWidget(inner);
    // While the chips overflow, the scroll bar takes height of its own instead of the chips'.
    connect(scroll->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this, scroll](int, int max) {
        // A maximum above 0 means the chips are wider than the viewport. With a bar 10 high the
        // strip grows from 44 to 54, and it returns to 44 once the chips fit again.
        setFixedHeight(max > 0 ? kHeight + scroll->horizontalScrollBar()->sizeHint().height() : kHeight);
    });
}

// The order decides when several words match: "Pan dulce" contains "pan" and "dulce" and gets the
// bakery icon. The stem "caf" matches "Café" and "cafe" alike, as it stops before the accent.
AppIcon PosCategoryStrip::iconForCategory(const QString &name) {
    const QString lower = name.toLower();
    if (lower.contains(QLatin1String("caf"))) return AppIcon::localCafe;
    if (lower.contains(QLatin1String("pan"))) return AppIcon::bakeryDining;
    if (lower.contains(QLatin1String("beb"))) return AppIcon::localDrink;
    if (lower.contains(QLatin1String("snack")) || lower.contains(QLatin1String("dulce"))) return AppIcon::cookie;
    if (lower.contains(QLatin1String("almuer")) || lower.contains(QLatin1String("comida"))) return AppIcon::lunchDining;
    return AppIcon::category;
}

// The entry for all products takes position 0, so category i of the list becomes entry i + 1, and
// an empty list still gives one entry.
QList<PosCategoryStrip::Entry> PosCategoryStrip::entriesFor(const QList<ProductCategory> &categories) {
    QList<Entry> entries;
    entries.reserve(categories.size() + 1);
    entries.append({AppIcon::gridView, kAllId, QStringLiteral("Todo")});
    for (const ProductCategory &category : categories) {
        entries.append({iconForCategory(category.name), category.id, category.name});
    }
    return entries;
}

void PosCategoryStrip::setData(const QString &selectedId, const QList<ProductCategory> &categories,
                               const QHash<QString, int> &counts) {
    // The keyboard stays on the entry it was on when the strip is rebuilt.
    QString focusedId;
    for (QPushButton *chip : std::as_const(m_chips)) {
        // The window's focus widget, so a strip in a window that is not active keeps it too.
        if (chip == chip->window()->focusWidget()) focusedId = chip->objectName();
    }
    // Old chips leave the layout at once, so the insert positions below count new chips alone.
    // They are deleted later because a click handler may lead back here, and the chip that sent
    // the click must outlive its own signal.
    for (QPushButton *chip : std::as_const(m_chips)) {
        m_row->removeWidget(chip);
        chip->hide();
        chip->deleteLater();
    }
    m_chips.clear();
    m_entries = entriesFor(categories);
    const QColor accent = QColor::fromRgba(AppTheme::kPrimary);
    const QColor neutral = QColor::fromRgba(AppTheme::kLabel);
    QFont countFont = AppTypography::amount().withSize(12).withWeight(500).font();
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries.at(i);
        const bool selected = entry.id == selectedId;
        auto *chip = new QPushButton(m_row->parentWidget());
        chip->setObjectName(QStringLiteral("category_chip_") + entry.id);
        chip->setProperty("selected", selected);
        chip->setAccessibleName(entry.label);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFocusPolicy(Qt::StrongFocus);
        chip->installEventFilter(this);
        // 40 high: the strip's 44 less the row's margins of 2 above and 2 below.
        chip->setFixedHeight(kHeight - 4);
        chip->setStyleSheet(selected ? QStringLiteral("QPushButton { background: #E7F1F0; border: 1px solid #8FC3BE; border-radius: 12px;"
                                                      " min-height: 0; padding: 0; }"
                                                      "QPushButton:hover { background: #DCECEA; }"
                                                      "QPushButton:focus { border: 2px solid #0F766E; }")
                                     : QStringLiteral("QPushButton { background: white; border: 1px solid #E1E5E2; "
                                                      "border-radius: 12px; min-height: 0; padding: 0; }"
                                                      "QPushButton:hover { background: #F4F6F5; }"
                                                      "QPushButton:focus { border: 2px solid #0F766E; }"));
        auto *row = new QHBoxLayout(chip);
        // The icon, name and count set the chip's width (its own size hint knows nothing of them).
        row->setSizeConstraint(QLayout::SetMinimumSize);
        row->setContentsMargins(12, 0, 12, 0);
        row->setSpacing(6);
        auto *icon = new QLabel(chip);
        icon->setPixmap(AppIcons::pixmap(entry.icon, selected ? accent : neutral, 18));
        row->addWidget(icon);
        auto *label = new QLabel(entry.label, chip);
        label->setObjectName(QStringLiteral("category_chip_label"));
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; font-weight: %2;")
                                 .arg((selected ? accent : neutral).name(), selected ? QStringLiteral("700")
                                                                                     : QStringLiteral("500")));
        row->addWidget(label);
        // A category without products has no entry in the counts and shows 0.
        auto *count = new QLabel(QString::number(counts.value(entry.id, 0)), chip);
        count->setObjectName(QStringLiteral("category_chip_count"));
        count->setFont(countFont);
        count->setStyleSheet(QStringLiteral("color: #8A9590;"));
        row->addWidget(count);
        // Presses on the labels fall through to the button beneath, so the whole chip is
        // clickable.
        for (QLabel *child : {icon, label, count}) child->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The handler keeps its own copy of the id, as `entry` refers into m_entries, which the
        // next setData replaces.
        const QString id = entry.id;
        connect(chip, &QPushButton::clicked, this, [this, id] {
            if (m_onSelected) m_onSelected(id);
        });
        m_row->insertWidget(static_cast<int>(i), chip);
        m_chips.append(chip);
        if (!focusedId.isEmpty() && chip->objectName() == focusedId) {
            chip->show();  // a new child only shows after the next event loop pass; a hidden one takes no focus
            chip->setFocus();
            // Its place in the row is known once the row is laid out again.
            QTimer::singleShot(0, chip, [this, chip] {
                // The chip is the timer's context, so another rebuild that deletes it cancels the
                // call. The focus is checked again because it may have moved on meanwhile.
                if (chip->hasFocus()) scrollToChip(chip);
            });
        }
    }
}

// Installed on each chip by setData. The event is watched and not consumed, so the button still
// handles its focus as usual.
bool PosCategoryStrip::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::FocusIn) {
        if (auto *chip = qobject_cast<QPushButton *>(watched); chip && m_chips.contains(chip)) scrollToChip(chip);
    }
    return QWidget::eventFilter(watched, event);
}

void PosCategoryStrip::scrollToChip(QPushButton *chip) {
    // The focus ring stays clear of the edge, so a neighbour's edge shows which way the row goes on.
    m_scroll->ensureWidgetVisible(chip, m_row->spacing(), 0);
}

// Looks through the chips of the latest setData, so the pointer is good until the next one; an
// unknown id gives null.
QPushButton *PosCategoryStrip::chip(const QString &id) const {
    for (QPushButton *chip : m_chips) {
        if (chip->objectName() == QStringLiteral("category_chip_") + id) return chip;
    }
    return nullptr;
}
