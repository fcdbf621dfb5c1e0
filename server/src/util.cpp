/*
 * Supplies shared helpers for rounding, dates, encodings, hashing and text, none of which keeps
 * state between calls. Amounts are rounded on their decimal digits, and times travel as UTC
 * milliseconds that are turned into text or days with an offset given in hours. Parsers and
 * decoders answer malformed input with an empty optional, while a failed random source or key
 * derivation throws. The Unicode helpers walk UTF-8 one code point at a time through a shared
 * decoder; name checks, name folding, digit counts and the escaping of CSV cells are built on it.
 */
#include "util.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace backoffice {

// Rounds halves away from zero on the decimal digits, not on the binary value. For 1.005 at two
// decimals the digits are 1005 and three stay; the next digit is 5, so 100 becomes 101 and the
// result 1.01, although the double lies slightly below 1.005. Throws on infinity and NaN, and
// never returns negative zero. `decimals` must not be negative.
double roundMoney(double value, int decimals) {
    if (!std::isfinite(value)) throw std::domain_error("importe no finito");
    if (value == 0.0) return 0.0;
    // The shortest text that reads back as `value` is the decimal the sender meant.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    std::string text(buf, res.ptr);
    const auto ePos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, ePos))
        if (c != '.') digits.push_back(c);
    const int exponent = std::atoi(text.c_str() + ePos + 1);
    const int keep = exponent + 1 + decimals;  // digits that stay, counted from the first
    // The value has no more decimals than asked for and is returned untouched. The check also
    // keeps the digit reads below inside the string.
    if (keep >= static_cast<int>(digits.size())) return value;
    // The shortest text of a double has at most 17 digits, so this cannot overflow.
    long long kept = 0;
    for (int i = 0; i < keep; ++i) kept = kept * 10 + (digits[static_cast<size_t>(i)] - '0');
    // With `keep` at 0 the first digit alone decides: 0.007 at two decimals gives 0.01. Below 0
    // the value is under a tenth of the last place and becomes zero.
    if (keep >= 0 && digits[static_cast<size_t>(keep)] >= '5') ++kept;
    if (keep < 0) kept = 0;
    if (kept == 0) return 0.0;
    // Parsing "101e-2" gives the double nearest to 1.01, and with no decimal point in the text the
    // locale's separator plays no part.
    const std::string out = std::to_string(kept) + "e-" + std::to_string(decimals);
    const double magnitude = std::strtod(out.c_str(), nullptr);
    return value < 0 ? -magnitude : magnitude;
}

// Measures bracket depth in one pass without parsing: a limit of 2 accepts [[1]] and refuses
// [[[1]]]. It does not match bracket kinds or check the syntax.
bool jsonNestedDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        // Brackets inside strings do not nest. The escape flag keeps \" from ending the string and
        // lets a double backslash stand for itself.
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth stops at zero, so stray closing brackets cannot make room for deeper
            // nesting later on.
            --depth;
        }
    }
    return false;
}

namespace {

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the very end; January and February
    // therefore belong to the year before.
    y -= m <= 2;
    // Eras are blocks of 400 years, 146097 days each. The shift by 399 makes the division round
    // down for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March is month 0 and February month 11, and the 153/5 formula yields the days before each
    // month. For 1970-01-01 the year is 1969 and this gives 306; the full sum is then 719468, and
    // the result 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil, with the same eras and years that start in March.
void civilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days already passed before dividing by 365; otherwise the last days of a
    // long cycle would fall into the following year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February go back to the calendar year they belong to.
    y += m <= 2;
}

// Rounds towards minus infinity, where plain division rounds towards zero. One millisecond before
// 1970 must be day -1 for the time of day to come out as 23:59:59.999.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// `zone` only adds the "Z"; any shift to local time must already be in `ms`. The fixed widths make
// the texts of four-digit years sort in time order.
std::string formatWall(int64_t ms, bool zone) {
    const int64_t days = floorDiv(ms, 86400000);
    const int64_t rest = ms - days * 86400000;
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lld%s",
                  static_cast<long long>(y), m, d, static_cast<long long>(rest / 3600000),
                  static_cast<long long>(rest / 60000 % 60), static_cast<long long>(rest / 1000 % 60),
                  static_cast<long long>(rest % 1000), zone ? "Z" : "");
    return buf;
}

