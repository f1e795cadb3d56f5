/*
 * Checks, decodes, converts and parses text held as bytes, keeping no state between calls. What
 * counts as valid UTF-8 is decided by one decoder, sequence_at; next_scalar turns its answer into
 * a scalar, and trimming, word splitting and the control test build on that. Damaged bytes don't
 * make these steps fail: they read as U+FFFD. File names have two forms: path_text gives valid but
 * irreversible text, while path_record gives text that path_from_record turns back into the same
 * bytes. Functions that return views point into the caller's bytes, which must outlive the result.
 * Lowercasing beyond ASCII and character classes come from ICU.
 */
#include "core/base/text.h"

#include <limits>

#include <charconv>

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace dustpail::text {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes there are not
// one. `bad_len` receives the length of the maximal invalid subpart when 0 is returned.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad_len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad_len = 1;
  if (c < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of values below 0x80.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c == 0xE0) {
    // A second byte below A0 would be an overlong form of a value that fits two bytes.
    need = 2; lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    need = 2;
  } else if (c == 0xED) {
    // ED A0 and above would encode the surrogates U+D800 to U+DFFF, which are no scalar values.
    need = 2; hi = 0x9F;
  } else if (c == 0xF0) {
    // A second byte below 90 would be an overlong form of a value below U+10000.
    need = 3; lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 3;
  } else if (c == 0xF4) {
    // F4 8F BF BF is U+10FFFF, the last code point, so a higher second byte is out of range.
    need = 3; hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5 to FF: one bad byte, as bad_len already says.
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Cut off by the end of the text: the k bytes seen so far form one bad part, so E2 82 at the
    // end gives 2.
    if (i + k >= s.size()) { bad_len = k; return 0; }
    const unsigned char x = b(i + k);
    // The narrowed range holds for the second byte alone; later ones may be anything from 80 to
    // BF.
    const unsigned char l = (k == 1) ? lo : 0x80;
    const unsigned char h = (k == 1) ? hi : 0xBF;
    // The offending byte isn't counted, as it may start a character of its own: in E2 82 41 the
    // bad part is 2 bytes long and "A" is read next.
    if (x < l || x > h) { bad_len = k; return 0; }
  }
  return need + 1;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    // Fast path for ASCII runs.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) { ++i; continue; }
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0) {
      // One U+FFFD for each invalid part, not for each byte: E2 82 41 becomes U+FFFD and "A".
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Names that differ only in invalid bytes can give the same text, so the result can't be used to
// find the file again; path_record keeps the difference.
std::string path_text(const std::filesystem::path& path) { return lossy(std::string_view(path.native())); }

namespace {

// The private-use characters that stand for single bytes 0x80 to 0xFF in a path's record text:
// U+EF80 to U+EFFF, whose UTF-8 form is EE, then BE or BF, then a continuation byte.
constexpr char32_t kByteMarks = 0xEF00;

// The size test comes first, so a mark cut off by the end of the text is no mark and nothing past
// the end is read.
bool byte_mark_at(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xEE &&
         (static_cast<unsigned char>(s[i + 1]) & 0xFE) == 0xBE && (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80;
}

}  // namespace

// Valid UTF-8 passes unchanged except for characters that already look like marks. Those are
// marked byte by byte too, or path_from_record would take them for single bytes: EE BE 80 becomes
// U+EFEE, U+EFBE, U+EF80 and so comes back as the same three bytes.
std::string path_record(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0 || byte_mark_at(bytes, i)) {
      // One byte at a time: what follows an invalid byte may start a valid character.
      const std::size_t take = n == 0 ? 1 : n;
      // A byte taken here is 0x80 or above, since ASCII is always a valid sequence, so the sum
      // stays within U+EF80 to U+EFFF: FF becomes U+EFFF.
      for (std::size_t k = 0; k < take; ++k) append_utf8(out, kByteMarks + static_cast<unsigned char>(bytes[i + k]));
      i += take;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string path_from_record(std::string_view record) {
  std::string out;
  out.reserve(record.size());
  std::size_t i = 0;
  while (i < record.size()) {
    if (byte_mark_at(record, i)) {
      std::size_t at = i;
      // The difference is 0x80 to 0xFF, exactly the byte that was marked.
      out += static_cast<char>(next_scalar(record, at) - kByteMarks);
      i = at;
    } else {
      out += record[i++];
    }
  }
  return out;
}

// Works on bytes, not characters: a space becomes "%20" and "é" (C3 A9) becomes "%C3%A9". Letters,
// digits, "-", ".", "_", "~" and the bytes in `keep` stay as they are.
std::string percent_encode(std::string_view bytes, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    const bool stays = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || keep.find(ch) != std::string_view::npos;
    if (stays) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string_view clause(std::string_view sentence) {
  // Takes off one full stop at most, so a sentence can be continued.
  if (sentence.ends_with('.')) sentence.remove_suffix(1);
  return sentence;
}

// `pos` must be below s.size(), as the first byte is read unchecked. It moves on by at least one
// byte, so a loop over the text always ends.
char32_t next_scalar(std::string_view s, std::size_t& pos) {
  // Bytes that are not one whole sequence (also one cut off by the end of the text) read as
  // U+FFFD and advance past the invalid part alone, so nothing past the end is ever read.
  std::size_t bad = 0;
  const std::size_t n = sequence_at(s, pos, bad);
  if (n == 0) {
    pos += bad;
    return U'\uFFFD';
  }
  const auto c = static_cast<unsigned char>(s[pos]);
  auto cont = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + k]) & 0x3F); };
  char32_t v;
  // The lead byte gives the high bits and each continuation byte six more: E2 82 AC is 2 << 12, 2
  // << 6 and 2C, together U+20AC.
  if (n == 1) v = c;
  else if (n == 2) v = ((c & 0x1F) << 6) | cont(1);
  else if (n == 3) v = ((c & 0x0F) << 12) | (cont(1) << 6) | cont(2);
  else v = ((c & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
  pos += n;
  return v;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Counts the bytes that are not continuation bytes, which equals the number of scalars in valid
// UTF-8.
std::size_t scalar_count(std::string_view utf8) {
  std::size_t n = 0;
  for (const char ch : utf8) {
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string take_scalars(std::string_view utf8, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < utf8.size() && count < n) {
    // The first byte is taken whatever it is, so the loop advances even on a stray continuation
    // byte; the rest of its sequence follows, so a character is not cut in two.
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(utf8.substr(0, i));
}

std::string lower(std::string_view utf8) {
  bool ascii = true;
  for (const char ch : utf8) {
    if (static_cast<unsigned char>(ch) >= 0x80) { ascii = false; break; }
  }
  std::string out;
  if (ascii) {
    out.assign(utf8);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  // Invalid UTF-8 turns into U+FFFD here, and the length in bytes may change.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The root locale keeps the result the same for every user; under Turkish rules "I" would become
  // a dotless "ı".
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

bool is_alphanumeric(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  // The second test adds every kind of number, so "½" counts as well as "5".
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) != 0 || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    const char32_t c = next_scalar(s, next);
    if (!is_white_space(c)) break;
    i = next;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Steps back to the lead byte of the last character, since decoding works forwards only: a
    // no-break space (C2 A0) is tested from its C2.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t p = start;
    const char32_t c = next_scalar(s, p);
    // The scalar must end exactly here: stray continuation bytes are no white space.
    if (p != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string join_words(const std::vector<std::string_view>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

// A final line feed adds no empty line, but empty lines in between are kept: "a\r\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) stop = text.size();
    std::string_view line = text.substr(start, stop - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = stop + 1;
  }
  return out;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t i = 0, start = 0, bad = 0;
  bool in_word = false;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    bool space = false;
    if (c < 0x80) {
      // The ASCII characters is_white_space accepts, tested without a call to ICU.
      space = c == ' ' || (c >= '\t' && c <= '\r');
    } else if ((len = sequence_at(s, i, bad)) == 0) {
      // Invalid bytes count as part of a word and are kept as they are.
      len = bad;
    } else {
      std::size_t p = i;
      space = is_white_space(next_scalar(s, p));
    }
    if (space && in_word) parts.push_back(s.substr(start, i - start));
    // Both tests need in_word as the previous character left it, so it is updated after them.
    if (!space && !in_word) start = i;
    in_word = !space;
    i += len;
  }
  if (in_word) parts.push_back(s.substr(start));
  return parts;
}

// Only ASCII letters are folded; other bytes must match exactly. An empty prefix always matches.
bool starts_with_ci_ascii(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number too large, such as 18446744073709551616, gives nothing instead of a wrapped value.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  const auto v = parse_u64(s);
  // Checked before narrowing, so 4294967296 gives nothing, not 0.
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint16_t> parse_u16(std::string_view s) {
  const auto v = parse_u64(s);
  if (!v || *v > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  bool negative = false;
  if (s.starts_with('+') || s.starts_with('-')) {
    negative = s.front() == '-';
    // One sign is taken off, so "+-5" fails the digit test. std::from_chars accepts no "+", which
    // is why only a minus is put back.
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Parse with the sign so that the most negative value fits.
  const std::string signed_text = (negative ? "-" : "") + std::string(s);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return v;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Tabs and line breaks count as control characters. An invalid byte doesn't, as it reads as
// U+FFFD.
bool has_control(std::string_view utf8) {
  for (std::size_t pos = 0; pos < utf8.size();) {
    if (is_control(next_scalar(utf8, pos))) return true;
  }
  return false;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position, so the loop might never end.
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Skips what was just put in, so replacing "a" with "aa" ends.
    pos += to.size();
  }
}

// Empty text is false, which lets plain_number in state_leftovers.cpp look at the first character
// afterwards.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace dustpail::text
