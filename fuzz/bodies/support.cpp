/*
 * Cuts inputs into pieces, turns a failed check into an exception, and at the entry point turns
 * whatever exception escapes a body into a printed message and an abort.
 */
#include "body_support.h"

#include <cstdio>
#include <cstdlib>

namespace fuzzing {

// The last piece keeps any further separators: "a,b,c" in 2 parts gives "a" and "b,c". Fewer
// separators give fewer pieces, but never none.
QList<QByteArray> splitInput(const QByteArray &text, char separator, int parts) {
    QList<QByteArray> pieces;
    qsizetype start = 0;
    while (pieces.size() + 1 < parts) {
        const qsizetype at = text.indexOf(separator, start);
        if (at < 0) break;
        pieces.append(text.mid(start, at - start));
        start = at + 1;
    }
    pieces.append(text.mid(start));
    return pieces;
}

void fail(const std::string &what) { throw Finding(what); }

int runOrAbort(void (*body)(const uint8_t *data, size_t size), const uint8_t *data, size_t size) {
    try {
        body(data, size);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "\nFUZZ FINDING: %s\n", error.what());
        // libFuzzer records an abort as a crash and keeps the input.
        std::abort();
    } catch (...) {
        std::fprintf(stderr, "\nFUZZ FINDING: an exception that is not a std::exception\n");
        std::abort();
    }
    return 0;
}

const std::vector<Target> &targets() {
    static const std::vector<Target> all{
        {"envelope", &envelope},       {"records", &records},   {"queue_payloads", &queuePayloads},
        {"auth_version_time", &authVersionTime}, {"csv", &csv}, {"server_text", &serverText},
        {"server_request", &serverRequest},
    };
    return all;
}

}  // namespace fuzzing
