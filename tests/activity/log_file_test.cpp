/*
 * Checks how a Claude Code or Codex session log on disk turns into one FileOut. Helpers build a
 * fixed calendar of UTC days and log lines stamped with times in it; the tests write such lines to
 * a temporary folder, pass the path to claude_file or codex_file, and compare the events, prompts,
 * replies, paths and day bits that come back. Smaller tests take single steps alone: placing a
 * time, numbering folders, finding a timestamp in raw text. The last one runs the built program.
 * Day numbers carry the meaning throughout: 53 to 59 are the week, 46 to 52 the week before.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/activity/log_file.h"
#include "core/base/json.h"
#include "core/base/time.h"
#include "tests/activity/fixture.h"
#include "tests/support/support.h"

namespace dustpail::aiweek {
namespace {

namespace t = dustpail::testing;

constexpr Millis kDay = 86'400'000;
constexpr Millis kMinute = 60'000;
// 2025-01-10T00:00:00Z: b0 of the test days, which are plain UTC days here.
constexpr Millis kB0 = 1'736'467'200'000;

// Entry j is the start of day j, so day j runs from b[j] up to but not including the next bound.
// Day 53 starts on 2025-03-04 and day 59 on 2025-03-10.
Bounds utc_bounds() {
  Bounds b{};
  for (std::size_t j = 0; j < b.size(); ++j) b[j] = kB0 + static_cast<Millis>(j) * kDay;
  return b;
}

// A context whose deadline is far away.
struct TestContext : Context {
  // An hour is far longer than these tests need, so a slow run doesn't turn a result partial by
  // chance. The deadline test overwrites the field.
  TestContext() {
    bounds = utc_bounds();
    deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
  }
};

// Day d of the test days at the given minute of the day.
Millis at(int d, int minute_of_day = 600) { return kB0 + d * kDay + minute_of_day * kMinute; }

// The expected events are compared with the numbers that went in here, so a time has to survive
// being written as text and read back to the same millisecond.
std::string ts(Millis ms) { return time::rfc3339(time::Timestamp{std::chrono::milliseconds{ms}}); }

std::string cc_user(Millis when, const std::string& cwd, const std::string& content, const std::string& extra = "") {
  return fixture::cc_user(ts(when), cwd, content, extra);
}

std::string cc_reply(Millis when, const std::string& cwd, const std::string& id, const std::string& model,
                     const std::string& content, std::uint64_t output) {
  // The other three counts stay at the Tokens defaults, so a reply reads as 3 input, 10 cache
  // creation and 20 cache read tokens.
  return fixture::cc_reply(ts(when), cwd, id, model, content, {.output = output});
}

std::string cc_system(Millis when, const std::string& cwd = "/w") { return fixture::cc_system(ts(when), cwd); }

std::string cx(const std::string& type, Millis when, const std::string& payload) {
  return fixture::cx(type, ts(when), payload);
}

using fixture::lines;

// place returns whether a time lies in the week, sets the bit of its day, and adds a time from the
// week before to prev. The cases sit on the edges: the millisecond before day 0 and the first one
// after day 59 leave no trace, 23:59 on day 52 still goes to prev, and midnight of day 53 opens
// the week.
TEST(LogFile, PlaceSetsDayBitsAndPreviousWeek) {
  const TestContext ctx;
  FileOut out = FileOut::fresh(App::ClaudeCode, "s");
  struct Case { Millis at; bool week; int bit; bool prev; };
  const Case cases[] = {
      {kB0 - 1, false, -1, false},         {kB0, false, 0, false},
      {at(10), false, 10, false},          {at(46, 0), false, 46, true},
      {at(52, 1439), false, 52, true},     {at(53, 0), true, 53, false},
      {at(59, 1439), true, 59, false},     {kB0 + 60 * kDay, false, -1, false},
  };
  for (const auto& c : cases) {
    const auto days = out.days;
    const auto prev = out.prev.size();
    EXPECT_EQ(out.place(ctx, c.at), c.week) << c.at;
    // One FileOut runs through the cases and its bits pile up, so masking out the old value leaves
    // what this case added. That needs a different day in each case: a second time on the same day
    // would add no bit.
    EXPECT_EQ(out.days & ~days, c.bit < 0 ? 0 : std::uint64_t{1} << c.bit) << c.at;
    EXPECT_EQ(out.prev.size(), prev + (c.prev ? 1 : 0)) << c.at;
  }
  EXPECT_EQ(day_of(ctx.bounds, at(53, 0) - 1), 52);
}

// Folders are numbered in order of first appearance, and the number is the position in cwds, so /a
// gets 0 again when it comes back. A missing and an empty folder both give kNoFolder and add no
// entry.
TEST(LogFile, FolderIndices) {
  FileOut out = FileOut::fresh(App::Codex, "s");
  EXPECT_EQ(out.cwd(std::nullopt), kNoFolder);
  EXPECT_EQ(out.cwd(std::string()), kNoFolder);
  EXPECT_EQ(out.cwd("/a"), 0u);
  EXPECT_EQ(out.cwd("/b"), 1u);
  EXPECT_EQ(out.cwd("/a"), 0u);
  EXPECT_EQ(out.cwds, (std::vector<std::string>{"/a", "/b"}));
}

// light_ts looks for the exact marker in the raw text instead of parsing JSON. prefer_last picks
// which end it tries first; if the time there doesn't read, the marker at the other end is the
// fallback.
TEST(LightTs, FirstAndLastMarkers) {
  const std::string good1 = R"("timestamp":"2025-03-10T09:00:00Z")";
  const std::string good2 = R"("timestamp":"2025-03-11T09:00:00.5+01:00")";
  const std::string bad = R"("timestamp":"yesterday")";
  const Millis t1 = *parse_ts("2025-03-10T09:00:00Z");
  // The same moment as good2: 09:00:00.5 at +01:00 is 08:00:00.500 in UTC, so both the offset and
  // the one-digit fraction have to count.
  const Millis t2 = *parse_ts("2025-03-11T08:00:00.500Z");
  struct Case { std::string line; bool prefer_last; std::optional<Millis> want; };
  const Case cases[] = {
      {"{" + good1 + "," + good2 + "}", true, t2},
      {"{" + good1 + "," + good2 + "}", false, t1},
      {"{" + good1 + "," + bad + "}", true, t1},    // the last doesn't read: the first
      {"{" + bad + "," + good2 + "}", false, t2},   // the first doesn't read: the last
      {"{" + bad + "," + bad + "}", true, std::nullopt},
      {"{" + good1 + "}", true, t1},
      {R"({"timestamp": "2025-03-10T09:00:00Z"})", true, std::nullopt},  // a space breaks the marker
      {R"({"timestamp":"2025-03-10T09:00:00Z)", true, std::nullopt},     // no closing quote
      {R"({"time":"2025-03-10T09:00:00Z"})", true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(light_ts(c.line, c.prefer_last), c.want) << c.line;
  // A marker far from the end of a long line, and one across the seams of the backward search.
  for (std::size_t tail : {0u, 4082u, 4083u, 4090u, 4096u, 10000u}) {
    // The last marker starts 49 + tail bytes before the end of the line: 41 for its member, 6 for
    // the start of x, 2 for the closing quote and brace. A tail of 4082 puts it 4131 bytes back.
    // Missing it would fall back to the first marker and give t1, so a loss shows.
    const std::string line = "{" + good1 + "," + good2 + ",\"x\":\"" + std::string(tail, 'y') + "\"}";
    EXPECT_EQ(light_ts(line, true), t2) << tail;
  }
  // A tenth of a millisecond before the epoch: cutting toward zero would give 0 here.
  EXPECT_EQ(parse_ts("1969-12-31T23:59:59.9999Z"), -1);  // rounded down
  EXPECT_FALSE(parse_ts("2025-03-10 09:00"));
}

// The marker with its opening value quote is 8 bytes long. With 1008 bytes of padding it starts at
// byte 1016 and ends at byte 1023, the last one inside the limit. One more byte of padding pushes
// its final quote out, and the line gives no event.
TEST(ClaudeFile, TypeMarkerWithinTheFirst1024Bytes) {
  t::TempDir dir;
  const TestContext ctx;
  // The marker starts at byte 6 + pad + 2 (counting from 0).
  auto line = [&](std::size_t pad) {
    return R"({"x":")" + std::string(pad, 'p') + R"(","type":"system","timestamp":")" + ts(at(55)) + "\"}";
  };
  const std::pair<std::size_t, std::size_t> cases[] = {{1008, 1}, {1009, 0}, {0, 1}};
  for (const auto& [pad, events] : cases) {
    t::write_file(dir / "s.jsonl", line(pad) + "\n");
    EXPECT_EQ(claude_file(dir / "s.jsonl", ctx).events.size(), events) << pad;
  }
}

// The lines are told apart by their minutes after d, so a wrong or absent entry points at its
// line. What a line gives is decided piece by piece: it can be an event without being a prompt,
// and it can give an edited path without giving a reply.
TEST(ClaudeFile, WhatEachLineGives) {
  t::TempDir dir;
  const TestContext ctx;
  const Millis d = at(55, 600);
  const std::string edit = R"([{"type":"tool_use","id":"t","name":"Edit","input":{"file_path":"/w/a.rs"}}])";
  const std::string write = R"([{"type":"tool_use","id":"t","name":"Write","input":{"file_path":"/w/b.rs"}}])";
  const std::string text = R"([{"type":"text","text":"done"}])";
  const std::string file = lines({
      cc_user(d, "/w", R"("fix the bug")"),                                              // prompt
      cc_reply(d + kMinute, "/w", "msg_1", "claude-sonnet-4-5", edit, 100),
      cc_reply(d + kMinute, "/w", "msg_1", "claude-sonnet-4-5", text, 110),
      cc_reply(d + kMinute, "/w", "msg_1", "claude-sonnet-4-5", text, 120),            // the last line's usage
      cc_reply(d + 2 * kMinute, "/w/sub", "msg_2", "<synthetic>", write, 5),           // edits only
      cc_user(d + 3 * kMinute, "/w", R"("hello")", R"("origin":{"kind":null},)"),      // not a prompt
      cc_user(d + 4 * kMinute, "/w", R"("hello")", R"("origin":{"kind":"human"},)"),   // prompt
      cc_user(d + 5 * kMinute, "/w", R"("hello")", R"("isMeta":true,)"),
      cc_user(d + 6 * kMinute, "/w", R"("hello")", R"("promptSource":"system",)"),
      cc_user(d + 7 * kMinute, "/w", R"([{"type":"tool_result","content":"ok"}])"),
      "",
      "\r",
      // Its JSON doesn't read: an event without a folder, no reply.
      R"({"type":"assistant","message":{"id":"msg_3","model":"claude-opus-4-1","usage":{"output_tokens":-1}},)"
      R"("cwd":"/w","timestamp":")" + ts(d + 8 * kMinute) + "\"}",
      // Its own time lies last week; the nested time found first from the end lies in this week.
      R"({"type":"system","timestamp":")" + ts(at(48)) + R"(","cwd":"/w","data":{"timestamp":")" +
          ts(d + 9 * kMinute) + "\"}}",
      // First type marker nested in the content: not read at all.
      R"({"message":{"role":"user","content":[{"type":"text","text":"hi"}]},"type":"user","timestamp":")" +
          ts(d + 10 * kMinute) + "\"}",
      // Invalid UTF-8: not read at all.
      "{\"type\":\"system\",\"x\":\"\xff\",\"timestamp\":\"" + ts(at(40)) + "\"}",
      cc_system(at(47)),                                                                  // last week
      cc_system(at(20)),                                                                  // 39 days back
      cc_system(kB0 - kDay),                                                              // too old
      cc_system(d + 11 * kMinute) + "\r\n",
  });
  t::write_file(dir / "sess-1.jsonl", file);
  const FileOut out = claude_file(dir / "sess-1.jsonl", ctx);
  EXPECT_EQ(out.session, "sess-1");
  EXPECT_EQ(out.app, App::ClaudeCode);
  // /w/sub comes from the synthetic reply alone, so a line that gives no reply still registers its
  // folder.
  EXPECT_EQ(out.cwds, (std::vector<std::string>{"/w", "/w/sub"}));
  // Minute 1 appears three times because events aren't merged. Minute 8 has kNoFolder although the
  // line names /w: the folder comes from the parsed line, and the parse fails on the count of -1.
  // Minute 10 is absent because its first type marker is nested.
  const std::vector<Moment> events = {
      {d, 0}, {d + kMinute, 0}, {d + kMinute, 0}, {d + kMinute, 0}, {d + 2 * kMinute, 1},
      {d + 3 * kMinute, 0}, {d + 4 * kMinute, 0}, {d + 5 * kMinute, 0}, {d + 6 * kMinute, 0},
      {d + 7 * kMinute, 0}, {d + 8 * kMinute, kNoFolder}, {d + 9 * kMinute, 0}, {d + 11 * kMinute, 0},
  };
  EXPECT_EQ(out.events, events);
  // Minute 3 drops out for an origin without a kind, 5 for isMeta, 6 for its system source and 7
  // for being a tool result. Minute 0 has no origin at all and still counts.
  EXPECT_EQ(out.prompts, (std::vector<Moment>{{d, 0}, {d + 4 * kMinute, 0}}));
  ASSERT_EQ(out.replies.size(), 1u);
  // Replies are kept by message id, so the three msg_1 lines make one entry with 120 output
  // tokens, not the sum of 330. msg_2 is left out for its synthetic model, msg_3 because its line
  // doesn't read.
  const Reply& reply = out.replies.at("msg_1");
  EXPECT_EQ(reply.model, "claude-sonnet-4-5");
  EXPECT_EQ(reply.usage, (CcUsage{3, 120, 10, 20}));
  EXPECT_EQ(out.edited, (std::set<std::string>{"/w/a.rs", "/w/b.rs"}));
  // The line whose own time is on day 48 isn't here, since it was placed by the nested time. Day
  // 20 is too far back for prev but still sets its bit below.
  EXPECT_EQ(out.prev, (std::vector<Millis>{at(47)}));
  // Bit 40 is absent because the line with invalid UTF-8 is dropped before it can be placed.
  EXPECT_EQ(out.days, (std::uint64_t{1} << 55) | (std::uint64_t{1} << 47) | (std::uint64_t{1} << 20));
}

// A log in a subagents folder takes the session name from the folder above that one, so its events
// count toward the session it belongs to. Its user lines aren't prompts, even with plain prose and
// isSidechain false as here; the path decides.
TEST(ClaudeFile, SubAgentLogsBelongToTheirSession) {
  t::TempDir dir;
  const TestContext ctx;
  const fs::path file = dir / "proj" / "sess-9" / "subagents" / "agent-a1.jsonl";
  t::write_file(file, lines({cc_user(at(56), "/w", R"("do the task")"), cc_system(at(56) + kMinute)}));
  const FileOut out = claude_file(file, ctx);
  EXPECT_EQ(out.session, "sess-9");
  EXPECT_EQ(out.events.size(), 2u);
  EXPECT_TRUE(out.prompts.empty());
}

TEST(ClaudeFile, LongLinesAndALastLineWithoutLineFeed) {
  t::TempDir dir;
  const TestContext ctx;
  const std::string big(300 * 1024, 'z');  // spans several reads and outgrows the line buffer
  const std::string file = cc_user(at(55), "/w", "\"" + big + "\"") + "\n" + cc_system(at(56), "/v");
  t::write_file(dir / "s.jsonl", file);
  const FileOut out = claude_file(dir / "s.jsonl", ctx);
  // The folder numbers 0 and 1 show that both lines were parsed whole, the long one as well as the
  // one that ends with the file.
  EXPECT_EQ(out.events, (std::vector<Moment>{{at(55), 0}, {at(56), 1}}));
  EXPECT_EQ(out.prompts, (std::vector<Moment>{{at(55), 0}}));
  // A missing file gives its name and nothing else.
  const FileOut none = claude_file(dir / "gone.jsonl", ctx);
  EXPECT_EQ(none.session, "gone");
  EXPECT_TRUE(none.events.empty());
  // A missing file isn't a lack of time, so partial stays false and the caller can tell the two
  // apart.
  EXPECT_FALSE(ctx.partial);
}

// The line as a JSON writer with spaces after its separators writes it (Python's default):
// ", " between members and ": " after keys, strings unchanged.
std::string spaced(const std::string& line) {
  // A colon or comma gets its space outside strings only: {"a":1,"b":"x,y"} becomes {"a": 1, "b":
  // "x,y"}.
  std::string out;
  bool in_string = false, escaped = false;
  for (const char c : line) {
    out += c;
    if (in_string) {
      // The character after a backslash is passed over, so an escaped quote doesn't end the string
      // and the second of two backslashes doesn't escape what follows it.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ':' || c == ',') {
      out += ' ';
    }
  }
  return out;
}

// Comparing field by field makes a failure name the field that differs. A new field of FileOut has
// to be added here to be compared.
void expect_same(const FileOut& spaced_out, const FileOut& compact) {
  EXPECT_EQ(spaced_out.cwds, compact.cwds);
  EXPECT_EQ(spaced_out.events, compact.events);
  EXPECT_EQ(spaced_out.prompts, compact.prompts);
  EXPECT_EQ(spaced_out.prev, compact.prev);
  EXPECT_EQ(spaced_out.replies, compact.replies);
  EXPECT_EQ(spaced_out.models, compact.models);
  EXPECT_EQ(spaced_out.edited, compact.edited);
  EXPECT_EQ(spaced_out.days, compact.days);
  EXPECT_EQ(spaced_out.output_tokens, compact.output_tokens);
  EXPECT_EQ(spaced_out.total_tokens, compact.total_tokens);
  EXPECT_EQ(spaced_out.session, compact.session);
}

// Lines written with spaces are valid JSON and give what their compact forms give.
TEST(AgentLogs, LinesWrittenWithSpacesCountLikeCompactOnes) {
  t::TempDir dir;
  const TestContext ctx;
  const Millis d = at(56, 600);
  const std::string edit = R"([{"type":"tool_use","id":"t","name":"Edit","input":{"file_path":"/w/a.rs"}}])";
  const std::vector<std::string> claude = {
      cc_user(d, "/w", R"("fix the bug")"),
      cc_reply(d + kMinute, "/w", "msg_1", "claude-sonnet-4-5", edit, 100),
      cc_system(at(49)),
      cc_user(d + 2 * kMinute, "/w/sub", R"("and the docs: see \"a, b\"")"),
  };
  const std::vector<std::string> codex = {
      cx("session_meta", at(50), R"({"id":"cx-1","cwd":"/w/blog"})"),
      cx("turn_context", d, R"({"cwd":"/w/blog","model":"gpt-5-codex"})"),
      cx("response_item", d + 1000, R"({"type":"message","role":"user","content":[{"type":"input_text","text":"fix typo"}]})"),
      cx("response_item", d + 2000, R"({"type":"message","role":"assistant","content":[]})"),
      cx("event_msg", d + 3000, R"({"type":"agent_reasoning"})"),
      cx("token_usage_record", d + 4000, R"({"usage":{"output_tokens":300,"total_tokens":5000}})"),
  };
  std::vector<std::string> claude_spaced, codex_spaced;
  for (const auto& l : claude) claude_spaced.push_back(spaced(l));
  for (const auto& l : codex) codex_spaced.push_back(spaced(l));
  // Each pair shares its file name because a Claude session is named after its file; with
  // different names the session check would fail.
  t::write_file(dir / "cc" / "s.jsonl", lines(claude));
  t::write_file(dir / "cc-spaced" / "s.jsonl", lines(claude_spaced));
  t::write_file(dir / "cx" / "r.jsonl", lines(codex));
  t::write_file(dir / "cx-spaced" / "r.jsonl", lines(codex_spaced));

  const FileOut cc = claude_file(dir / "cc" / "s.jsonl", ctx);
  // Rules out two empty results that merely agree with each other.
  ASSERT_EQ(cc.prompts.size(), 2u);
  ASSERT_EQ(cc.replies.size(), 1u);
  // light_ts finds nothing in a spaced line, as its own cases show, so equal results here mean
  // that the reader gets the time another way.
  expect_same(claude_file(dir / "cc-spaced" / "s.jsonl", ctx), cc);

  const FileOut cx_out = codex_file(dir / "cx" / "r.jsonl", ctx);
  ASSERT_EQ(cx_out.prompts.size(), 1u);
  ASSERT_EQ(cx_out.total_tokens, 5000u);
  expect_same(codex_file(dir / "cx-spaced" / "r.jsonl", ctx), cx_out);
}

// Codex names the folder and the model on lines of their own, and later lines take them over until
// they change. So the session_meta of last week gives this week's first events their folder, and
// the second turn_context changes the folder while the model stays.
TEST(CodexFile, WhatEachLineGives) {
  t::TempDir dir;
  const TestContext ctx;
  const Millis d = at(57, 840);
  const std::string file = lines({
      cx("session_meta", at(50), R"({"id":"cx-1","cwd":"/w/blog","originator":"codex_cli_rs"})"),  // last week
      cx("token_usage_record", at(50), R"({"usage":{"output_tokens":1000,"total_tokens":9000}})"),
      cx("response_item", d, R"({"type":"message","role":"assistant","content":[]})"),  // no model yet
      cx("turn_context", d + 1000, R"({"cwd":"/w/blog","model":"gpt-5-codex"})"),
      cx("response_item", d + 2000, R"({"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>x"}]})"),
      cx("response_item", d + 3000, R"({"type":"message","role":"user","content":[{"type":"input_text","text":"fix typo"}]})"),
      R"({"timestamp":")" + ts(d + 4000) + R"(","type":"event_msg","payload":{"type":"agent_reasoning",)",  // never parsed
      cx("response_item", d + 5000, R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"ok"}]})"),
      cx("response_item", d + 6000, R"({"type":"function_call","name":"shell"})"),
      cx("response_item", d + 7000, R"({"type":"message","role":"user","content":["bad"]})"),
      cx("token_usage_record", d + 8000, R"({"usage":{"output_tokens":300,"total_tokens":5000}})"),
      cx("token_usage_record", d + 9000, R"({"usage":{"output_tokens":-3}})"),
      cx("turn_context", d + 10000, R"({"cwd":"/w/other"})"),
      cx("response_item", d + 11000, R"({"type":"message","role":"assistant","content":[]})"),
      cx("compacted", d + 12000, R"({})"),
  });
  t::write_file(dir / "rollout-2025-03-10-abc.jsonl", file);
  const FileOut out = codex_file(dir / "rollout-2025-03-10-abc.jsonl", ctx);
  // The id from session_meta wins over the file name.
  EXPECT_EQ(out.session, "cx-1");
  EXPECT_EQ(out.app, App::Codex);
  EXPECT_EQ(out.cwds, (std::vector<std::string>{"/w/blog", "/w/other"}));
  // response_item and event_msg lines become events; turn_context, token_usage_record and
  // compacted lines don't, even with times in the week. The cut-off line at d + 4000 counts
  // because its type and time can be found without parsing it.
  const std::vector<Moment> events = {{d, 0},        {d + 2000, 0}, {d + 3000, 0}, {d + 4000, 0},
                                      {d + 5000, 0}, {d + 6000, 0}, {d + 7000, 0}, {d + 11000, 1}};
  EXPECT_EQ(out.events, events);
  // The text at d + 2000 starts with a machine prefix, and the content at d + 7000 is an array
  // holding a string, which doesn't read.
  EXPECT_EQ(out.prompts, (std::vector<Moment>{{d + 3000, 0}}));
  // Assistant messages are counted by the model in force, here those at d + 5000 and d + 11000.
  // The one at d comes before a model is known and isn't counted.
  EXPECT_EQ(out.models, (std::map<std::string, std::uint32_t>{{"gpt-5-codex", 2}}));
  // Tokens recorded last week aren't added, and the record with -3 doesn't read.
  EXPECT_EQ(out.output_tokens, 300u);
  EXPECT_EQ(out.total_tokens, 5000u);
  // Two lines carry this time, yet it is kept once.
  EXPECT_EQ(out.prev, (std::vector<Millis>{at(50)}));
  EXPECT_EQ(out.days, (std::uint64_t{1} << 57) | (std::uint64_t{1} << 50));
}

// With a parent_thread_id the child reports its parent's session, cx-1 instead of its own cx-2.
// With just a thread_source of subagent it keeps its own id. In both cases the user message is no
// prompt.
TEST(CodexFile, SubAgentSessionsPoolWithTheirParent) {
  t::TempDir dir;
  const TestContext ctx;
  const Millis d = at(58);
  t::write_file(dir / "child.jsonl",
                lines({cx("session_meta", d, R"({"id":"cx-2","parent_thread_id":"cx-1","cwd":"/w"})"),
                       cx("response_item", d + 1000, R"({"type":"message","role":"user","content":"do it"})")}));
  const FileOut out = codex_file(dir / "child.jsonl", ctx);
  EXPECT_EQ(out.session, "cx-1");
  EXPECT_EQ(out.events.size(), 1u);
  EXPECT_TRUE(out.prompts.empty());
  t::write_file(dir / "spawned.jsonl",
                lines({cx("session_meta", d, R"({"id":"cx-3","thread_source":"subagent"})"),
                       cx("response_item", d + 1000, R"({"type":"message","role":"user","content":"do it"})")}));
  const FileOut spawned = codex_file(dir / "spawned.jsonl", ctx);
  EXPECT_EQ(spawned.session, "cx-3");
  EXPECT_TRUE(spawned.prompts.empty());
}

TEST(Deadline, BeforeTheFileAndAtThe256thLine) {
  t::TempDir dir;
  std::vector<std::string> list;
  for (int i = 1; i <= 300; ++i) list.push_back(i == 10 ? "" : cc_system(at(55) + i * 1000));
  t::write_file(dir / "s.jsonl", lines(list));

  TestContext passed;
  passed.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const FileOut none = claude_file(dir / "s.jsonl", passed);
  // Not even the session is filled in, unlike for a missing file, which still gives its name.
  EXPECT_TRUE(none.session.empty());
  EXPECT_TRUE(none.events.empty());
  EXPECT_TRUE(passed.partial);
  EXPECT_TRUE(codex_file(dir / "s.jsonl", passed).session.empty());

  // The clock reads before the deadline when the file is opened and after it from then on.
  TestContext during;
  const auto start = std::chrono::steady_clock::now();
  during.deadline = start + std::chrono::seconds(10);
  int reads = 0;
  // The first read returns start and later ones a second past the deadline, so where the reader
  // stops doesn't depend on real time.
  during.clock = [&] { return reads++ == 0 ? start : start + std::chrono::seconds(11); };
  const FileOut part = claude_file(dir / "s.jsonl", during);
  EXPECT_TRUE(during.partial);
  EXPECT_EQ(part.session, "s");
  EXPECT_EQ(part.events.size(), 254u);  // lines 1 to 255, one of them empty
  EXPECT_EQ(part.events.back().at, at(55) + 255 * 1000);
  EXPECT_EQ(reads, 2);
}

TEST(FileDriver, PrintsTheFileResult) {
  t::TempDir dir;
  const Millis d = at(59);
  t::write_file(dir / "s.jsonl",
                lines({cc_user(d, "/w", R"("hi")"), cc_reply(d + kMinute, "/w", "m1", "claude-opus-4-1", "[]", 7)}));
  // Day 59 of the test days is their "today".
  const t::World w;
  auto env = w.child_env();
  // Makes the child's local days the plain UTC days of the other tests.
  env.emplace_back("TZ", "UTC");
  const auto r = t::run_command({DUSTPAIL_DPCORE, "ai-file", "claude", (dir / "s.jsonl").string(), "--now", ts(d)},
                                std::nullopt, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Arguments 0 to 2 are the prompt's time, the reply's time and the bit of day 59. The outer
  // output_tokens stays 0 because Claude's counts are kept in each reply's usage.
  const auto want = fmt::format(
      R"({{"session":"s","cwds":["/w"],"events":[[{0},0],[{1},0]],"prompts":[[{0},0]],"prev":[],)"
      R"("replies":{{"m1":{{"model":"claude-opus-4-1","usage":{{"input_tokens":3,"output_tokens":7,)"
      R"("cache_creation_input_tokens":10,"cache_read_input_tokens":20}}}}}},"models":{{}},"edited":[],)"
      R"("days":{2},"output_tokens":0,"total_tokens":0,"app":"Claude Code"}})",
      d, d + kMinute, std::uint64_t{1} << 59);
  // Parsing both sides keeps spacing out of the comparison.
  EXPECT_EQ(json::parse(r.out), json::parse(want));
  const auto bad =
      t::run_command({DUSTPAIL_DPCORE, "ai-file", "claude", (dir / "s.jsonl").string(), "--now", "soon"}, std::nullopt, env);
  // A time that doesn't read ends the run with an error instead of falling back to the current
  // time.
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("isn't a date and time"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace dustpail::aiweek
