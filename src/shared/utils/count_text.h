#pragma once
#include <QString>

// "1 producto", "3 productos", "0 productos": a count with its noun in the number that agrees.
inline QString countText(qint64 n, const QString &one, const QString &many) {
    return QString::number(n) + QLatin1Char(' ') + (n == 1 || n == -1 ? one : many);
}

// A failure's text as a person reads it: without the technical prefix that names its kind
// ("Exception: ", "Bad state: ", "Unsupported operation: ", or a server failure's log form
// "ApiException(500): "), which stays in the stored text.
inline QString withoutErrorKind(const QString &text) {
    for (const char *prefix : {"Exception: ", "Bad state: ", "Unsupported operation: "}) {
        if (text.startsWith(QLatin1String(prefix))) return text.mid(int(qstrlen(prefix)));
    }
    static const QLatin1String kApiKind("ApiException(");
    if (text.startsWith(kApiKind)) {
        const qsizetype end = text.indexOf(QLatin1String("): "), kApiKind.size());
        if (end > 0) return text.mid(end + 3);
    }
    return text;
}