// Reads exactly `len` digits, with no sign or blank, and leaves `out` untouched on failure. There
// is no overflow check, so `len` must stay small; the calls here use 2 and 4.
bool readInt(std::string_view s, size_t pos, size_t len, int &out) {
    if (pos + len > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// The month is checked before it indexes the table. 1900 is not a leap year by this rule, 2000 is.
bool validDate(int y, int m, int d) {
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= mdays[m - 1] + ((m == 2 && leap) ? 1 : 0);
}

}  // namespace

std::string isoFromMs(int64_t ms) { return formatWall(ms, true); }

// The text carries no zone suffix, so whoever parses it back must supply the same offset.
std::string wallTextFromMs(int64_t ms, int offsetHours) {
    return formatWall(ms + int64_t(offsetHours) * 3600000, false);
}

// The length is tested first, so the fixed positions that follow are within the text.
bool isValidDay(std::string_view day) {
    int y, m, d;
    return day.size() == 10 && day[4] == '-' && day[7] == '-' && readInt(day, 0, 4, y) &&
           readInt(day, 5, 2, m) && readInt(day, 8, 2, d) && validDate(y, m, d);
}

// Looks only past the tenth character, because the hyphens of the date would pass for a negative
// offset. It does not check that the zone is well formed; parseInstant does that.
bool hasZone(std::string_view text) {
    if (text.size() <= 10) return false;
    if (text.back() == 'Z' || text.back() == 'z') return true;
    const auto t = text.substr(10);
    return t.find('+') != std::string_view::npos || t.find('-') != std::string_view::npos;
}

// Accepts a date alone or a date with hours and minutes, then optional seconds, fraction and zone,
// and returns UTC milliseconds. A text without a zone is taken at the given offset:
// "2024-03-01T10:00" at -4 is 14:00 UTC.
std::optional<int64_t> parseInstant(std::string_view s, int zonelessOffsetHours) {
    int y, mo, d, h = 0, mi = 0, sec = 0;
    if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !readInt(s, 0, 4, y) || !readInt(s, 5, 2, mo) ||
        !readInt(s, 8, 2, d) || !validDate(y, mo, d))
        return std::nullopt;
    size_t p = 10;
    int64_t frac = 0;
    std::optional<int> offsetMinutes;
    if (p < s.size()) {
        if (s[p] != 'T' && s[p] != 't' && s[p] != ' ') return std::nullopt;
        ++p;
        // The position of the colon is checked against the length before it is read, so a text cut
        // off after the hour is refused.
        if (!readInt(s, p, 2, h) || p + 2 >= s.size() || s[p + 2] != ':' || !readInt(s, p + 3, 2, mi))
            return std::nullopt;
        p += 5;
        if (p < s.size() && s[p] == ':') {
            if (!readInt(s, p + 1, 2, sec)) return std::nullopt;
            p += 3;
            if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
                ++p;
                int digits = 0;
                int64_t scale = 100;
                while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
                    // Digits past the third are dropped, not rounded: ".5" gives 500 and ".1239"
                    // gives 123.
                    if (digits < 3) frac += (s[p] - '0') * scale;
                    scale /= 10;
                    ++digits;
                    ++p;
                }
                if (digits == 0 || digits > 9) return std::nullopt;
            }
        }
        // Second 60 is let through for leap seconds; the arithmetic below turns 23:59:60 into
        // 00:00:00 of the next day.
        if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
        if (p < s.size()) {
            if ((s[p] == 'Z' || s[p] == 'z') && p + 1 == s.size()) {
                offsetMinutes = 0;
            } else if (s[p] == '+' || s[p] == '-') {
                const int sign = s[p] == '-' ? -1 : 1;
                int oh, om = 0;
                if (!readInt(s, p + 1, 2, oh)) return std::nullopt;
                size_t q = p + 3;
                // The colon is optional, so "+05", "+0530" and "+05:30" all read.
                if (q < s.size() && s[q] == ':') ++q;
                if (q < s.size()) {
                    if (!readInt(s, q, 2, om) || q + 2 != s.size()) return std::nullopt;
                }
                // The sign covers the minutes as well: "-03:30" is -210, not -150.
                offsetMinutes = sign * (oh * 60 + om);
            } else {
                return std::nullopt;
            }
        }
    }
    const int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    int64_t ms = days * 86400000 + int64_t(h) * 3600000 + int64_t(mi) * 60000 + int64_t(sec) * 1000 + frac;
    // Local time minus its offset is UTC. For a date alone the time is zero, so the result is the
    // start of that day at the given offset, which dayStartMs relies on.
    ms -= int64_t(offsetMinutes.value_or(zonelessOffsetHours * 60)) * 60000;
    return ms;
}

