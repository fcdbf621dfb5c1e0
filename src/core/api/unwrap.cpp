/*
 * Peels nested envelopes until no known key is left, the value is not an object or 16 levels are
 * done. {"data": {"result": 5}} gives 5, and siblings of a followed key are dropped.
 */
#include "core/api/unwrap.h"

#include <QJsonObject>

QJsonValue unwrapFully(const QJsonValue &value) {
    static const char *const kKeys[] = {"result", "Result", "data", "Data"};
    QJsonValue current = value;
    for (int level = 0; level < 16 && current.isObject(); ++level) {
        const QJsonObject object = current.toObject();
        bool found = false;
        for (const char *key : kKeys) {
            if (object.contains(QLatin1String(key))) {
                current = object.value(QLatin1String(key));
                found = true;
                break;
            }
        }
        if (!found) break;
    }
    return current;
}
