/*
 * Builds the accessibility tree of the product list: the list is the parent, each model row is a
 * child item, and an open quantity field is the last child. The factory makes the list's
 * interface, which makes row items on request, registers them with QAccessible and keeps their ids
 * by row. An item holds a guarded view pointer and a persistent index, so it can report itself
 * invalid after its view or row has gone. Hit testing and focus both work out a position first and
 * then go through child(), where a stale item is replaced.
 */
#include "features/sales/presentation/pos/pos_product_list_accessible.h"

#include "features/sales/presentation/pos/pos_product_list.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWindow>

namespace {

// One product of the list. It follows its product, not a place: once the product has left the
// list the item is no longer valid and the list makes a new one for that row.
class ProductItemAccessible : public QAccessibleInterface {
public:
    ProductItemAccessible(PosProductListView *view, const QModelIndex &index) : m_view(view), m_index(index) {}

    const QPersistentModelIndex &index() const { return m_index; }

    // A screen reader may still hold the item after its view or row is gone. The QPointer then
    // reads null, or the persistent index reads invalid, and text, rect and state test this before
    // they touch either.
    bool isValid() const override { return m_view && m_index.isValid(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override {
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        if (!isValid()) return QString();
        switch (kind) {
        case QAccessible::Name: {
            // The accessible text comes first; when the model gives none, the displayed text names
            // the product.
            const QString name = m_index.data(Qt::AccessibleTextRole).toString();
            return name.isEmpty() ? m_index.data(Qt::DisplayRole).toString() : name;
        }
        case QAccessible::Description: return m_index.data(Qt::AccessibleDescriptionRole).toString();
        default: return QString();
        }
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override {
        if (!isValid()) return QRect();
        // visualRect answers in viewport coordinates, so the corner is mapped to the screen
        // through the viewport and not through the view, whose frame would shift it.
        const QRect area = m_view->visualRect(m_index);
        return QRect(m_view->viewport()->mapToGlobal(area.topLeft()), area.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.selectable = true;
        // A row scrolled out of the viewport stays a child of the list and is only marked
        // invisible, so it can still be reached by index.
        if (!m_view->isVisible() || !m_view->viewport()->rect().intersects(m_view->visualRect(m_index)))
            state.invisible = true;
        if (m_view->selectionModel() && m_view->selectionModel()->isSelected(m_index)) state.selected = true;
        // Current is not focused: the current product keeps its place while the focus is elsewhere.
        if (m_view->hasFocus() && m_index == m_view->currentIndex()) state.focused = true;
        return state;
    }

private:
    QPointer<PosProductListView> m_view;
    QPersistentModelIndex m_index;
};

// The list: its products in model order, then the quantity field while one is open.
class ProductListAccessible : public QAccessibleWidget {
public:
    explicit ProductListAccessible(PosProductListView *view) : QAccessibleWidget(view, QAccessible::List) {}
    ~ProductListAccessible() override {
        // The registry owns the items, so they would outlive the list without this loop. Each id
        // is looked up first because its interface may already have been dropped.
        for (const QAccessible::Id id : std::as_const(m_items)) {
            if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
        }
    }

    // With 12 products and the field open this gives 13: indexes 0 to 11 are products and 12 is
    // the field.
    int childCount() const override { return rows() + (field() ? 1 : 0); }

    QAccessibleInterface *child(int index) const override {
        if (index < 0) return nullptr;
        if (index >= rows()) {
            PosQtyField *open = index == rows() ? field() : nullptr;
            return open ? QAccessible::queryAccessibleInterface(open) : nullptr;
        }
        const QModelIndex modelIndex = view()->model()->index(index, 0);
        // The cached item may belong to a product that has moved. If a product is inserted at row
        // 0, the item kept for row 2 now points at row 3, so child(2) deletes it and registers a
        // new one.
        if (const auto found = m_items.constFind(index); found != m_items.cend()) {
            auto *item = static_cast<ProductItemAccessible *>(QAccessible::accessibleInterface(*found));
            if (item && item->isValid() && item->index() == modelIndex) return item;
            if (item) QAccessible::deleteAccessibleInterface(*found);
            m_items.remove(index);
        }
        auto *item = new ProductItemAccessible(view(), modelIndex);
        m_items.insert(index, QAccessible::registerAccessibleInterface(item));
        return item;
    }

    int indexOfChild(const QAccessibleInterface *child) const override {
        if (!child) return -1;
        // A product's position comes from its persistent index, not from the cache, so it is right
        // even after rows moved. An item of a replaced model gives -1.
        if (const auto *item = dynamic_cast<const ProductItemAccessible *>(child)) {
            return item->isValid() && item->index().model() == view()->model() ? item->index().row() : -1;
        }
        PosQtyField *open = field();
        return open && child->object() == open ? rows() : -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override {
        const QPoint at = view()->viewport()->mapFromGlobal(QPoint(x, y));
        // The field is tested before the rows, so a point inside it gives the field even where a
        // row lies beneath. Both tests use viewport coordinates.
        if (PosQtyField *open = field(); open && open->geometry().contains(at)) return child(rows());
        const QModelIndex index = view()->indexAt(at);
        return index.isValid() ? child(index.row()) : nullptr;
    }

    QAccessibleInterface *focusChild() const override {
        if (PosQtyField *open = field(); open && open->hasFocus()) return child(rows());
        if (!view()->hasFocus() || !view()->currentIndex().isValid()) return nullptr;
        return child(view()->currentIndex().row());
    }

private:
    PosProductListView *view() const { return static_cast<PosProductListView *>(widget()); }
    int rows() const { return view()->model() ? view()->model()->rowCount() : 0; }
    PosQtyField *field() const { return view()->openQtyField(); }

    // Each row's item, made when first asked for; kept by the accessibility registry.
    mutable QHash<int, QAccessible::Id> m_items;
};

}  // namespace

QAccessibleInterface *posProductListAccessibleFactory(const QString &className, QObject *object) {
    // Qt also calls the factory with the names of base classes and of other widgets; null lets it
    // go on to the next factory.
    if (className != QLatin1String("PosProductListView")) return nullptr;
    auto *view = qobject_cast<PosProductListView *>(object);
    return view ? new ProductListAccessible(view) : nullptr;
}
