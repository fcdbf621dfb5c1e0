// libFuzzer entry of the envelope target; the checks live in fuzz/bodies.
#include "bodies/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzzing::runOrAbort(&fuzzing::envelope, data, size);
}