// The day depends on the offset: 02:00 UTC on 10 March is still 9 March at -5.
std::string dayOf(int64_t ms, int offsetHours) {
    return formatWall(ms + int64_t(offsetHours) * 3600000, false).substr(0, 10);
}

// The day check comes first because parseInstant would also accept a time after the date.
std::optional<int64_t> dayStartMs(std::string_view day, int offsetHours) {
    if (!isValidDay(day)) return std::nullopt;
    return parseInstant(day, offsetHours);
}

std::string sha256Hex(std::string_view data) {
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), out);
    return hexEncode(std::string_view(reinterpret_cast<const char *>(out), sizeof out));
}

// Returns the 32 raw bytes, not text; pass them through one of the encoders where text is needed.
std::string hmacSha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char *>(data.data()), data.size(), out, &len);
    return std::string(reinterpret_cast<const char *>(out), len);
}

// Throws when the generator fails, so a caller never receives the zero-filled buffer as random
// data. The count is handed over as an int and must fit in one.
std::string randomBytes(size_t count) {
    std::string out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("no random source");
    return out;
}

std::string hexEncode(std::string_view bytes) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Reading each byte as unsigned keeps values from 0x80 up from turning into negative table
    // indexes.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Accepts both letter cases. An odd length or any other character gives an empty optional, while
// empty text decodes to empty bytes.
std::optional<std::string> hexDecode(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int a = val(hex[i]), b = val(hex[i + 1]);
        if (a < 0 || b < 0) return std::nullopt;
        out.push_back(static_cast<char>(a * 16 + b));
    }
    return out;
}

// Uses the URL alphabet and writes no padding, so the length alone tells how many bytes the last
// group holds.
std::string base64UrlEncode(std::string_view bytes) {
    static const char *table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    // Three bytes make 24 bits and four characters of 6 bits each: "Man" becomes "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += table[n >> 18];
        out += table[(n >> 12) & 63];
        out += table[(n >> 6) & 63];
        out += table[n & 63];
    }
    // One byte left over gives two characters ("M" becomes "TQ") and two bytes give three ("Ma"
    // becomes "TWE"); the missing bits are zeros.
    if (i + 1 == bytes.size()) {
        const uint32_t n = uint8_t(bytes[i]) << 16;
        out += table[n >> 18];
        out += table[(n >> 12) & 63];
    } else if (i + 2 == bytes.size()) {
        const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += table[n >> 18];
        out += table[(n >> 12) & 63];
        out += table[(n >> 6) & 63];
    }
    return out;
}

// Takes the unpadded form that base64UrlEncode writes; a "=" is refused like any character outside
// the alphabet.
std::optional<std::string> base64UrlDecode(std::string_view text) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '-') return 62;
        if (c == '_') return 63;
        return -1;
    };
    // A single character left over holds 6 bits, too few for a byte, so no encoder produces this
    // length.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = val(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        // A byte goes out as soon as 8 bits are waiting. Older bits are shifted off the top of the
        // unsigned accumulator without harm, and the 2 or 4 bits left at the end are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// Returns 32 raw bytes. A stored result can be matched only by repeating the same salt and
// iteration count, so both must be kept with it.
std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations) {
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), sizeof out, out) != 1)
        throw std::runtime_error("pbkdf2 failed");
    return std::string(reinterpret_cast<const char *>(out), sizeof out);
}

