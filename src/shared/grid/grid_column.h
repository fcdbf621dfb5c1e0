#pragma once
#include <QString>
#include <QVariant>

#include <functional>

// One column of a grid over rows of type Row: how the column is named, whether the sort sheet
// offers it, the cell's value and, optionally, the cell's text in an export.
template <typename Row>
struct GridColumn {
    QString id;
    QString label;
    bool sortable = true;
    std::function<QVariant(const Row &)> value;
    std::function<QString(const Row &)> exportValue;

    // The export getter when there is one, otherwise the value's text form ("" for no value).
    QString getExportString(const Row &row) const {
        if (exportValue) return exportValue(row);
        if (!value) return QString();
        const QVariant v = value(row);
        if (!v.isValid() || v.isNull()) return QString();
        return v.toString();
    }
};
