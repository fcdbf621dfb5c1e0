/*
 * Takes location texts apart and percent-codes their components. The raw text is split at its
 * separators first and each piece is decoded afterwards, so an encoded "&", "=" or "?" inside a
 * value does not split it. The path is left encoded for the same reason: its segments are decoded
 * one by one when a route is matched.
 */
#include "app/router/location.h"

#include <QUrl>

QString ParsedLocation::queryValue(const QString &key) const {
    for (const auto &pair : query) {
        if (pair.first == key) return pair.second;
    }
    return {};
}

// Tells a key with an empty value from an absent one, which queryValue cannot.
bool ParsedLocation::hasQueryKey(const QString &key) const {
    for (const auto &pair : query) {
        if (pair.first == key) return true;
    }
    return false;
}

namespace location {

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// Works on UTF-8 bytes because one character may span several escapes: "%C3%B1" becomes two bytes
// that only together read as "ñ". A "+" stays a plus.
QString decodeComponent(const QString &text) {
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Both digits must exist, so a "%4" at the end is copied literally.
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hexValue(in[i + 1]);
            const int lo = hexValue(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.append(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

QString encodeComponent(const QString &text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString pathOf(const QString &location) {
    qsizetype end = location.size();
    const qsizetype q = location.indexOf(QLatin1Char('?'));
    const qsizetype h = location.indexOf(QLatin1Char('#'));
    if (q >= 0) end = q;
    // Whichever mark comes first ends the path: "/a#b?c" has "?" at 4 and "#" at 2, giving "/a".
    if (h >= 0 && h < end) end = h;
    return location.left(end);
}

ParsedLocation parse(const QString &location) {
    ParsedLocation parsed;
    parsed.path = pathOf(location);
    const qsizetype q = location.indexOf(QLatin1Char('?'));
    if (q < 0) return parsed;
    QString queryText = location.mid(q + 1);
    const qsizetype h = queryText.indexOf(QLatin1Char('#'));
    if (h >= 0) queryText.truncate(h);
    for (const QString &part : queryText.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // Only the first "=" separates, so "a=b=c" gives key "a" and value "b=c"; a part without
        // one becomes a key with an empty value.
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? part : part.left(eq);
        const QString value = eq < 0 ? QString() : part.mid(eq + 1);
        parsed.query.append({decodeComponent(key), decodeComponent(value)});
    }
    return parsed;
}

}  // namespace location
