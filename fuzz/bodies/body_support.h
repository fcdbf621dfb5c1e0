#pragma once
// Helpers shared by the fuzz bodies: splitting an input and checking what a reader may throw.
#include "fuzz_bodies.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

#include <exception>
#include <optional>
#include <string>
#include <typeinfo>

namespace fuzzing {

// The input as bytes; the first byte picks the reader where a target has several.
struct Input {
    uint8_t selector = 0;
    QByteArray rest;

    static Input split(const uint8_t *data, size_t size) {
        Input input;
        if (size == 0) return input;
        input.selector = data[0];
        input.rest = QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
        return input;
    }
};

// The JSON of a text through QJsonDocument::fromJson: the object or array, nothing otherwise.
inline std::optional<QJsonValue> jsonValue(const QByteArray &text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    if (document.isObject()) return QJsonValue(document.object());
    if (document.isArray()) return QJsonValue(document.array());
    return std::nullopt;
}

inline std::optional<QJsonObject> jsonObject(const QByteArray &text) {
    const auto value = jsonValue(text);
    if (!value || !value->isObject()) return std::nullopt;
    return value->toObject();
}

// The input cut at each `separator`, `parts` pieces at most (the last keeps the rest).
QList<QByteArray> splitInput(const QByteArray &text, char separator, int parts);

[[noreturn]] void fail(const std::string &what);

// Runs `call`; it may return or throw one of `Allowed` (the errors the reader's header declares).
// Anything else thrown is a finding.
template <typename... Allowed, typename Call>
void expectOnly(const char *reader, Call &&call) {
    try {
        call();
    } catch (const Finding &) {
        throw;
    } catch (const std::exception &error) {
        if ((... || (dynamic_cast<const Allowed *>(&error) != nullptr))) return;
        fail(std::string(reader) + " threw an undeclared " + typeid(error).name() + ": " + error.what());
    } catch (...) {
        fail(std::string(reader) + " threw something that is not a std::exception");
    }
}

// Runs `call`, which reads back what the code under test wrote itself: any failure is a finding.
template <typename Call>
void mustReadBack(const char *what, Call &&call) {
    try {
        call();
    } catch (const Finding &) {
        throw;
    } catch (const std::exception &error) {
        fail(std::string(what) + ": its own output does not read back: " + error.what());
    }
}

}  // namespace fuzzing
