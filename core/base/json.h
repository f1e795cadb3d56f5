// Strict JSON reading and our JSON writing habits.
//
// `parse` turns text into an ordered DOM and refuses what nlohmann's own parser lets through:
// a key given twice in one object, nesting 128 or more levels deep, a byte order mark, and
// anything but white space after the one value. Record readers then pull typed fields out of
// the DOM with `Fields`: exact integer types and ranges (no fractions, no exponents), exact
// strings, unknown keys ignored, missing required keys refused.
//
// Nothing here throws; every function is safe for concurrent use.
#pragma once

#include <concepts>
#include <exception>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/base/time.h"

namespace dustpail::json {

using Json = nlohmann::ordered_json;

// Arrays and objects may nest this many levels (the outermost counting as the first).
inline constexpr std::size_t kMaxDepth = 127;

enum class Duplicates {
  Refuse,    // a key given twice in one object fails the parse
  KeepLast,  // the later value replaces the earlier one (at the earlier one's place)
};

struct ParseOptions {
  Duplicates duplicates = Duplicates::Refuse;
  std::size_t max_depth = kMaxDepth;
  // Reads the first value and ignores whatever text follows it.
  bool ignore_trailing = false;
};

// Exactly one JSON value with optional white space (space, tab, line feed, carriage return)
// around it (or before it, with `ignore_trailing`). The error side is a short sentence naming
// the fault.
Result<Json> parse(std::string_view text, ParseOptions options = {});

// Streams one JSON text to a handler: no byte order mark, nothing but white space after the
// value (unless `ignore_trailing`), at most `max_depth` levels; duplicate keys are the
// handler's to judge (`parse` is built on it). The handler has these members, each returning false to refuse the text:
//
//   null()  boolean(bool)  start_object()  end_object()  start_array()  end_array()
//   string(std::string&)  key(std::string&)   the text, unescaped (a std::string_view
//                                             parameter takes it as well)
//   number_unsigned(std::uint64_t)   a whole number from 0 up
//   number_integer(std::int64_t)     a negative whole number
//   number_float(double)             any number with a fraction or an exponent, or a whole
//                                    number outside both ranges above
//
// The error side is a short sentence: the handler's `refusal()` text when it has one, else
// "The text isn't valid JSON." with the place of a syntax error, or the nesting limit.
template <class Handler>
Result<void> sax(std::string_view text, Handler& handler, std::size_t max_depth = kMaxDepth,
                 bool ignore_trailing = false);

// Compact text: no spaces, no line breaks. Control characters are written as \b \t \n \f \r
// or \u00xx with lower-case hex digits; "/" and characters from U+007F on are written as
// they are. Invalid UTF-8 inside a string is replaced, never thrown on.
std::string compact(const Json& value);

// The same with a two-space indent, one member or element a line, "[]" and "{}" for empty
// containers, and no line break after the last bracket.
std::string pretty(const Json& value);

// ---- Writing helpers ----------------------------------------------------------------------

// A moment as RFC 3339 text in UTC ("…Z", fraction of 3, 6 or 9 digits only when not zero).
Json time_value(time::Timestamp t);

// A path's bytes as their record text (`text::path_record`: nothing lost, also for bytes that
// aren't UTF-8); null for no path.
Json path_value(std::string_view bytes);
Json nullable_path(const std::optional<std::string>& bytes);

// The value, or null when there is none.
template <class T>
Json nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}
Json nullable(const std::optional<time::Timestamp>& value);

// Sets `key` only when the value is present (for keys that are left out when absent).
template <class T>
void put_if(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// ---- Value readers ------------------------------------------------------------------------
// Each takes one DOM value and gives the typed value or a short sentence.

Result<std::string> read_text(const Json& v);
// A path's bytes from their record text (`text::path_from_record`).
Result<std::string> read_path(const Json& v);
Result<bool> read_flag(const Json& v);
// RFC 3339 date and time with any offset, converted to UTC.
Result<time::Timestamp> read_time(const Json& v);

// A JSON integer (never a fraction or exponent) within the range of `Int`.
template <std::integral Int>
  requires(!std::same_as<Int, bool>)
Result<Int> read_integer(const Json& v) {
  using Limits = std::numeric_limits<Int>;
  if (v.is_number_unsigned()) {
    const auto n = v.get<Json::number_unsigned_t>();
    if (n <= static_cast<std::uint64_t>(Limits::max())) return static_cast<Int>(n);
  } else if (v.is_number_integer()) {
    const auto n = v.get<Json::number_integer_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(Limits::max())) {
      return static_cast<Int>(n);
    }
    if constexpr (Limits::is_signed) {
      if (n >= static_cast<std::int64_t>(Limits::min())) return static_cast<Int>(n);
    }
  }
  return fail(fmt::format("Expected a whole number from {} to {}.", Limits::min(), Limits::max()));
}

// A reader of arrays whose elements all pass `element`.
template <class Reader>
auto list_of(Reader element) {
  using T = typename std::invoke_result_t<Reader, const Json&>::value_type;
  return [element](const Json& v) -> Result<std::vector<T>> {
    if (!v.is_array()) return fail("Expected a list.");
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto item = element(v[i]);
      if (!item) return fail(fmt::format("Item {}: {}", i, item.error()));
      out.push_back(std::move(*item));
    }
    return out;
  };
}

