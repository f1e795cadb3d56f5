// Decoding of command arguments: one `Decode<T>` per argument type a command body may take.
// A body `Result<json::Json> f(App&, std::string path, bool on)` has its arguments decoded by
// `Decode<std::string>` and `Decode<bool>`, in its parameter order, from the keys its table row
// names. Adding an argument type is adding one specialisation here (or next to its record).
//
// A failure's text is the reason; the dispatcher wraps it into the "invalid args" sentence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/activity/card.h"
#include "core/clean/review.h"

namespace dustpail::app {

// The JSON argument types of the command table.
enum class ArgType : std::uint8_t {
  text,           // a JSON string
  boolean,        // true or false
  opt_boolean,    // a boolean, or absent or null
  opt_text,       // a string, or absent or null
  texts,          // an array of strings
  u16,            // an integer 0..65535
  u32,            // an integer 0..4294967295
  opt_i64,        // a signed 64-bit integer, or absent or null
  review_choice,  // "finish", "snooze", "clean" or "skip"
  card_layout,    // a share-card layout name
  library,        // a snippet library record
  any,            // any JSON value, taken unchanged
};

template <class T>
struct Decode;

template <>
struct Decode<std::string> {
  static constexpr ArgType type = ArgType::text;
  static Result<std::string> read(const json::Json& v) { return json::read_text(v); }
};

template <>
struct Decode<bool> {
  static constexpr ArgType type = ArgType::boolean;
  static Result<bool> read(const json::Json& v) { return json::read_flag(v); }
};

template <>
struct Decode<std::vector<std::string>> {
  static constexpr ArgType type = ArgType::texts;
  static Result<std::vector<std::string>> read(const json::Json& v) { return json::list_of(json::read_text)(v); }
};

template <>
struct Decode<std::uint16_t> {
  static constexpr ArgType type = ArgType::u16;
  static Result<std::uint16_t> read(const json::Json& v) { return json::read_integer<std::uint16_t>(v); }
};

template <>
struct Decode<std::uint32_t> {
  static constexpr ArgType type = ArgType::u32;
  static Result<std::uint32_t> read(const json::Json& v) { return json::read_integer<std::uint32_t>(v); }
};

template <>
struct Decode<review::Choice> {
  static constexpr ArgType type = ArgType::review_choice;
  static Result<review::Choice> read(const json::Json& v) { return review::read_choice(v); }
};

template <>
struct Decode<card::Layout> {
  static constexpr ArgType type = ArgType::card_layout;
  static Result<card::Layout> read(const json::Json& v) { return card::layout_from_json(v); }
};

template <>
struct Decode<json::Json> {
  static constexpr ArgType type = ArgType::any;
  static Result<json::Json> read(const json::Json& v) { return v; }
};


// Optional arguments: `read` takes a present, non-null value; absent and null both mean
// "not given" and never reach it.
template <>
struct Decode<std::optional<bool>> {
  static constexpr ArgType type = ArgType::opt_boolean;
  static Result<bool> read(const json::Json& v) { return json::read_flag(v); }
};

template <>
struct Decode<std::optional<std::string>> {
  static constexpr ArgType type = ArgType::opt_text;
  static Result<std::string> read(const json::Json& v) { return json::read_text(v); }
};

template <>
struct Decode<std::optional<std::int64_t>> {
  static constexpr ArgType type = ArgType::opt_i64;
  static Result<std::int64_t> read(const json::Json& v) { return json::read_integer<std::int64_t>(v); }
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

}  // namespace dustpail::app