// Equal lengths are compared in a time that does not depend on where the contents differ.
// Different lengths return at once, so the length itself is not hidden.
bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A "+" stays a plus sign, unlike in form decoding. The result can hold any byte, including zero
// and invalid UTF-8.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both hex digits must be present, so a text that ends in "%" or "%4" is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            auto bytes = hexDecode(text.substr(i + 1, 2));
            if (!bytes) return std::nullopt;
            out += *bytes;
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Eighteen digits always fit in an int64_t, so the length limit takes the place of an overflow
// check. Signs, blanks and zero are refused; leading zeros are accepted.
std::optional<int64_t> parsePositiveId(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v <= 0) return std::nullopt;
    return v;
}

// Changes ASCII letters only and leaves the bytes of accented letters alone; foldName handles
// those.
std::string toLower(std::string_view text) {
    std::string out(text);
    for (auto &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

// Decodes one UTF-8 sequence at `at`; a malformed byte is returned as itself.
char32_t nextCodePoint(std::string_view text, size_t &at) {
    const unsigned char first = static_cast<unsigned char>(text[at]);
    // The lead byte tells how many continuation bytes follow. A stray continuation byte, or one
    // from 0xF8 up, gets 0 and is returned alone, as is a sequence cut off by the end of the text.
    const size_t extra = first >= 0xF0 && first < 0xF8 ? 3 : first >= 0xE0 && first < 0xF0 ? 2 : first >= 0xC0 && first < 0xE0 ? 1 : 0;
    if (extra == 0 || at + extra >= text.size()) {
        ++at;
        return first;
    }
    // The mask keeps the payload bits of the lead byte: for "é", C3 A9, it leaves 3, and adding
    // the 6 bits 0x29 gives 0xE9.
    char32_t cp = first & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[at + k]);
        if ((c & 0xC0) != 0x80) {
            // Moves on by one byte only, so a valid character after the broken lead byte is still
            // read. Every path advances `at`, which is what ends the callers' loops.
            ++at;
            return first;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    at += extra + 1;
    return cp;
}

// A malformed byte that nextCodePoint returned as itself is written here as a proper character:
// 0xFF comes out as C3 BF.
void appendUtf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char32_t lowerCodePoint(char32_t cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
    // 0xD7 is the multiplication sign, which sits among the capitals but has no small form.
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;              // À..Þ
    if (cp >= 0x100 && cp <= 0x137 && cp % 2 == 0) return cp + 1;             // Ā..ķ
    // From 0x139 the capitals have odd codes, and from 0x14A even ones again, hence the separate
    // ranges.
    if (cp >= 0x139 && cp <= 0x148 && cp % 2 == 1) return cp + 1;             // Ĺ..ň
    if (cp >= 0x14A && cp <= 0x177 && cp % 2 == 0) return cp + 1;             // Ŋ..ŷ
    if (cp == 0x178) return 0xFF;                                              // Ÿ
    if (cp == 0x179 || cp == 0x17B || cp == 0x17D) return cp + 1;             // Ź Ż Ž
    if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return cp + 0x20;          // Greek capitals
    // Both small sigmas fold to one, so a word compares equal whichever form it ends with.
    if (cp == 0x3C2) return 0x3C3;                                             // final sigma
    if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;                          // Cyrillic А..Я
    if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;                          // Ѐ..Џ
    return cp;
}

bool isBlank(char32_t cp) {
    // Includes the no-break spaces, so foldName treats a pasted one like an ordinary space.
    return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == 0xA0 || cp == 0x2007 || cp == 0x202F;
}


// Latin letters followed by a combining mark, composed as Unicode normalisation (NFC) composes
// them: "e" + U+0301 reads and compares as "é".
struct Composition {
    char32_t base, mark, composed;
};
constexpr Composition kCompositions[] = {
    {0x41, 0x0300, 0x00C0},
    {0x41, 0x0301, 0x00C1},
    {0x41, 0x0302, 0x00C2},
    {0x41, 0x0303, 0x00C3},
    {0x41, 0x0304, 0x0100},
    {0x41, 0x0306, 0x0102},
    {0x41, 0x0308, 0x00C4},
    {0x41, 0x030A, 0x00C5},
    {0x41, 0x0328, 0x0104},
    {0x43, 0x0301, 0x0106},
    {0x43, 0x0302, 0x0108},
    {0x43, 0x0307, 0x010A},
    {0x43, 0x030C, 0x010C},
    {0x43, 0x0327, 0x00C7},
    {0x44, 0x030C, 0x010E},
    {0x45, 0x0300, 0x00C8},
    {0x45, 0x0301, 0x00C9},
    {0x45, 0x0302, 0x00CA},
    {0x45, 0x0304, 0x0112},
    {0x45, 0x0306, 0x0114},
    {0x45, 0x0307, 0x0116},
    {0x45, 0x0308, 0x00CB},
    {0x45, 0x030C, 0x011A},
    {0x45, 0x0328, 0x0118},
    {0x47, 0x0302, 0x011C},
    {0x47, 0x0306, 0x011E},
    {0x47, 0x0307, 0x0120},
    {0x47, 0x0327, 0x0122},
    {0x48, 0x0302, 0x0124},
    {0x49, 0x0300, 0x00CC},
    {0x49, 0x0301, 0x00CD},
    {0x49, 0x0302, 0x00CE},
    {0x49, 0x0303, 0x0128},
    {0x49, 0x0304, 0x012A},
    {0x49, 0x0306, 0x012C},
    {0x49, 0x0307, 0x0130},
    {0x49, 0x0308, 0x00CF},
    {0x49, 0x0328, 0x012E},
    {0x4A, 0x0302, 0x0134},
    {0x4B, 0x0327, 0x0136},
    {0x4C, 0x0301, 0x0139},
    {0x4C, 0x030C, 0x013D},
    {0x4C, 0x0327, 0x013B},
    {0x4E, 0x0301, 0x0143},
    {0x4E, 0x0303, 0x00D1},
    {0x4E, 0x030C, 0x0147},
    {0x4E, 0x0327, 0x0145},
    {0x4F, 0x0300, 0x00D2},
    {0x4F, 0x0301, 0x00D3},
    {0x4F, 0x0302, 0x00D4},
    {0x4F, 0x0303, 0x00D5},
    {0x4F, 0x0304, 0x014C},
    {0x4F, 0x0306, 0x014E},
    {0x4F, 0x0308, 0x00D6},
    {0x4F, 0x030B, 0x0150},
    {0x52, 0x0301, 0x0154},
    {0x52, 0x030C, 0x0158},
    {0x52, 0x0327, 0x0156},
    {0x53, 0x0301, 0x015A},
    {0x53, 0x0302, 0x015C},
    {0x53, 0x030C, 0x0160},
    {0x53, 0x0327, 0x015E},
    {0x54, 0x030C, 0x0164},
    {0x54, 0x0327, 0x0162},
    {0x55, 0x0300, 0x00D9},
    {0x55, 0x0301, 0x00DA},
    {0x55, 0x0302, 0x00DB},
    {0x55, 0x0303, 0x0168},
    {0x55, 0x0304, 0x016A},
    {0x55, 0x0306, 0x016C},
    {0x55, 0x0308, 0x00DC},
    {0x55, 0x030A, 0x016E},
    {0x55, 0x030B, 0x0170},
    {0x55, 0x0328, 0x0172},
    {0x57, 0x0302, 0x0174},
    {0x59, 0x0301, 0x00DD},
    {0x59, 0x0302, 0x0176},
    {0x59, 0x0308, 0x0178},
    {0x5A, 0x0301, 0x0179},
    {0x5A, 0x0307, 0x017B},
    {0x5A, 0x030C, 0x017D},
    {0x61, 0x0300, 0x00E0},
    {0x61, 0x0301, 0x00E1},
    {0x61, 0x0302, 0x00E2},
    {0x61, 0x0303, 0x00E3},
    {0x61, 0x0304, 0x0101},
    {0x61, 0x0306, 0x0103},
    {0x61, 0x0308, 0x00E4},
    {0x61, 0x030A, 0x00E5},
    {0x61, 0x0328, 0x0105},
    {0x63, 0x0301, 0x0107},
    {0x63, 0x0302, 0x0109},
    {0x63, 0x0307, 0x010B},
    {0x63, 0x030C, 0x010D},
    {0x63, 0x0327, 0x00E7},
    {0x64, 0x030C, 0x010F},
    {0x65, 0x0300, 0x00E8},
    {0x65, 0x0301, 0x00E9},
    {0x65, 0x0302, 0x00EA},
    {0x65, 0x0304, 0x0113},
    {0x65, 0x0306, 0x0115},
    {0x65, 0x0307, 0x0117},
    {0x65, 0x0308, 0x00EB},
    {0x65, 0x030C, 0x011B},
    {0x65, 0x0328, 0x0119},
    {0x67, 0x0302, 0x011D},
    {0x67, 0x0306, 0x011F},
    {0x67, 0x0307, 0x0121},
    {0x67, 0x0327, 0x0123},
    {0x68, 0x0302, 0x0125},
    {0x69, 0x0300, 0x00EC},
    {0x69, 0x0301, 0x00ED},
    {0x69, 0x0302, 0x00EE},
    {0x69, 0x0303, 0x0129},
    {0x69, 0x0304, 0x012B},
    {0x69, 0x0306, 0x012D},
    {0x69, 0x0308, 0x00EF},
    {0x69, 0x0328, 0x012F},
    {0x6A, 0x0302, 0x0135},
    {0x6B, 0x0327, 0x0137},
    {0x6C, 0x0301, 0x013A},
    {0x6C, 0x030C, 0x013E},
    {0x6C, 0x0327, 0x013C},
    {0x6E, 0x0301, 0x0144},
    {0x6E, 0x0303, 0x00F1},
    {0x6E, 0x030C, 0x0148},
    {0x6E, 0x0327, 0x0146},
    {0x6F, 0x0300, 0x00F2},
    {0x6F, 0x0301, 0x00F3},
    {0x6F, 0x0302, 0x00F4},
    {0x6F, 0x0303, 0x00F5},
    {0x6F, 0x0304, 0x014D},
    {0x6F, 0x0306, 0x014F},
    {0x6F, 0x0308, 0x00F6},
    {0x6F, 0x030B, 0x0151},
    {0x72, 0x0301, 0x0155},
    {0x72, 0x030C, 0x0159},
    {0x72, 0x0327, 0x0157},
    {0x73, 0x0301, 0x015B},
    {0x73, 0x0302, 0x015D},
    {0x73, 0x030C, 0x0161},
    {0x73, 0x0327, 0x015F},
    {0x74, 0x030C, 0x0165},
    {0x74, 0x0327, 0x0163},
    {0x75, 0x0300, 0x00F9},
    {0x75, 0x0301, 0x00FA},
    {0x75, 0x0302, 0x00FB},
    {0x75, 0x0303, 0x0169},
    {0x75, 0x0304, 0x016B},
    {0x75, 0x0306, 0x016D},
    {0x75, 0x0308, 0x00FC},
    {0x75, 0x030A, 0x016F},
    {0x75, 0x030B, 0x0171},
    {0x75, 0x0328, 0x0173},
    {0x77, 0x0302, 0x0175},
    {0x79, 0x0301, 0x00FD},
    {0x79, 0x0302, 0x0177},
    {0x79, 0x0308, 0x00FF},
    {0x7A, 0x0301, 0x017A},
    {0x7A, 0x0307, 0x017C},
    {0x7A, 0x030C, 0x017E}};

// Returns 0 when the pair has no composed form, which no row of the table yields. The search is
// linear, so rows can be added in any order.
char32_t composeWith(char32_t base, char32_t mark) {
    for (const Composition &c : kCompositions)
        if (c.base == base && c.mark == mark) return c.composed;
    return 0;
}

// Spaces that show as nothing but blank.
bool isSpaceLike(char32_t cp) {
    return isBlank(cp) || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x205F || cp == 0x3000;
}

// Control characters and the characters that show nothing (zero-width, direction controls,
// invisible separators, fillers): a name holding one reads as another name.
bool isControlOrInvisible(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    if (cp == 0xAD || cp == 0x34F || cp == 0x61C || cp == 0x115F || cp == 0x1160 || cp == 0x17B4 || cp == 0x17B5 ||
        cp == 0x180E || cp == 0x3164 || cp == 0xFEFF || cp == 0xFFA0)
        return true;
    // 0x202F, the narrow no-break space, lies just outside the second range because it counts as a
    // space.
    if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F)) return true;
    // The first range holds the variation selectors, so an emoji followed by one is refused in a
    // name as well.
    if ((cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFFF0 && cp <= 0xFFFB) || (cp >= 0xE0000 && cp <= 0xE0FFF)) return true;
    return false;
}

