#pragma once
#include "features/catalog/domain/location.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QStyledItemDelegate>

#include <memory>
#include <optional>
#include <vector>

class QListWidget;
class QListWidgetItem;

// What the store picker returns: one store, or none for all stores.
struct StoreSelection {
    std::optional<Location> location;

    static const StoreSelection &all();
    static StoreSelection specific(Location location) { return StoreSelection{std::move(location)}; }
    bool isAll() const { return !location.has_value(); }
};

// Lets the user choose a store (or all stores when `allowAll`): a dialog in windows at least
// 900 px wide, a bottom-sheet panel below. Completes with the choice, or with nothing when the
// picker was closed without one. With no stores it completes at once and shows nothing.
QCoro::Task<std::optional<StoreSelection>> showStorePicker(QWidget *context, bool allowAll,
                                                           std::optional<Location> selected,
                                                           std::vector<Location> locations);

// The rows of the picker: "Todas las tiendas" first when allowed, then one row per store, by
// name, with its address under the name; the selected row is bold with a check mark at its end.
class StorePickerList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAllStoresRow = -1;
    enum Role { IndexRole = Qt::UserRole + 1, SubtitleRole, SelectedRole, AllStoresRole };

    StorePickerList(bool allowAll, const std::optional<Location> &selected,
                    const std::vector<Location> &locations, QWidget *parent = nullptr);

    QListWidget *list() const { return list_; }

Q_SIGNALS:
    // A store index into the given list, or kAllStoresRow.
    void chosen(int index);

private:
    QListWidget *list_;
};

class StorePickerDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
