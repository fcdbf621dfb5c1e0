/*
 * Keeps one identifier in the settings and hands it out, making a random UUID when the stored text
 * doesn't fit the accepted shape. tillIdentity caches the result of storedTillIdentity for the
 * process.
 */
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

QByteArray storedTillIdentity(QSettings &settings) {
    const QString stored = settings.value(kTillIdKey).toString().trimmed();
    if (usableTillId(stored)) return stored.toLatin1();
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces);
    settings.setValue(kTillIdKey, made);
    settings.sync();
    return made.toLatin1();
}

QByteArray tillIdentity() {
    static QMutex guard;
    static QByteArray forThisRun;
    // The lock covers the check and the creation, so two threads calling first can't each make an
    // id.
    QMutexLocker lock(&guard);
    if (forThisRun.isEmpty()) {
        QSettings settings;
        forThisRun = storedTillIdentity(settings);
    }
    return forThisRun;
}
