// Text helpers: UTF-8 validity and repair, scalar counts, Unicode case and white space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dustpail::text {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD (one per maximal
// invalid subpart, the substitution every mainstream decoder uses).
std::string lossy(std::string_view bytes);

// A path's native bytes as text, invalid UTF-8 replaced (for showing it).
std::string path_text(const std::filesystem::path& path);

// A path's bytes as UTF-8 text for a record, with nothing lost: every byte that isn't part of
// valid UTF-8 becomes the private-use character U+EF00 plus the byte (U+EF80 to U+EFFF), and a
// character of that range in the name itself is written byte by byte the same way. Every other
// character stays, so a valid name without those characters is its own record text.
std::string path_record(std::string_view bytes);

// The bytes of a path's record text (`path_record` undone): each character U+EF80 to U+EFFF
// becomes the one byte it stands for.
std::string path_from_record(std::string_view record);

// Percent-encoding byte by byte: ASCII letters, digits, "-", ".", "_", "~" and the bytes of
// `keep` stay; every other byte becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view bytes, std::string_view keep = {});

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t scalar_count(std::string_view utf8);

// The first `n` scalar values of valid UTF-8 text.
std::string take_scalars(std::string_view utf8, std::size_t n);

// Decimal numbers as tools print them: ASCII digits with one optional leading "+" ("-" too
// for the signed one). Nothing when empty, not such a number, or out of the type's range.
std::optional<std::uint64_t> parse_u64(std::string_view s);
std::optional<std::uint32_t> parse_u32(std::string_view s);
std::optional<std::uint16_t> parse_u16(std::string_view s);
std::optional<std::int64_t> parse_i64(std::string_view s);

// One or more ASCII digits and nothing else.
bool all_digits(std::string_view s);

// Full Unicode lower-casing (special casing included, locale independent).
std::string lower(std::string_view utf8);

// Trims Unicode White_Space from both ends / the start / the end. Bytes that are not valid
// UTF-8 are never white space, and nothing past the end of the text is read.
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);

// The parts between runs of Unicode White_Space, none empty. Bytes that are not valid
// UTF-8 count as ordinary characters.
std::vector<std::string_view> split_white_space(std::string_view utf8);

// The words from index `from` on, joined by single spaces ("" when there are none).
std::string join_words(const std::vector<std::string_view>& words, std::size_t from);

// The lines of a tool's output: each ends at a line feed (or the end of the text), a carriage
// return before the line feed dropped. No line after a final line feed.
std::vector<std::string_view> lines(std::string_view text);

// True when the scalar value has the Unicode White_Space property.
bool is_white_space(char32_t c);

// A sentence without its final full stop, for use inside another sentence.
std::string_view clause(std::string_view sentence);

// Decodes one scalar value at `pos`; advances `pos`. Bytes that are not one whole UTF-8
// sequence (a sequence cut off by the end of the text included) give U+FFFD and advance
// past the invalid part; nothing past the end of the text is read.
char32_t next_scalar(std::string_view utf8, std::size_t& pos);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

bool starts_with_ci_ascii(std::string_view s, std::string_view prefix);

// True for Unicode letters (Alphabetic) and numbers (general category N).
bool is_alphanumeric(char32_t c);

// True for the control characters U+0000–U+001F and U+007F–U+009F.
bool is_control(char32_t c);

// True when the text holds a control character (see `is_control`).
bool has_control(std::string_view utf8);

// Replaces every occurrence of `from` (not empty) by `to`, left to right; replacements are
// not searched again.
void replace_all(std::string& s, std::string_view from, std::string_view to);

}  // namespace dustpail::text
