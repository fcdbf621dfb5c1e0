#pragma once
// The painting delegate of a card list: every card has the same height with a gap under it, and
// takes the list's width (320 px before the list has one). A list screen derives its card painter
// from it and paints only its card's content.
#include <QStyledItemDelegate>

class CardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    CardDelegate(int cardHeight, int gap, QObject *parent = nullptr)
        : QStyledItemDelegate(parent), m_cardHeight(cardHeight), m_gap(gap) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override {
        return QSize(option.rect.width() > 0 ? option.rect.width() : 320, m_cardHeight + m_gap);
    }

private:
    int m_cardHeight;
    int m_gap;
};