bool isCombiningMark(char32_t cp) { return (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x1AB0 && cp <= 0x1AFF); }

}  // namespace

// Counts code points, not bytes or visible characters: "é" is 1, but "e" with a separate accent is
// 2. Each malformed byte counts as one.
size_t utf8Length(std::string_view text) {
    size_t count = 0;
    for (size_t at = 0; at < text.size(); ++count) nextCodePoint(text, at);
    return count;
}

std::string composeMarks(std::string_view text) {
    std::u32string points;
    for (size_t at = 0; at < text.size();) {
        const char32_t cp = nextCodePoint(text, at);
        if (!points.empty()) {
            // The mark is tried against the last character kept. The table's bases are plain
            // letters, so a second mark on a letter already composed stays separate.
            if (const char32_t composed = composeWith(points.back(), cp)) {
                points.back() = composed;
                continue;
            }
        }
        points.push_back(cp);
    }
    std::string out;
    for (const char32_t cp : points) appendUtf8(out, cp);
    return out;
}

// Returns the message to show, or nothing when the name is acceptable. A name made only of spaces
// and combining marks is refused, and so is an empty one.
std::optional<std::string> nameRefusal(std::string_view name) {
    bool readable = false;
    for (size_t at = 0; at < name.size();) {
        const char32_t cp = nextCodePoint(name, at);
        if (isControlOrInvisible(cp)) return "El nombre no puede tener saltos de línea, caracteres de control ni caracteres invisibles.";
        if (!isSpaceLike(cp) && !isCombiningMark(cp)) readable = true;
    }
    if (!readable) return "El nombre debe tener al menos una letra o cifra visible.";
    return std::nullopt;
}

