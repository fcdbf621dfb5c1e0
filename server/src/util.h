#pragma once
// Small self-contained helpers of the back-office server: money rounding, instants, hashing and
// encodings. Nothing here is shared with the desktop client on purpose.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace backoffice {

// Round half away from zero to `decimals` places, on the value's shortest decimal form, so 1.005
// gives 1.01 as a person would expect. NaN and infinity throw std::domain_error: an amount that
// overflowed is a fault to refuse, never a zero to store.
double roundMoney(double value, int decimals = 2);

// Milliseconds since the Unix epoch <-> "2026-05-01T14:03:07.120Z".
std::string isoFromMs(int64_t ms);
// Wall-clock text of the instant at a fixed UTC offset, without zone ("2026-05-01T10:03:07.120").
std::string wallTextFromMs(int64_t ms, int offsetHours);
// Accepts "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.fff…]]" with "Z", "±HH:MM" or nothing. Text
// without a zone is read at `zonelessOffsetHours`. Returns nothing for unreadable text.
std::optional<int64_t> parseInstant(std::string_view text, int zonelessOffsetHours);
bool hasZone(std::string_view text);
// Calendar day ("YYYY-MM-DD") of an instant at a fixed UTC offset.
std::string dayOf(int64_t ms, int offsetHours);
// Start of a calendar day at a fixed UTC offset; nothing for an invalid day.
std::optional<int64_t> dayStartMs(std::string_view day, int offsetHours);
bool isValidDay(std::string_view day);

std::string sha256Hex(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
std::string randomBytes(size_t count);
std::string hexEncode(std::string_view bytes);
std::optional<std::string> hexDecode(std::string_view hex);
std::string base64UrlEncode(std::string_view bytes);
std::optional<std::string> base64UrlDecode(std::string_view text);
std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations);
bool constantTimeEquals(std::string_view a, std::string_view b);

// Whether JSON text opens more than `limit` arrays or objects inside one another. Reads the text
// once without recursion and without parsing it, so it is safe on any input: the JSON library
// parses deep text fine but copies and prints it recursively, which would exhaust the stack.
bool jsonNestedDeeperThan(std::string_view text, int limit);

// Decodes %XX sequences of one path segment; nothing for a malformed escape.
std::optional<std::string> percentDecode(std::string_view text);
// A positive integer id written in decimal digits only.
std::optional<int64_t> parsePositiveId(std::string_view text);
std::string toLower(std::string_view text);
// Characters (code points) in UTF-8 text; a stray byte counts as one.
size_t utf8Length(std::string_view text);
// Latin letters followed by combining marks composed as Unicode normalisation (NFC) does.
std::string composeMarks(std::string_view text);
// Why a name cannot be stored: it holds a control or invisible character (a line break, a
// zero-width space, a direction override), or nothing readable. None when it is fine.
std::optional<std::string> nameRefusal(std::string_view name);
// A name as a person reads it, for comparing two names: marks composed, blanks trimmed and runs of
// them made one space, letters in lower case (Latin with its accents, Greek and Cyrillic), so
// "DÉBITO" and "Débito" (written with a combining accent or not), "Tarjeta  Visa" and
// "Tarjeta Visa" compare equal.
// Full-width forms read as their ASCII letters ("Ｅｆｅｃｔｉｖｏ" is "efectivo").
std::string foldName(std::string_view text);
// Decimal digits in UTF-8 text, of any common script (ASCII, full-width, Arabic-Indic, …).
size_t decimalDigitCount(std::string_view text);
std::string trim(std::string_view text);

// Whether text reads whole as a finite number: an optional sign, digits with one decimal point, an
// optional exponent, blanks around; or the same written with a comma for decimals and points
// between thousands ("-12,50", "1.234,5").
bool readsAsNumber(std::string_view text);
// A text cell of a comma separated report as it is written: led by an apostrophe when a spreadsheet
// could run it as a formula (it opens with a tab or a carriage return, or its first character after
// any blanks is =, +, -, @, one of their full-width or small forms or the minus sign, and it does
// not read as a number), then quoted, quotes doubled, when it holds either list separator, a quote,
// a line break or a tab, or blanks at either end.
std::string csvTextCell(std::string_view text);

}  // namespace backoffice
