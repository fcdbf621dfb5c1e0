#include "core/api/till_identity.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSettings>
#include <QUuid>

namespace {

const QString kTillIdKey = QStringLiteral("till_id");

bool usableTillId(const QString &id) {
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return shape.match(id).hasMatch();
}

}  // namespace

QByteArray tillIdentity() {
    static QMutex guard;
    static QByteArray madeForThisRun;
    QMutexLocker lock(&guard);
    QSettings settings;
    const QString stored = settings.value(kTillIdKey).toString().trimmed();
    if (usableTillId(stored)) return stored.toLatin1();
    if (!madeForThisRun.isEmpty()) return madeForThisRun;
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces);
    settings.setValue(kTillIdKey, made);
    settings.sync();
    if (settings.status() != QSettings::NoError) madeForThisRun = made.toLatin1();
    return made.toLatin1();
}
