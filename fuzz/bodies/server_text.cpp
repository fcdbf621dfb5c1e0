// The stand-in server's text readers. The first byte picks the reader; the rest is the text.
#include "body_support.h"

#include "util.h"

#include <string_view>

namespace fuzzing {

namespace {

// Instants the server writes back as text: 1970 up to the end of year 9998.
constexpr int64_t kLastWrittenMs = 253370764800000;

// Reads the text under the given offset, writes the instant out and reads that back with offset 0.
// Text that is refused, or an instant outside the writable range, ends the check without a
// finding.
void checkInstant(std::string_view text, int offsetHours) {
    const std::optional<int64_t> ms = backoffice::parseInstant(text, offsetHours);
    if (!ms || *ms < 0 || *ms >= kLastWrittenMs) return;
    const std::string written = backoffice::isoFromMs(*ms);
    // Both sides are optionals, so written text that cannot be read at all counts as a mismatch
    // too.
    if (backoffice::parseInstant(written, 0) != ms)
        fail("parseInstant: \"" + written + "\", written from what it read, reads as another instant");
}

}  // namespace

void serverText(const uint8_t *data, size_t size) {
    const Input input = Input::split(data, size);
    // The view borrows the bytes of input, which lives until the function ends.
    const std::string_view text(input.rest.constData(), size_t(input.rest.size()));
    expectOnly("server text readers", [&] {
        switch (input.selector % 5) {
        case 0:
            backoffice::percentDecode(text);
            break;
        case 1:
            if (const auto id = backoffice::parsePositiveId(text)) {
                // Leading zeros are skipped before comparing: "007" must give 7. The npos test
                // comes before substr, which would throw for text without another digit.
                const size_t digits = text.find_first_not_of('0');
                if (*id <= 0 || digits == std::string_view::npos || std::to_string(*id) != text.substr(digits))
                    fail("parsePositiveId: read " + std::to_string(*id) + " from another number");
            }
            break;
        case 2:
            checkInstant(text, -4);
            checkInstant(text, 0);
            break;
        case 3:
            if (const auto bytes = backoffice::hexDecode(text)) {
                if (backoffice::hexEncode(*bytes) != backoffice::toLower(text)) fail("hexDecode: does not encode back");
            }
            break;
        case 4:
            if (const auto bytes = backoffice::base64UrlDecode(text)) {
                // Compares bytes rather than text, so another spelling of the same bytes is no
                // finding.
                if (backoffice::base64UrlDecode(backoffice::base64UrlEncode(*bytes)) != bytes)
                    fail("base64UrlDecode: its bytes do not survive another encoding");
            }
            break;
        }
    });
}

}  // namespace fuzzing
