// The command dispatcher: the table of the interface's commands (name, JSON arguments in
// decoding order, sync or async, body) and the one operation that answers a request.
//
// Adding a command is writing its body, a function
//     Result<R> name(App& app, T1 arg1, T2 arg2 …);
// where R is json::Json, void (the answer is null) or a record with a `to_json` writer (or
// `Outcome<R>` for a body whose refusals carry a kind, app/state/refusal.h);
// and putting `body<name>` into its row of the table (commands/table.cpp). The argument types
// come from the body's parameters (commands/decode.h); the build checks them against the row.
//
// `dispatch` may be called from any thread; synchronous bodies run on the calling thread,
// asynchronous and ordered ones on the app's executor. Exactly one reply answers each handled
// request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/commands/decode.h"
#include "app/state/refusal.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace dustpail::app {

struct App;

// The arguments of a request: normally one JSON object; a raw byte payload is possible too.
struct Bytes {
  std::vector<std::uint8_t> data;
};
using Payload = std::variant<json::Json, Bytes>;

// The one reply of a request: the body's JSON result or its refusal. May be called on any
// thread; the host hands it to the thread its window lives on.
using Reply = std::function<void(Outcome<json::Json>)>;

// The reply as the page receives it: {"ok": true, "value"} or {"ok": false, "error", "kind"},
// with "kind" only for a refusal that has one. `id` comes first when given (cmdhost's lines).
json::Json reply_json(Outcome<json::Json> reply, const json::Json* id = nullptr);

struct Request {
  std::string window;  // the calling window's label, as the host knows it
  std::string cmd;
  Payload args;
  Reply reply;
};

// sync: run on the thread that delivers the request (the window's), so it must never wait;
// async: on the executor; ordered: on the executor, one at a time in the order they came (a
// change that may wait for a lock but must land in the order the page sent it).
enum class Mode : std::uint8_t { sync, async, ordered };

inline constexpr std::size_t kMaxArgs = 4;

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

struct Command;

// A body bound to the table: runs the decoding and the call.
struct Body {
  Outcome<json::Json> (*run)(App&, const Payload&, const Command&);
  std::array<ArgType, kMaxArgs> sig;
  std::size_t argc;
};

struct Command {
  std::string_view name;
  Mode mode;
  std::array<ArgSpec, kMaxArgs> args;
  std::size_t argc;
  const Body* body;  // null until the command's body is built: the name is then not found

  constexpr Command(std::string_view n, Mode m, std::initializer_list<ArgSpec> a, const Body* b = nullptr)
      : name(n), mode(m), args{}, argc(a.size()), body(b) {
    std::size_t i = 0;
    for (const auto& spec : a) args[i++] = spec;
  }
  std::span<const ArgSpec> arg_specs() const { return {args.data(), argc}; }
};

// ---- Texts ---------------------------------------------------------------------------------

std::string not_found(std::string_view cmd);
std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view reason);
std::string missing_key(std::string_view cmd, std::string_view key);
std::string bytes_payload(std::string_view cmd, std::string_view key);

// ---- Binding a body ------------------------------------------------------------------------

namespace detail {

template <class F>
struct body_traits;
template <class R, class... A>
struct body_traits<R (*)(App&, A...)> {
  using result = R;
  using args = std::tuple<A...>;
};

// Decodes the argument `key` of `cmd` as T. Stops (returns false) on the first failure and
// leaves its sentence in `error`.
template <class T>
bool decode_arg(const Payload& payload, std::string_view cmd, std::string_view key, std::optional<T>& out,
                std::string& error) {
  if (std::holds_alternative<Bytes>(payload)) {
    error = invalid_args(key, cmd, bytes_payload(cmd, key));
    return false;
  }
  const auto& object = std::get<json::Json>(payload);
  const json::Json* value = nullptr;
  if (object.is_object()) {
    if (auto it = object.find(key); it != object.end()) value = &*it;
  }
  if constexpr (is_optional_v<T>) {
    if (!value || value->is_null()) {
      out.emplace(std::nullopt);
      return true;
    }
  } else if (!value) {
    error = invalid_args(key, cmd, missing_key(cmd, key));
    return false;
  }
  auto decoded = Decode<T>::read(*value);
  if (!decoded) {
    error = invalid_args(key, cmd, decoded.error());
    return false;
  }
  out.emplace(std::move(*decoded));
  return true;
}

template <class R>
Outcome<json::Json> to_reply(R&& result) {
  using V = typename std::remove_cvref_t<R>::value_type;
  if (!result) return fail(Refusal(std::move(result.error())));
  if constexpr (std::is_void_v<V>) {
    return json::Json(nullptr);
  } else if constexpr (std::is_convertible_v<V, json::Json>) {
    return json::Json(std::move(*result));
  } else {
    return to_json(*result);  // a record with its writer
  }
}

template <auto F>
Outcome<json::Json> run_body(App& app, const Payload& payload, const Command& command) {
  using Args = typename body_traits<decltype(F)>::args;
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> Outcome<json::Json> {
    std::tuple<std::optional<std::remove_cvref_t<std::tuple_element_t<I, Args>>>...> decoded;
    std::string error;
    const bool ok = (decode_arg(payload, command.name, command.args[I].key, std::get<I>(decoded), error) && ...);
    if (!ok) return fail(std::move(error));
    return to_reply(F(app, std::move(*std::get<I>(decoded))...));
  }(std::make_index_sequence<std::tuple_size_v<Args>>{});
}

template <auto F>
consteval Body make_body() {
  using Args = typename body_traits<decltype(F)>::args;
  Body b{&run_body<F>, {}, std::tuple_size_v<Args>};
  static_assert(std::tuple_size_v<Args> <= kMaxArgs);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((b.sig[I] = Decode<std::remove_cvref_t<std::tuple_element_t<I, Args>>>::type), ...);
  }(std::make_index_sequence<std::tuple_size_v<Args>>{});
  return b;
}

}  // namespace detail

// The table's handle on a body function.
template <auto F>
inline constexpr Body body_of = detail::make_body<F>();
template <auto F>
inline constexpr const Body* body = &body_of<F>;

// True when every row with a body takes exactly the row's argument types, in order.
consteval bool bodies_match(std::span<const Command> table) {
  for (const auto& c : table) {
    if (!c.body) continue;
    if (c.body->argc != c.argc) return false;
    for (std::size_t i = 0; i < c.argc; ++i) {
      if (c.body->sig[i] != c.args[i].type) return false;
    }
  }
  return true;
}

// ---- The table and the dispatcher ----------------------------------------------------------

// The program's commands, sorted by name.
std::span<const Command> commands();

// The row of that exact name (byte for byte), or null.
const Command* find_command(std::span<const Command> table, std::string_view name);

// Answers the request from the table: false, with the request untouched and unanswered, when
// the name has no row with a body. A synchronous body runs and replies before this returns;
// an asynchronous or ordered one is moved onto the executor.
bool dispatch(App& app, std::span<const Command> table, Request& request);

// The whole road of a request from a window: the window's grants first ("not allowed by
// ACL"), then the framework's own commands, then the table ("not found").
void route(App& app, std::span<const Command> table, Request request);

}  // namespace dustpail::app
