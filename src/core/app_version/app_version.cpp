#include "core/app_version/app_version.h"

#include <QStringList>

std::array<qint64, 3> parseVersion(const QString &text) {
    QString core = text.trimmed();
    core = core.section(QLatin1Char('-'), 0, 0);
    core = core.section(QLatin1Char('+'), 0, 0);
    const QStringList parts = core.split(QLatin1Char('.'));
    std::array<qint64, 3> out{0, 0, 0};
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        bool ok = false;
        const qint64 value = parts[i].toLongLong(&ok, 10);
        out[static_cast<std::size_t>(i)] = ok ? value : 0;
    }
    return out;
}

qint64 compareSemver(const QString &a, const QString &b) {
    const auto left = parseVersion(a);
    const auto right = parseVersion(b);
    for (std::size_t i = 0; i < 3; ++i) {
        if (left[i] != right[i]) return left[i] - right[i];
    }
    return 0;
}
