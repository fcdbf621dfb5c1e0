#pragma once
// When, in which shift and by whom a record made on the till was made, sent with it so the back
// office books it there whenever it arrives and whoever sends it. Each key is an optional extra:
// a back office that ignores them books the record as it arrives.
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QTimeZone>

#include <optional>

struct RecordOrigin {
    std::optional<QDateTime> recordedAt;  // the till's time of the record
    bool shiftKnown = false;              // whether the record's shift (or its having none) is known
    std::optional<qint64> shiftId;        // the server's shift; none with shiftKnown: made outside a shift
    std::optional<QString> madeByUserId;  // who was signed in when it was recorded

    bool operator==(const RecordOrigin &) const = default;

    // "recordedAt" (UTC, milliseconds, "Z"), "shiftId" (an integer, or null for none; absent when
    // not known) and "recordedByUserId" (an integer when the id is one, else its text).
    void writeTo(QJsonObject &body) const {
        if (recordedAt && recordedAt->isValid())
            body.insert(QStringLiteral("recordedAt"),
                        recordedAt->toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
        if (shiftKnown)
            body.insert(QStringLiteral("shiftId"), shiftId ? QJsonValue(*shiftId) : QJsonValue(QJsonValue::Null));
        const QString maker = madeByUserId.value_or(QString()).trimmed();
        if (maker.isEmpty()) return;
        bool isNumber = false;
        const qint64 id = maker.toLongLong(&isNumber);
        body.insert(QStringLiteral("recordedByUserId"), isNumber ? QJsonValue(id) : QJsonValue(maker));
    }
    QJsonObject toJson() const {
        QJsonObject o;
        writeTo(o);
        return o;
    }
    // Reads back what writeTo wrote.
    static RecordOrigin fromJson(const QJsonObject &o) {
        RecordOrigin origin;
        const QDateTime at = QDateTime::fromString(o.value(QStringLiteral("recordedAt")).toString(), Qt::ISODateWithMs);
        if (at.isValid()) origin.recordedAt = at.toTimeZone(QTimeZone::utc());
        if (o.contains(QStringLiteral("shiftId"))) {
            origin.shiftKnown = true;
            const QJsonValue shift = o.value(QStringLiteral("shiftId"));
            if (shift.isDouble()) origin.shiftId = qint64(shift.toDouble());
        }
        const QJsonValue maker = o.value(QStringLiteral("recordedByUserId"));
        if (maker.isDouble()) origin.madeByUserId = QString::number(qint64(maker.toDouble()));
        else if (maker.isString()) origin.madeByUserId = maker.toString();
        return origin;
    }
};
