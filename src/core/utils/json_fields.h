#pragma once
// Tolerant reading of server JSON objects. Key names are tolerant (several names per field, tried
// in a fixed order); value types are strict unless a reader says otherwise: a field read as a
// number must be a JSON number, a flag a JSON boolean, a text a JSON string. A value of the wrong
// type throws JsonFormatError, which makes the whole record (and the list holding it) unreadable.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <initializer_list>
#include <optional>
#include <stdexcept>

class JsonFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace jsonf {

inline bool isNullish(const QJsonValue &v) { return v.isNull() || v.isUndefined(); }

// The first of `keys` whose value is neither absent nor null; an undefined value when none.
QJsonValue firstNonNull(const QJsonObject &obj, std::initializer_list<const char *> keys);

// Ordinary text of any JSON value: 12 gives "12", 2.5 gives "2.5", true gives "true", a list or
// object its compact JSON; absent or null give "null".
QString textForm(const QJsonValue &v);
// Null for absent or null, else the text form.
std::optional<QString> optTextForm(const QJsonValue &v);
// The till's own reference a server record answers back ("clientReference"), trimmed: none when
// absent, null or blank. Never a format error: a back office may leave it out or send anything.
std::optional<QString> clientReferenceOf(const QJsonObject &json);

// Strict readers; `field` names the key in the error message.
std::optional<QString> text(const QJsonValue &v, const QString &field);
std::optional<double> number(const QJsonValue &v, const QString &field);
std::optional<bool> flag(const QJsonValue &v, const QString &field);
// A JSON number truncated toward zero.
std::optional<qint64> integer(const QJsonValue &v, const QString &field);

// Lenient readers (no error): numbers or texts, "," taken as the decimal separator.
std::optional<double> lenientDouble(const QJsonValue &v);
// An integer unchanged, another number truncated toward zero, any other value parsed from its
// text form as a decimal integer.
std::optional<qint64> lenientInteger(const QJsonValue &v);

// Shortest decimal text that reads back as the same double ("100", "0.5").
QString shortestDouble(double d);


// Text form of a present value; nothing when absent, null or empty.
std::optional<QString> tryString(const QJsonValue &v);
// Text form read as a lenient ISO-8601 time; nothing when absent, empty or unreadable.
std::optional<QDateTime> tryDate(const QJsonValue &v);

// Reads every entry of a list with `reader`; an entry that is not an object, or that the reader
// rejects, fails the whole list.
template <typename Reader>
auto readObjects(const QJsonArray &list, Reader reader) -> QList<decltype(reader(QJsonObject()))> {
    QList<decltype(reader(QJsonObject()))> out;
    out.reserve(list.size());
    for (const QJsonValue &entry : list) {
        if (!entry.isObject()) throw JsonFormatError("Formato inválido: cada elemento de la lista debe ser un objeto");
        out.append(reader(entry.toObject()));
    }
    return out;
}

}  // namespace jsonf
