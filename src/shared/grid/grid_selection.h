#pragma once
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

// The identifiers of the selected rows, in the order they were added. Immutable: every change
// gives a new selection, and two selections are equal only when they are the same value object,
// so a state holder sees every toggle as a new state. All empty defaults share one constant.
class GridSelection {
public:
    GridSelection();
    static GridSelection empty() { return GridSelection(); }

    int count() const { return static_cast<int>(m_data->order.size()); }
    bool isEmpty() const { return m_data->order.isEmpty(); }
    bool isNotEmpty() const { return !isEmpty(); }
    bool isSelected(const QString &id) const { return m_data->members.contains(id); }
    const QStringList &ids() const { return m_data->order; }

    // A copy without the identifier when it was selected, with it added at the end otherwise.
    GridSelection toggle(const QString &id) const;
    // Exactly the given identifiers (each once); what was selected before is dropped.
    GridSelection selectAll(const QStringList &ids) const;
    // Compares counts only: set when the list is not empty and as many identifiers are selected
    // as the list has entries. The lists use it to make select-all a toggle.
    bool isAllSelected(const QStringList &ids) const;

    bool operator==(const GridSelection &other) const { return m_data == other.m_data; }

private:
    struct Data {
        QStringList order;
        QSet<QString> members;
    };
    explicit GridSelection(std::shared_ptr<const Data> data) : m_data(std::move(data)) {}

    std::shared_ptr<const Data> m_data;
};
