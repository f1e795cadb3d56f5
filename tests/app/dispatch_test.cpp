// The dispatcher: the table of commands, argument decoding with its exact texts, unknown names,
// and when bodies run.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <system_error>
#include <thread>

#include "app/config.h"
#include "tests/app/rig.h"

namespace dustpail::app {
namespace {

using json::Json;
using testing::Replies;
using testing::Rig;
using testing::reply_text;

// Runs dispatch over a table of fake commands whose bodies raise g_calls and mostly echo their
// decoded arguments, so a test sees both what was decoded and whether the body ran. run sends one
// request through a Rig and turns the reply into text, which is compared with the rows of kCases.
// Other tests take the real table from commands() to check its names, modes and argument rows, and
// send unknown names through route. g_calls is shared by the tests and is not reset, so they
// compare it with a value read beforehand.
std::atomic<int> g_calls{0};

// Turns a decoded argument back into JSON. The overloads have to stand above echo:
// argument-dependent lookup for an optional or a Choice does not search this namespace, so echo
// finds only those declared before it.
template <class T>
Json shown(const T& v) {
  return Json(v);
}
// More specialised than the template above, so an optional chooses this one. An empty optional
// becomes null, which makes a missing key and an explicit null look alike in the reply.
template <class T>
Json shown(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}
// An exact non-template match wins over the templates, so a Choice is answered by its name, such
// as "snooze".
Json shown(review::Choice c) { return std::string(review::to_text(c)); }

// Each body counts its call and answers what it was given. Their own namespace keeps them apart
// from the real commands of the same names.
namespace fake {
// Serves the rows with a single argument. T has to be the C++ type that the row's ArgType decodes
// to, for example std::uint16_t for u16, or the assertion on bodies_match stops the build.
template <class T>
Result<Json> echo(App&, T v) {
  ++g_calls;
  return shown(v);
}
// The fixed answer shows that the body was reached, since there is no argument to echo.
Result<Json> none(App&) {
  ++g_calls;
  return Json("ran");
}
// Answers in parameter order, so swapped or lost arguments would show: names ["a"], worktrees
// false and no sleeping give [["a"],false,null].
Result<Json> clean_preview(App&, std::vector<std::string> names, bool worktrees, std::optional<bool> sleeping) {
  ++g_calls;
  return Json::array({names, worktrees, shown(sleeping)});
}
Result<Json> review_decide(App&, std::string path, review::Choice choice, std::optional<std::int64_t> days) {
  ++g_calls;
  return Json::array({path, shown(choice), shown(days)});
}
Result<Json> open_code(App&, std::string path, std::string file, std::uint32_t line, std::string with) {
  ++g_calls;
  return Json::array({path, file, line, with});
}
// Has no value to give; the reply is then expected to be null.
Result<void> nothing(App&) {
  ++g_calls;
  return {};
}
// A returned failure keeps its own sentence in the reply, unlike the exceptions below.
Result<Json> refuses(App&) {
  ++g_calls;
  return fail("That didn't work.");
}
// The text "boom" must not reach the reply; the general fault sentence is expected in its place.
Result<Json> throws(App&) {
  ++g_calls;
  throw std::runtime_error("boom");
}
// An int is no std::exception, so only a catch-all handler can turn it into the fault sentence.
Result<Json> throws_other(App&) {
  ++g_calls;
  throw 42;
}
}  // namespace fake

using enum ArgType;
using enum Mode;

// Rows stand in ascending order of name, the order that a test below demands of the real table;
// keep it when adding one. The last row has no body on purpose: dispatch treats its name as
// unknown. The four rows without the t_ prefix copy real commands and must keep the same keys and
// types.
constexpr Command kTable[] = {
    {"clean_preview", sync, {{"names", texts}, {"worktrees", boolean}, {"sleeping", opt_boolean}},
     body<fake::clean_preview>},
    {"open_code", sync, {{"path", text}, {"file", text}, {"line", u32}, {"with", text}}, body<fake::open_code>},
    {"open_port", sync, {{"port", u16}}, body<fake::echo<std::uint16_t>>},
    {"review_decide", sync, {{"path", text}, {"choice", review_choice}, {"snoozeDays", opt_i64}},
     body<fake::review_decide>},
    {"t_any", sync, {{"v", any}}, body<fake::echo<Json>>},
    {"t_bool", sync, {{"v", boolean}}, body<fake::echo<bool>>},
    {"t_choice", sync, {{"v", review_choice}}, body<fake::echo<review::Choice>>},
    {"t_none", sync, {}, body<fake::none>},
    {"t_nothing", sync, {}, body<fake::nothing>},
    {"t_opt_bool", sync, {{"v", opt_boolean}}, body<fake::echo<std::optional<bool>>>},
    {"t_opt_i64", sync, {{"v", opt_i64}}, body<fake::echo<std::optional<std::int64_t>>>},
    {"t_opt_text", sync, {{"v", opt_text}}, body<fake::echo<std::optional<std::string>>>},
    {"t_refuses", sync, {}, body<fake::refuses>},
    {"t_text", sync, {{"v", text}}, body<fake::echo<std::string>>},
    {"t_texts", sync, {{"v", texts}}, body<fake::echo<std::vector<std::string>>>},
    {"t_throws", sync, {}, body<fake::throws>},
    {"t_throws_other", sync, {}, body<fake::throws_other>},
    {"t_u16", sync, {{"v", u16}}, body<fake::echo<std::uint16_t>>},
    {"t_u32", sync, {{"v", u32}}, body<fake::echo<std::uint32_t>>},
    {"t_unbuilt", sync, {{"v", text}}},
};
// A row whose types or number of arguments disagree with its body stops the build here. A row
// without a body passes.
static_assert(bodies_match(kTable));

// A body whose parameters differ from its row is caught when the table is built.
constexpr Command kWrongType[] = {{"x", sync, {{"v", text}}, body<fake::echo<bool>>}};
// The first argument's type agrees here and only the number is wrong, so comparing types alone
// would not catch it.
constexpr Command kWrongCount[] = {{"x", sync, {{"v", text}, {"w", text}}, body<fake::echo<std::string>>}};
// Without these two, a bodies_match that accepted everything would go unnoticed.
static_assert(!bodies_match(kWrongType));
static_assert(!bodies_match(kWrongCount));

// A promise gives out its future only once, so blocking can serve a single request in the whole
// process.
std::promise<void> g_gate;
std::atomic<bool> g_other_thread{false};
std::thread::id g_caller;
// Stays in wait until the test sets g_gate. It stores g_other_thread before returning, so the
// value is there once the reply has arrived.
Result<Json> blocking(App&) {
  g_gate.get_future().wait();
  g_other_thread = std::this_thread::get_id() != g_caller;
  return Json("late");
}
constexpr Command kAsync[] = {{"slow", Mode::async, {}, body<blocking>}};

// Only for names that dispatch finds in kTable. It gives back compact JSON, or "error: " and the
// message. The ASSERT macros need a function returning void, so at(0) guards the empty case
// instead: with no reply it throws rather than reading past the end.
std::string run(Rig& rig, const std::string& cmd, const Payload& args) {
  Replies replies;
  Request r{"main", cmd, args, replies.reply()};
  EXPECT_TRUE(dispatch(rig.app, kTable, r)) << cmd;
  const auto got = replies.wait(1);
  EXPECT_EQ(got.size(), 1u);
  return reply_text(got.at(0));
}

// body_runs is kept apart from want because an error has two sources: refused arguments never
// reach the body, while t_refuses and the throwing commands fail after it has started.
struct Case {
  const char* cmd;
  const char* args;
  const char* want;  // compact JSON, or "error: …"
  bool body_runs;
};

// Whole numbers are judged by how they are written: 1.0 and 1e3 are refused although their values
// are whole. 65535 and 9223372036854775807 are the last values accepted, and one more fails. A
// payload that is a list or a bare text counts as lacking the key. A misspelt required key is an
// error, but a misspelt optional one passes unnoticed: "snoozedays":7 gives null, not 7. List
// items are counted from 0, so ["a",2] fails at item 1.
constexpr Case kCases[] = {
    {"t_text", R"({"v":"a"})", R"("a")", true},
    {"t_text", R"({})", "error: invalid args `v` for command `t_text`: command t_text missing required key v", false},
    {"t_text", R"({"v":null})", "error: invalid args `v` for command `t_text`: Expected a text.", false},
    {"t_text", R"({"v":1})", "error: invalid args `v` for command `t_text`: Expected a text.", false},
    {"t_text", R"([])", "error: invalid args `v` for command `t_text`: command t_text missing required key v", false},
    {"t_text", R"("v")", "error: invalid args `v` for command `t_text`: command t_text missing required key v", false},
    {"t_text", R"({"V":"a"})", "error: invalid args `v` for command `t_text`: command t_text missing required key v",
     false},
    {"t_bool", R"({"v":false})", "false", true},
    {"t_bool", R"({"v":"true"})", "error: invalid args `v` for command `t_bool`: Expected true or false.", false},
    {"t_bool", R"({"v":0})", "error: invalid args `v` for command `t_bool`: Expected true or false.", false},
    {"t_opt_bool", R"({})", "null", true},
    {"t_opt_bool", R"({"v":null})", "null", true},
    {"t_opt_bool", R"({"v":true})", "true", true},
    {"t_opt_bool", R"({"v":1})", "error: invalid args `v` for command `t_opt_bool`: Expected true or false.", false},
    {"t_opt_text", R"({})", "null", true},
    {"t_opt_text", R"({"v":null})", "null", true},
    {"t_opt_text", R"({"v":""})", R"("")", true},
    {"t_opt_text", R"({"v":false})", "error: invalid args `v` for command `t_opt_text`: Expected a text.", false},
    {"t_texts", R"({"v":[]})", "[]", true},
    {"t_texts", R"({"v":["a","b"]})", R"(["a","b"])", true},
    {"t_texts", R"({"v":"a"})", "error: invalid args `v` for command `t_texts`: Expected a list.", false},
    {"t_texts", R"({"v":["a",2]})", "error: invalid args `v` for command `t_texts`: Item 1: Expected a text.", false},
    {"t_texts", R"({"v":null})", "error: invalid args `v` for command `t_texts`: Expected a list.", false},
    {"t_u16", R"({"v":0})", "0", true},
    {"t_u16", R"({"v":65535})", "65535", true},
    {"t_u16", R"({"v":65536})", "error: invalid args `v` for command `t_u16`: Expected a whole number from 0 to 65535.",
     false},
    {"t_u16", R"({"v":-1})", "error: invalid args `v` for command `t_u16`: Expected a whole number from 0 to 65535.",
     false},
    {"t_u16", R"({"v":1.0})", "error: invalid args `v` for command `t_u16`: Expected a whole number from 0 to 65535.",
     false},
    {"t_u16", R"({"v":"80"})", "error: invalid args `v` for command `t_u16`: Expected a whole number from 0 to 65535.",
     false},
    {"t_u32", R"({"v":4294967295})", "4294967295", true},
    {"t_u32", R"({"v":4294967296})",
     "error: invalid args `v` for command `t_u32`: Expected a whole number from 0 to 4294967295.", false},
    {"t_opt_i64", R"({})", "null", true},
    {"t_opt_i64", R"({"v":null})", "null", true},
    {"t_opt_i64", R"({"v":-5})", "-5", true},
    {"t_opt_i64", R"({"v":9223372036854775807})", "9223372036854775807", true},
    {"t_opt_i64", R"({"v":9223372036854775808})",
     "error: invalid args `v` for command `t_opt_i64`: Expected a whole number from -9223372036854775808 to "
     "9223372036854775807.",
     false},
    {"t_opt_i64", R"({"v":2.5})",
     "error: invalid args `v` for command `t_opt_i64`: Expected a whole number from -9223372036854775808 to "
     "9223372036854775807.",
     false},
    {"t_opt_i64", R"({"v":1e3})",
     "error: invalid args `v` for command `t_opt_i64`: Expected a whole number from -9223372036854775808 to "
     "9223372036854775807.",
     false},
    {"t_choice", R"({"v":"snooze"})", R"("snooze")", true},
    {"t_choice", R"({"v":"Snooze"})", "error: invalid args `v` for command `t_choice`: Unknown choice.", false},
    {"t_choice", R"({"v":3})", "error: invalid args `v` for command `t_choice`: Expected a name.", false},
    {"t_any", R"({"v":null})", "null", true},
    {"t_any", R"({"v":{"b":[1,"x"],"a":true}})", R"({"b":[1,"x"],"a":true})", true},
    {"t_any", R"({})", "error: invalid args `v` for command `t_any`: command t_any missing required key v", false},
    {"t_none", R"({"anything":1})", R"("ran")", true},
    {"t_none", R"(null)", R"("ran")", true},
    {"t_nothing", R"({})", "null", true},
    {"t_refuses", R"({})", "error: That didn't work.", true},
    {"t_throws", R"({})", "error: Something went wrong. Nothing more was changed.", true},
    {"t_throws_other", R"({})", "error: Something went wrong. Nothing more was changed.", true},
    // The Part's own cases.
    {"clean_preview", R"({"names":["a"]})",
     "error: invalid args `worktrees` for command `clean_preview`: command clean_preview missing required key worktrees",
     false},
    {"clean_preview", R"({"names":["a"],"worktrees":false})", R"([["a"],false,null])", true},
    {"clean_preview", R"({"names":1})", "error: invalid args `names` for command `clean_preview`: Expected a list.",
     false},
    {"review_decide", R"({"path":"/p","choice":"snooze"})", R"(["/p","snooze",null])", true},
    {"review_decide", R"({"path":"/p","choice":"snooze","snoozeDays":null})", R"(["/p","snooze",null])", true},
    {"review_decide", R"({"path":"/p","choice":"snooze","snoozeDays":7})", R"(["/p","snooze",7])", true},
    {"review_decide", R"({"path":"/p","choice":"snooze","snoozeDays":2.5})",
     "error: invalid args `snoozeDays` for command `review_decide`: Expected a whole number from -9223372036854775808 "
     "to 9223372036854775807.",
     false},
    {"review_decide", R"({"path":"/p","choice":"snooze","snoozedays":7})", R"(["/p","snooze",null])", true},
    {"open_port", R"({"port":70000})",
     "error: invalid args `port` for command `open_port`: Expected a whole number from 0 to 65535.", false},
    {"open_port", R"({"port":-1})",
     "error: invalid args `port` for command `open_port`: Expected a whole number from 0 to 65535.", false},
    {"open_code", R"({"names":"/p","file":"a.ts","line":3,"with":"code"})",
     "error: invalid args `path` for command `open_code`: command open_code missing required key path", false},
    {"open_code", R"({"path":"/p","file":"a.ts","line":3,"with":"code"})", R"(["/p","a.ts",3,"code"])", true},
};

TEST(Dispatch, DecodesArgumentsInTableOrderWithTheExactTexts) {
  Rig rig;
  for (const auto& c : kCases) {
    const int before = g_calls;
    auto args = json::parse(c.args);
    // A row whose own JSON is malformed ends the test here, before args is dereferenced.
    ASSERT_TRUE(args) << c.args;
    EXPECT_EQ(run(rig, c.cmd, *args), c.want) << c.cmd << " " << c.args;
    // The bodies raise g_calls before they answer or throw, and run has waited for the reply, so
    // the difference is settled by now.
    EXPECT_EQ(g_calls - before, c.body_runs ? 1 : 0) << c.cmd << " " << c.args;
  }
}

TEST(Dispatch, ABytesPayloadFailsTheFirstKeyedArgument) {
  Rig rig;
  const Payload bytes = Bytes{{1, 2, 3}};
  const int before = g_calls;
  EXPECT_EQ(run(rig, "t_text", bytes),
            "error: invalid args `v` for command `t_text`: command t_text expected a value for key v but the IPC call "
            "used a bytes payload");
  // An optional argument fails here as well, although an empty object would have given null: a
  // bytes payload is not the same as an absent key.
  EXPECT_EQ(run(rig, "t_opt_bool", bytes),
            "error: invalid args `v` for command `t_opt_bool`: command t_opt_bool expected a value for key v but the "
            "IPC call used a bytes payload");
  EXPECT_EQ(g_calls - before, 0);
  // A command without JSON arguments does not look at the payload.
  EXPECT_EQ(run(rig, "t_none", bytes), R"("ran")");
}

// For a name it cannot match, dispatch returns false and sends nothing, leaving the answer to its
// caller. The names differ from t_none by case, a space, a missing letter or a newline, so neither
// trimming nor prefix matching would pass.
TEST(Dispatch, NamesMatchWholeAndByteForByte) {
  Rig rig;
  for (const std::string name : {"T_NONE", "t_none ", " t_none", "", "t_non", "t_none\n", "t_unbuilt"}) {
    Replies replies;
    Request r{"main", name, Json::object(), replies.reply()};
    const int before = g_calls;
    EXPECT_FALSE(dispatch(rig.app, kTable, r)) << "[" << name << "]";
    EXPECT_EQ(replies.count(), 0u);
    EXPECT_EQ(g_calls, before);
  }
}

TEST(Dispatch, UnknownNamesOnTheRealRoad) {
  Rig rig;
  struct {
    const char* cmd;
    const char* want;
  } cases[] = {
      {"APP_INFO", "error: Command APP_INFO not allowed by ACL"},
      {"app_info ", "error: Command app_info  not allowed by ACL"},
      {"", "error: Command  not allowed by ACL"},
  };
  for (const auto& c : cases) {
    Replies replies;
    // Unlike dispatch, route answers an unknown name itself, in the wording of a permission
    // refusal. The name is put in unchanged, so "app_info " leaves two spaces before "not".
    route(rig.app, commands(), Request{"main", c.cmd, Json::object(), replies.reply()});
    const auto got = replies.wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(reply_text(got[0]), c.want);
  }
}

TEST(Dispatch, TheTableHoldsTheEightyNineCommands) {
  const auto table = commands();
  EXPECT_EQ(table.size(), 89u);
  // The comparison is strict, so it rules out duplicate names as well as a wrong order.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name, table[i].name);
  std::set<std::string_view> sync_names;
  std::set<std::string_view> ordered_names;
  for (const auto& c : table) {
    if (c.mode == Mode::sync) sync_names.insert(c.name);
    if (c.mode == Mode::ordered) ordered_names.insert(c.name);
    for (const auto& a : c.arg_specs()) {
      // Keys consist of lower-case letters, with these two exceptions; another camel-case key has
      // to be added here.
      const bool camel = a.key == "snoozeDays" || a.key == "hideNames";
      EXPECT_TRUE(camel || a.key.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos)
          << c.name << " " << a.key;
    }
  }
  // Whole sets are compared, so moving a command into or out of a mode has to be repeated here. A
  // new command in neither set shows only in the count above.
  EXPECT_EQ(sync_names, (std::set<std::string_view>{"app_info", "open_room", "caches_run", "clean_run", "undo_run",
                                                    "picker_close", "picker_prefix", "update_pending"}));
  // A change of the settings may wait for its lock, so it leaves the window's thread, but every
  // one keeps its order.
  EXPECT_EQ(ordered_names, (std::set<std::string_view>{"expansion_set", "settings_reset", "settings_save"}));
  // The test table's copies of real rows decode what the real rows decode.
  for (const auto* name : {"clean_preview", "open_code", "open_port", "review_decide"}) {
    // If a real row changed its keys or types, the cases run on the copies would no longer say
    // anything about it.
    const Command* real = find_command(table, name);
    const Command* mine = find_command(kTable, name);
    ASSERT_TRUE(real && mine);
    // Must stop the test on a mismatch, because the loop reads both argument lists up to the real
    // row's count.
    ASSERT_EQ(real->argc, mine->argc) << name;
    for (std::size_t i = 0; i < real->argc; ++i) {
      EXPECT_EQ(real->args[i].key, mine->args[i].key) << name;
      EXPECT_EQ(real->args[i].type, mine->args[i].type) << name;
    }
  }
}

TEST(Dispatch, SyncBodiesAnswerBeforeDispatchReturnsAsyncOnesOnAnotherThread) {
  Rig rig;
  Replies sync_replies;
  Request s{"main", "app_info", Json::object(), sync_replies.reply()};
  ASSERT_TRUE(dispatch(rig.app, commands(), s));
  // Uses count, not wait: the reply has to be there the moment dispatch returns.
  EXPECT_EQ(sync_replies.count(), 1u);

  // Set before dispatch, so that the body on its own thread compares with a finished value.
  g_caller = std::this_thread::get_id();
  Replies replies;
  Request a{"main", "slow", Json::object(), replies.reply()};
  ASSERT_TRUE(dispatch(rig.app, kAsync, a));
  // The body is still waiting: dispatch did not wait for it.
  EXPECT_EQ(replies.count(), 0u);
  // Opened only after the check above. Until then the body cannot answer, so a count of 0 does not
  // depend on timing.
  g_gate.set_value();
  const auto got = replies.wait(1);
  EXPECT_EQ(reply_text(got.at(0)), R"("late")");
  EXPECT_TRUE(g_other_thread);
  // Gives a wrong second reply the time to arrive before the count is checked again.
  rig.executor.wait_idle();
  EXPECT_EQ(replies.count(), 1u);
}

// The system gives no thread for an asynchronous body: the request still gets its one answer,
// the body never runs, and an asynchronous body throwing anything gets the fault sentence.
TEST(Dispatch, NoThreadForAnAsyncBodyAnswersTheFaultSentence) {
  Rig rig;
  // Stands in for starting a thread and fails as std::thread does when the system has none to
  // give. The function handed to it is dropped unrun.
  Executor no_threads(std::chrono::seconds(30), [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  // Shares the rig's environment, state and services, and replaces the executor alone.
  App app{rig.env, rig.state, rig.app.services, no_threads};
  constexpr Command kAsyncCounted[] = {{"t_async", Mode::async, {}, body<fake::none>},
                                       {"t_async_throws", Mode::async, {}, body<fake::throws_other>}};
  const int before = g_calls;
  Replies replies;
  Request r{"main", "t_async", Json::object(), replies.reply()};
  ASSERT_TRUE(dispatch(app, kAsyncCounted, r));
  // Counted without waiting, so the fault sentence has to be sent before dispatch returns.
  ASSERT_EQ(replies.count(), 1u);
  EXPECT_EQ(reply_text(replies.wait(1).at(0)), "error: Something went wrong. Nothing more was changed.");
  EXPECT_EQ(g_calls, before);
  // The failed start must not stay counted as a thread.
  EXPECT_EQ(no_threads.threads(), 0u);

  Replies thrown;
  Request t{"main", "t_async_throws", Json::object(), thrown.reply()};
  // Goes to rig.app, whose executor can start threads, so this time the body does run. An
  // exception leaving a thread's function would end the process, so it has to be caught there.
  ASSERT_TRUE(dispatch(rig.app, kAsyncCounted, t));
  EXPECT_EQ(reply_text(thrown.wait(1).at(0)), "error: Something went wrong. Nothing more was changed.");
  rig.executor.wait_idle();
  EXPECT_EQ(thrown.count(), 1u);
}

}  // namespace
}  // namespace dustpail::app
