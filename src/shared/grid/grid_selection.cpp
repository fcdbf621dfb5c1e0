/*
 * Each change fills a fresh Data holding an ordered list and a lookup set, then wraps it as a new
 * selection. List and set must hold the same identifiers.
 */
#include "shared/grid/grid_selection.h"

GridSelection::GridSelection() {
    static const std::shared_ptr<const Data> emptyData = std::make_shared<const Data>();
    m_data = emptyData;
}

GridSelection GridSelection::toggle(const QString &id) const {
    auto data = std::make_shared<Data>(*m_data);
    // The result of remove tells whether the identifier was present, so one lookup picks the
    // branch.
    if (data->members.remove(id)) {
        data->order.removeOne(id);
    } else {
        data->members.insert(id);
        data->order.append(id);
    }
    return GridSelection(std::move(data));
}

GridSelection GridSelection::selectAll(const QStringList &ids) const {
    auto data = std::make_shared<Data>();
    data->order.reserve(ids.size());
    for (const QString &id : ids) {
        // A repeat keeps its first position: a, b, a becomes a, b.
        if (data->members.contains(id)) continue;
        data->members.insert(id);
        data->order.append(id);
    }
    return GridSelection(std::move(data));
}

bool GridSelection::isAllSelected(const QStringList &ids) const {
    return !ids.isEmpty() && count() == ids.size();
}