namespace {

// The ASCII letter, digit or sign a full-width form stands for ("Ｅ" is "E", "１" is "1").
char32_t narrowForm(char32_t cp) { return cp >= 0xFF01 && cp <= 0xFF5E ? cp - 0xFEE0 : cp; }

// Decimal digits of the scripts a keyboard or a paste may bring: ASCII, full-width,
// Arabic-Indic (both forms), Devanagari, Bengali and the mathematical digit styles.
bool isDecimalDigit(char32_t cp) {
    // The last range holds five styles of the digits 0 to 9 in a row, 50 code points.
    return (cp >= U'0' && cp <= U'9') || (cp >= 0xFF10 && cp <= 0xFF19) || (cp >= 0x660 && cp <= 0x669) ||
           (cp >= 0x6F0 && cp <= 0x6F9) || (cp >= 0x966 && cp <= 0x96F) || (cp >= 0x9E6 && cp <= 0x9EF) ||
           (cp >= 0x1D7CE && cp <= 0x1D7FF);
}

}  // namespace

size_t decimalDigitCount(std::string_view text) {
    size_t count = 0;
    for (size_t at = 0; at < text.size();)
        if (isDecimalDigit(nextCodePoint(text, at))) ++count;
    return count;
}

// Builds a key for comparing names, not for display: "  CAFÉ   Ñandú " becomes "café ñandú". Marks
// are composed first, because lowerCodePoint knows accented letters only in their composed form.
std::string foldName(std::string_view raw) {
    const std::string composed = composeMarks(raw);
    const std::string_view text = composed;
    std::string out;
    bool pendingBlank = false;
    for (size_t at = 0; at < text.size();) {
        const char32_t cp = nextCodePoint(text, at);
        if (isBlank(cp)) {
            // A blank is only remembered here and written before the next character, so runs
            // shrink to one space and blanks at either end vanish.
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank) out += ' ';
        pendingBlank = false;
        if (cp == 0xDF) {  // ß folds to "ss"
            out += "ss";
            continue;
        }
        // Narrowing comes before lowering: a full-width "Ａ" must become "A" before it can become
        // "a".
        appendUtf8(out, lowerCodePoint(narrowForm(cp)));
    }
    return out;
}

