#pragma once
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

// A location is a path with an optional query ("/sync-session?manual=1&back=%2Fsales").
struct ParsedLocation {
    QString path;                 // still percent-encoded, without query or fragment
    QList<QPair<QString, QString>> query;  // decoded, in order

    // The first value of a query key, or an empty text.
    QString queryValue(const QString &key) const;
    bool hasQueryKey(const QString &key) const;
};

namespace location {
// Splits a location into its path and decoded query pairs.
ParsedLocation parse(const QString &location);
// The path of a location without its query or fragment.
QString pathOf(const QString &location);
// Percent-decodes one URI component once. A "%" not followed by two hex digits stays as it is,
// so malformed input is taken literally instead of failing.
QString decodeComponent(const QString &text);
// Percent-encodes text as one URI component (everything but unreserved characters).
QString encodeComponent(const QString &text);
}  // namespace location
