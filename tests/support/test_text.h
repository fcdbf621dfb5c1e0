// Literals the tests compare against: a JSON object or array written inline, and an amount as the
// app shows it (figures, a no-break space, the currency's symbol). One copy for every test file:
// the test command compiles the test files in batches, where two file-local copies would collide.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QString>
#include <gtest/gtest.h>

namespace testsupport {

inline const QString kNbsp = QString(QChar(0x00A0));

// A literal that does not parse is the test's own fault: it fails there, not as an empty object.
inline QJsonDocument parsedJson(const char *json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return doc;
}
inline QJsonObject obj(const char *json) { return parsedJson(json).object(); }
inline QJsonArray arr(const char *json) { return parsedJson(json).array(); }
// Any JSON value, the literal wrapped in an array so that a bare number, string or null parses too.
inline QJsonValue jsonValue(const QByteArray &text) { return QJsonDocument::fromJson("[" + text + "]").array().at(0); }

inline QString moneyText(const char *figures, const char *symbol = "$") {
    return QString::fromUtf8(figures) + kNbsp + QString::fromUtf8(symbol);
}

}  // namespace testsupport
