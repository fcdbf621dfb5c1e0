#pragma once
// Paints the cards of a short list of records a user may edit or delete (payment methods, till
// withdrawals): a white card with the title and, when there is one, a grey subtitle under it, both
// cut with an ellipsis; at its right end the icon buttons the user may press, delete outermost and
// edit beside it. A press on a button is reported with the row; the rest of the card is left to
// the list (its click, its keys).
#include "shared/widgets/card_delegate.h"

#include <QRect>

class ActionCardDelegate : public CardDelegate {
    Q_OBJECT
public:
    static constexpr int kCardHeight = 72;
    static constexpr int kRowGap = 8;

    struct Options {
        // The model's role holding the subtitle (text; empty for none).
        int subtitleRole = Qt::UserRole + 1;
        // The model's role that is true while the row is being deleted: the delete button is grey
        // and takes presses without reporting them. -1: rows are never busy.
        int busyRole = -1;
        // A bold title in the primary colour (an amount), instead of the plain title.
        bool emphasisedTitle = false;
        // The tooltip of the delete button; none when empty.
        QString deleteTip;
    };

    explicit ActionCardDelegate(Options options, QObject *parent = nullptr);

    // Which buttons the cards show.
    void setAllowed(bool canEdit, bool canDelete);
    bool canEdit() const { return m_canEdit; }
    bool canDelete() const { return m_canDelete; }

    // Where the buttons of a row whose item rectangle is `row` are; empty when not shown.
    QRect editButtonRect(const QRect &row) const;
    QRect deleteButtonRect(const QRect &row) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

Q_SIGNALS:
    void editRequested(int row);
    void deleteRequested(int row);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    bool busy(const QModelIndex &index) const;

    Options m_options;
    bool m_canEdit = false;
    bool m_canDelete = false;
};