// The text of an enumeration value: a string, or (when `unit_object` is set) an object with
// the text as its only key and null as the value.
Result<std::string> read_enum_text(const Json& v, bool unit_object);

// ---- Record fields ------------------------------------------------------------------------

// Pulls the fields of one record out of a JSON object. Keys never asked for are ignored. The
// first fault is kept and later calls give default values, so a reader fills its record
// field by field and checks `result()` once at the end:
//
//   json::Fields f(v, "Finding");
//   out.id = f.required("id", json::read_text);
//   out.path = f.optional("path", json::read_text);
//   if (auto r = f.result(); !r) return fail(r.error());
class Fields {
 public:
  Fields(const Json& value, std::string_view record);

  // A key that must be present with a value that `read` accepts (null fails unless `read`
  // accepts it).
  template <class Reader>
  auto required(std::string_view key, Reader read) -> typename std::invoke_result_t<Reader, const Json&>::value_type {
    using T = typename std::invoke_result_t<Reader, const Json&>::value_type;
    if (!ok()) return T{};
    const Json* v = find(key);
    if (!v) {
      note(key, "Missing.");
      return T{};
    }
    return take<T>(key, read(*v));
  }

  // A key that may be missing or null (both give nothing).
  template <class Reader>
  auto optional(std::string_view key, Reader read)
      -> std::optional<typename std::invoke_result_t<Reader, const Json&>::value_type> {
    using T = typename std::invoke_result_t<Reader, const Json&>::value_type;
    if (!ok()) return std::nullopt;
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return take<T>(key, read(*v));
  }

  // A key that may be missing (giving `fallback`); when present, `read` must accept it.
  template <class Reader, class T>
  T or_default(std::string_view key, Reader read, T fallback) {
    if (!ok()) return fallback;
    const Json* v = find(key);
    if (!v) return fallback;
    auto r = read(*v);
    if (!r) {
      note(key, r.error());
      return fallback;
    }
    return T(std::move(*r));
  }

  bool ok() const { return error_.empty(); }
  Result<void> result() const;

  // The member's value; null when the key is not there (or the value is no object).
  const Json* find(std::string_view key) const;

 private:
  template <class T, class R>
  T take(std::string_view key, R&& r) {
    if (!r) {
      note(key, r.error());
      return T{};
    }
    return std::move(*r);
  }
  void note(std::string_view key, std::string_view problem);

  const Json* object_ = nullptr;
  std::string record_;
  std::string error_;
};

// ---- Implementation of `sax` ----------------------------------------------------------------

namespace detail {

template <class Handler>
class SaxAdapter {
 public:
  using string_t = Json::string_t;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using binary_t = Json::binary_t;

  SaxAdapter(Handler& handler, std::size_t max_depth) : handler_(handler), max_depth_(max_depth) {}

  bool null() { return check(handler_.null()); }
  bool boolean(bool v) { return check(handler_.boolean(v)); }
  bool number_integer(number_integer_t v) {
    return check(v < 0 ? handler_.number_integer(v) : handler_.number_unsigned(static_cast<std::uint64_t>(v)));
  }
  bool number_unsigned(number_unsigned_t v) { return check(handler_.number_unsigned(v)); }
  bool number_float(number_float_t v, const string_t&) { return check(handler_.number_float(v)); }
  bool string(string_t& v) { return check(handler_.string(v)); }
  bool binary(binary_t&) { return refuse("Binary values aren't JSON."); }
  bool key(string_t& k) { return check(handler_.key(k)); }
  bool start_object(std::size_t) { return open() && check(handler_.start_object()); }
  bool start_array(std::size_t) { return open() && check(handler_.start_array()); }
  bool end_object() { --depth_; return check(handler_.end_object()); }
  bool end_array() { --depth_; return check(handler_.end_array()); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    if (error_.empty()) error_ = fmt::format("The text isn't valid JSON (at byte {}).", position);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool open() {
    if (++depth_ > max_depth_) return refuse(fmt::format("The text nests more than {} levels deep.", max_depth_));
    return true;
  }
  bool check(bool ok) {
    if (ok) return true;
    if constexpr (requires { handler_.refusal(); }) {
      if (!std::string_view(handler_.refusal()).empty()) return refuse(std::string(handler_.refusal()));
    }
    return refuse("The text isn't valid JSON.");
  }
  bool refuse(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  Handler& handler_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  std::string error_;
};

}  // namespace detail

template <class Handler>
Result<void> sax(std::string_view text, Handler& handler, std::size_t max_depth, bool ignore_trailing) {
  // nlohmann skips a leading byte order mark; JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("The text isn't valid JSON (at byte 0).");
  detail::SaxAdapter<Handler> adapter(handler, max_depth);
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &adapter, Json::input_format_t::json, /*strict=*/!ignore_trailing,
                         /*ignore_comments=*/false)) {
      return fail(adapter.error().empty() ? std::string("The text isn't valid JSON.") : adapter.error());
    }
  } catch (const std::exception&) {
    return fail("The text isn't valid JSON.");
  }
  return {};
}

}  // namespace dustpail::json