// Strips the four ASCII blanks only; a no-break space at the edge stays.
std::string trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\n' || text[b] == '\r')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\n' || text[e - 1] == '\r')) --e;
    return std::string(text.substr(b, e - b));
}

namespace {

// Blanks as a spreadsheet skips them before a formula: white space of any script.
bool isCsvBlank(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

bool opensFormula(char32_t cp) {
    switch (cp) {
    case U'=':
    case U'+':
    case U'-':
    case U'@':
    case 0xFF1D:  // full-width = + - @
    case 0xFF0B:
    case 0xFF0D:
    case 0xFF20:
    case 0xFE66:  // small = + - @
    case 0xFE62:
    case 0xFE63:
    case 0xFE6B:
    case 0x2212:  // minus sign
        return true;
    default: return false;
    }
}

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Checks the form by hand because strtod alone also takes "inf", "nan", hexadecimal and a number
// followed by other text. ".5" and "5." pass; "." and "1e" do not.
bool readsAsPointNumber(std::string_view text) {
    size_t at = 0, end = text.size();
    while (at < end && isAsciiSpace(text[at])) ++at;
    while (end > at && isAsciiSpace(text[end - 1])) --end;
    const std::string body(text.substr(at, end - at));
    size_t i = 0;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t digits = 0;
    bool point = false;
    for (; i < body.size(); ++i) {
        if (body[i] >= '0' && body[i] <= '9')
            ++digits;
        else if (body[i] == '.' && !point)
            point = true;
        else
            break;
    }
    if (digits == 0) return false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        size_t exponentDigits = 0;
        for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    if (i != body.size()) return false;
    // Out-of-range texts such as "1e400" do not read as a finite number.
    return std::isfinite(std::strtod(body.c_str(), nullptr));
}

}  // namespace

// Tries the point as decimal sign first, then the comma with points as thousands separators:
// "-1.234,50" is read as -1234.50. Two commas become two points and fail, so "1,234,567" is not a
// number here.
bool readsAsNumber(std::string_view text) {
    if (readsAsPointNumber(text)) return true;
    if (text.find(',') == std::string_view::npos) return false;
    std::string pointed;
    for (const char c : text)
        if (c != '.') pointed.push_back(c == ',' ? '.' : c);
    return readsAsPointNumber(pointed);
}

// Writes text as one CSV cell that a spreadsheet shows instead of running: "=A1+B1" gets an
// apostrophe in front. The apostrophe is added before the quoting, so it ends up inside the
// quotes.
std::string csvTextCell(std::string_view text) {
    std::string cell;
    if (!text.empty()) {
        // A leading tab or carriage return counts as risky whatever follows it. Otherwise the
        // first character that is not blank decides.
        bool risky = text.front() == '\t' || text.front() == '\r';
        for (size_t at = 0; !risky && at < text.size();) {
            const char32_t cp = nextCodePoint(text, at);
            if (isCsvBlank(cp)) continue;
            risky = opensFormula(cp);
            break;
        }
        // Plain signed numbers such as "-5.20" keep their form, so the apostrophe does not turn
        // them into text.
        if (risky && !readsAsNumber(text)) cell = "'";
    }
    cell += text;
    // Semicolons are quoted too, as spreadsheets with a decimal comma commonly separate cells with
    // them. Outer spaces are quoted because some readers trim them.
    const bool quote = cell.find_first_of(",;\"\r\n\t") != std::string::npos ||
                       (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
    if (!quote) return cell;
    std::string out = "\"";
    for (const char c : cell) {
        // A quote inside a quoted cell is doubled: a"b is written as "a""b".
        if (c == '"') out += "\"\"";
        else out.push_back(c);
    }
    return out + "\"";
}

}  // namespace backoffice
