#pragma once
// Bodies of the fuzz targets: plain functions over one input, so the libFuzzer wrappers
// (fuzz/<name>_fuzz.cpp) and the unit tests (which replay the seeds and every past finding) run
// the very same checks. A body returns normally when the input passed, and throws
// fuzzing::Finding when a property broke; any other escaping exception is a finding too.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace fuzzing {

// A broken property: what was called and what came out.
class Finding : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Reads the server's envelopes and pages, and maps transport failures.
void envelope(const uint8_t *data, size_t size);
// Reads the records the server sends.
void records(const uint8_t *data, size_t size);
// Reads queue rows and the payloads the replays send.
void queuePayloads(const uint8_t *data, size_t size);
// Reads tokens, users, version answers, versions and times.
void authVersionTime(const uint8_t *data, size_t size);
// Encodes a table as CSV and decodes it back.
void csv(const uint8_t *data, size_t size);
// The stand-in server's small text readers.
void serverText(const uint8_t *data, size_t size);
// One request through the stand-in server.
void serverRequest(const uint8_t *data, size_t size);

struct Target {
    const char *name;  // the folder names under fuzz/corpus and fuzz/regressions
    void (*body)(const uint8_t *data, size_t size);
};
const std::vector<Target> &targets();

// Runs a body for libFuzzer: a finding (or any exception) is printed and aborts the process, which
// libFuzzer reports as a crash and saves the input of. Returns 0.
int runOrAbort(void (*body)(const uint8_t *data, size_t size), const uint8_t *data, size_t size);

}  // namespace fuzzing
