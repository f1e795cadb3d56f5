/*
 * Checks how one log line is judged and read. is_human_text decides whether prose was typed by a
 * person, and the content reader applies it to a message and gathers the paths of edited files on
 * the way. Each line goes through two readers, the strict read_cc_line or read_cx_line and the
 * reusable LineReader, which have to accept the same lines, turn down the same lines and give
 * equal results. A change to one reader's rules therefore needs the same change in the other.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/activity/log_lines.h"

namespace dustpail::aiweek {
namespace {

// Text that starts with one of these prefixes was put there by the agent or its tools, so it isn't
// a person's. The match is on the start of the text after leading white space, not on a whole tag,
// so anything may follow.
TEST(HumanText, MachinePrefixes) {
  const char* prefixes[] = {
      "<command-",         "<local-command",       "Caveat:",      "<task-notification",
      "<system-reminder",  "<bash-input",          "<bash-stdout", "<bash-stderr",
      "<scheduled-task",   "<artifact-",           "<create-pr",   "<user-prompt-submit-hook",
      "[Request interrupted", "This session is being continued", "<environment_context",
      "<user_instructions", "<turn_aborted",       "<image",       "</image",
  };
  for (const std::string p : prefixes) {
    EXPECT_FALSE(is_human_text(p)) << p;                         // the prefix alone
    EXPECT_FALSE(is_human_text(" \n\t" + p + " more")) << p;    // after white space, with more
    // This holds because no shortened prefix starts with another one of the list. A new entry such
    // as "<bash" would break it for the three longer ones.
    EXPECT_TRUE(is_human_text(p.substr(0, p.size() - 1))) << p;  // one byte short never matches
    EXPECT_TRUE(is_human_text("x" + p)) << p;                    // only at the start
  }
}

// Text that is empty or nothing but white space is nobody's. Case matters in a prefix, so
// "caveat:" in lower case passes as human.
TEST(HumanText, WhiteSpaceAndCase) {
  EXPECT_FALSE(is_human_text("   Caveat: the messages below"));
  EXPECT_TRUE(is_human_text("   caveat: the messages below"));
  EXPECT_FALSE(is_human_text(""));
  EXPECT_FALSE(is_human_text("  \n \r\n "));
  // White space is judged by Unicode character, not by byte: the two bytes C2 A0 are one character
  // and E2 80 83 another. E2 80 8B differs from the latter in its last byte but has no white space
  // property, so it hides the prefix after it.
  EXPECT_FALSE(is_human_text("\xC2\xA0\xE2\x80\x83"));               // NBSP and EM SPACE are white space
  EXPECT_FALSE(is_human_text("\xE2\x80\x83<system-reminder>x"));
  EXPECT_TRUE(is_human_text("\xE2\x80\x8B<system-reminder>"));       // a zero-width space is not
  EXPECT_TRUE(is_human_text("fix the bug"));
}

// A Claude Code user line carrying the given message content.
std::string cc_content(const std::string& content) {
  // The content goes in unescaped, so it has to be JSON already, quotes included for a string.
  return R"({"type":"user","message":{"role":"user","content":)" + content + "}}";
}

// edited keeps the order of the blocks and repeats a path that is written twice, as /p/b.rs is in
// the table.
struct ContentCase {
  const char* content;
  bool human;
  std::vector<std::string> edited;
};

// A tool_result makes the whole message nobody's, even beside typed text, while an image makes it
// human even beside a system reminder. A path needs a tool_use block with a known tool name in
// exact case. A string in notebook_path wins over file_path, a later file_path replaces an earlier
// one, and a value of another type is passed over without failing the line. The order of type,
// name and input within a block doesn't matter.
TEST(ContentReader, Table) {
  const ContentCase cases[] = {
      // Strings.
      {R"("   Caveat: the messages below")", false, {}},
      {R"("fix the login page")", true, {}},
      {R"("")", false, {}},
      // Other scalars and objects: nobody's, no paths.
      {"17", false, {}},
      {"true", false, {}},
      {"null", false, {}},
      {R"({"text":"hello","type":"text"})", false, {}},
      // Arrays of blocks.
      {R"([{"type":"text","text":"please help"},{"type":"tool_result","content":"ok"}])", false, {}},
      {R"([{"type":"image","source":{"type":"base64","data":"AAAA"}}])", true, {}},
      {R"([{"type":"text","text":"<system-reminder>x</system-reminder>"},{"type":"image"}])", true, {}},
      {R"([{"type":"input_text","text":"hello codex"}])", true, {}},
      {R"([{"type":"input_image","image_url":"data:"}])", true, {}},
      {R"([{"type":"text","text":"<command-name>/clear</command-name>"}])", false, {}},
      {R"([{"text":"typed first, typed type later","type":"text"}])", true, {}},
      {R"([{"type":"output_text","text":"a reply"}])", false, {}},
      {"[]", false, {}},
      // Prose that isn't a string is skipped and counts as nobody's.
      {R"([{"type":"text","text":["not","a","string"]}])", false, {}},
      {R"([{"type":"text","text":{"a":1}}])", false, {}},
      {R"([{"type":"text","text":12}])", false, {}},
      // Tool input: edit tools name their file.
      {R"([{"type":"tool_use","name":"Edit","input":{"file_path":"/p/a.rs","old_string":"x"}}])", false, {"/p/a.rs"}},
      {R"([{"type":"tool_use","name":"Write","input":{"file_path":"/p/b.rs"}},)"
       R"({"type":"tool_use","name":"MultiEdit","input":{"file_path":"/p/a.rs"}},)"
       R"({"type":"tool_use","name":"Write","input":{"file_path":"/p/b.rs"}}])",
       false, {"/p/b.rs", "/p/a.rs", "/p/b.rs"}},
      {R"([{"input":{"notebook_path":"/p/n.ipynb"},"name":"NotebookEdit","type":"tool_use"}])", false, {"/p/n.ipynb"}},
      {R"([{"type":"tool_use","name":"Edit","input":{"file_path":42}}])", false, {}},
      {R"([{"type":"tool_use","name":"Edit","input":{"file_path":"/p/a","notebook_path":"/p/b"}}])", false, {"/p/b"}},
      {R"([{"type":"tool_use","name":"Edit","input":{"file_path":"/p/a","file_path":"/p/c"}}])", false, {"/p/c"}},
      {R"([{"type":"tool_use","name":"Edit","input":{"file_path":"/p/a","notebook_path":7}}])", false, {"/p/a"}},
      {R"([{"type":"tool_use","name":"Edit","input":{"file_path":{"nested":"/p/x"}}}])", false, {}},
      {R"([{"type":"tool_use","name":"Edit","input":"/p/a"}])", false, {}},
      {R"([{"type":"tool_use","name":"Edit","input":["/p/a"]}])", false, {}},
      {R"([{"type":"tool_use","name":"edit","input":{"file_path":"/p/a"}}])", false, {}},
      {R"([{"type":"tool_use","name":"Read","input":{"file_path":"/p/a"}}])", false, {}},
      {R"([{"type":"tool_use","input":{"file_path":"/p/a"}}])", false, {}},
      {R"([{"type":"tool_use","name":null,"input":{"file_path":"/p/a"}}])", false, {}},
      {R"([{"type":"server_tool_use","name":"Edit","input":{"file_path":"/p/a"}}])", false, {}},
  };
  // One reader serves the whole table, so anything it kept from an earlier line would show up as a
  // wrong result in a later one.
  LineReader fast;
  for (const auto& c : cases) {
    const std::string line = cc_content(c.content);
    // The strict result comes first, then the fast one; both are held to the same expected values.
    // The asserts guard the access to the optionals that follows.
    for (const auto& line_read : {read_cc_line(line), fast.claude(line)}) {
      ASSERT_TRUE(line_read) << c.content;
      ASSERT_TRUE(line_read->message) << c.content;
      EXPECT_EQ(line_read->message->content.human, c.human) << c.content;
      EXPECT_EQ(line_read->message->content.edited, c.edited) << c.content;
    }
  }
}

// Lines both readers must turn down.
TEST(LineReaders, UnreadableLines) {
  // A key the reader knows must have the right type and appear once, or the whole line is refused.
  // Counts must be written as whole numbers from 0 to 18446744073709551615, so 12.0 and 1e3 fail
  // although their values are whole, and 18446744073709551616 is one too many. Errors in the JSON
  // itself count even under keys the reader otherwise skips.
  const char* claude[] = {
      R"({"type":"user","message":{"content":["hi"]}})",                 // a content element that is a string
      R"({"type":"user","message":{"content":[17]}})",
      R"({"type":"user","message":{"content":[null]}})",
      R"({"type":"user","message":{"content":[["nested"]]}})",
      R"({"type":"user","isMeta":"true"})",                              // a flag given as a string
      R"({"type":null})",
      R"({"type":"user","cwd":"/a","cwd":"/b"})",                        // a listed key twice
      R"({"type":"assistant","message":{"id":"m","id":"m"}})",
      R"({"type":"assistant","message":{"usage":{"output_tokens":12.0}}})",
      R"({"type":"assistant","message":{"usage":{"output_tokens":-1}}})",
      R"({"type":"assistant","message":{"usage":{"output_tokens":1e3}}})",
      R"({"type":"assistant","message":{"usage":{"output_tokens":18446744073709551616}}})",
      R"({"type":"assistant","message":{"usage":{"input_tokens":"5"}}})",
      R"({"type":"assistant","message":{"usage":[1,2,3,4]}})",
      R"({"type":"assistant","message":"text"})",
      R"({"type":"user","origin":{"kind":7}})",
      R"({"type":"user","origin":"human"})",
      R"({"type":"user","message":{"content":[{"type":"text","type":"text"}]}})",
      R"({"type":"user","message":{"content":[{"type":null}]}})",
      R"({"type":"user","message":{"content":[{"type":"tool_use","name":7}]}})",
      R"({"type":"user","timestamp":5})",
      R"({"type":"user","promptSource":true})",
      R"({"type":"user"} {"type":"user"})",                              // trailing text
      R"({"type":"user",})",                                             // malformed
      R"({"type":"user","x":[1,]})",                                     // malformed even where skipped
      R"({"type":"user","x":tru})",
      R"({"type":"user","x":1e400})",                                    // beyond any number's range
      R"({"type":"user","x":"\ud800"})",                                  // a lone surrogate escape
      R"({"type":"user","x":"\udc00"})",
      "\xEF\xBB\xBF{\"type\":\"user\"}",                                  // a byte order mark
      R"(["user","2025-01-01T00:00:00Z"])",                              // a record as an array
      R"("user")",
      "",
  };
  // The same rules inside a Codex payload. The repeated cwd is refused although both values are
  // equal.
  const char* codex[] = {
      R"({"type":"token_usage_record","payload":{"usage":{"total_tokens":-5}}})",
      R"({"type":"token_usage_record","payload":{"usage":{"output_tokens":2.5}}})",
      R"({"type":"session_meta","payload":{"id":1}})",
      R"({"type":"session_meta","payload":{"cwd":"/a","cwd":"/a"}})",
      R"({"type":"response_item","payload":{"content":[true]}})",
      R"({"type":"response_item","payload":"x"})",
      R"({"type":"turn_context","payload":{"model":["gpt-5"]}})",
  };
  LineReader fast;
  // The fast reader goes on to the next line right after a refusal, so a failed parse must leave
  // it usable.
  for (const char* line : claude) {
    EXPECT_FALSE(read_cc_line(line)) << line;
    EXPECT_FALSE(fast.claude(line)) << line;
  }
  for (const char* line : codex) {
    EXPECT_FALSE(read_cx_line(line)) << line;
    EXPECT_FALSE(fast.codex(line)) << line;
  }
}

// Lines both readers take, and exactly what they give.
TEST(LineReaders, ReadableLinesAgree) {
  // Unknown keys are skipped whatever they hold, including duplicates inside their values and
  // whole numbers beyond 64 bits. Key names are matched in exact case, so CWD and Cwd are unknown
  // ones and the number in Cwd does no harm.
  const char* claude[] = {
      R"({"type":"user","isMeta":null,"origin":null,"message":null,"CWD":"/ignored","Cwd":7})",
      R"({"x":{"a":1,"a":2},"type":"user"})",                        // an unlisted key's own duplicates don't matter
      R"({"type":"user","x":18446744073709551616,"z":-9223372036854775809})",  // huge whole numbers, unlisted
      R"({"type":"user","x":"\ud83d\ude00 \u0000 \u001b[31m"})",
      R"({"type":"assistant","message":{"usage":{"output_tokens":-0,"input_tokens":18446744073709551615,)"
      R"("cache_read_input_tokens":null},"usage2":[]}})",
      R"({"message":{"id":"msg_1","type":"message","model":"claude-opus-4-1","content":[{"type":"text","text":"done"}]},)"
      R"("type":"assistant","timestamp":"2025-03-10T09:02:00.000Z","cwd":"/w"})",
      R"({"type":"user","origin":{"kind":null},"promptSource":"system","isSidechain":true,"isCompactSummary":false})",
      R"( {"type":"user"} )",
      "{}",
  };
  LineReader fast;
  for (const char* line : claude) {
    const auto strict = read_cc_line(line);
    // Without this, two refusals would compare as equal and pass.
    ASSERT_TRUE(strict) << line;
    EXPECT_EQ(fast.claude(line), strict) << line;
  }
  // Index 4 is the usage line; its two adjacent string literals form one element. It shows that -0
  // reads as 0, that the largest 64-bit value fits, and that null leaves a count unset rather than
  // 0.
  const auto usage = read_cc_line(claude[4]);
  ASSERT_TRUE(usage && usage->message && usage->message->usage);
  EXPECT_EQ(usage->message->usage->output_tokens, 0u);
  EXPECT_EQ(usage->message->usage->input_tokens, 18446744073709551615u);
  EXPECT_FALSE(usage->message->usage->cache_read_input_tokens);
  const auto missing = read_cc_line("{}");
  // A missing type reads as an empty string, whereas a type of null makes the line unreadable.
  EXPECT_EQ(missing->type, "");
  EXPECT_FALSE(missing->message);
  const auto null_kind = read_cc_line(claude[6]);
  // An origin whose kind is null stays distinct from no origin at all. The difference matters to
  // claude_file, which doesn't count such a line as a prompt but does count one without an origin.
  ASSERT_TRUE(null_kind->origin);
  EXPECT_FALSE(null_kind->origin->kind);
  EXPECT_EQ(null_kind->prompt_source, "system");

  // instructions isn't a key the reader knows; it stands for the extra members that have to be
  // passed over.
  const std::string codex = R"({"timestamp":"2025-03-10T09:00:00Z","type":"session_meta","payload":{"id":"cx-1",)"
                            R"("cwd":"/w","thread_source":"subagent","parent_thread_id":"cx-0","instructions":"..."}})";
  const auto cx = read_cx_line(codex);
  ASSERT_TRUE(cx && cx->payload);
  EXPECT_EQ(fast.codex(codex), cx);
  EXPECT_EQ(cx->type, "session_meta");
  EXPECT_EQ(cx->payload->id, "cx-1");
  EXPECT_EQ(cx->payload->parent_thread_id, "cx-0");
  EXPECT_EQ(cx->payload->thread_source, "subagent");
  const std::string usage_line = R"({"type":"token_usage_record","payload":{"usage":{"output_tokens":300,"total_tokens":null}}})";
  const auto u = fast.codex(usage_line);
  ASSERT_TRUE(u && u->payload && u->payload->usage);
  EXPECT_EQ(u->payload->usage->output_tokens, 300u);
  // A null beside a good count leaves just its own field unset and doesn't cost the line.
  EXPECT_FALSE(u->payload->usage->total_tokens);
}

// Nesting is limited to 127 levels in skipped values too, for both readers.
TEST(LineReaders, NestingLimit) {
  // For 127 levels the line holds its own object and 126 arrays, which is the deepest that reads;
  // 128 means 127 arrays and is refused. The arrays sit under an unknown key, so skipping a value
  // has to count its depth too.
  auto nested = [](int levels) {
    // The line's own object is the first level.
    return R"({"type":"user","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  LineReader fast;
  EXPECT_TRUE(read_cc_line(nested(127)));
  EXPECT_TRUE(fast.claude(nested(127)));
  EXPECT_FALSE(read_cc_line(nested(128)));
  EXPECT_FALSE(fast.claude(nested(128)));
}

// A long line is parsed in place when the caller promises spare bytes, and copied otherwise.
TEST(LineReaders, PaddedAndUnpaddedInput) {
  std::string buffer = R"({"type":"user","cwd":"/w","message":{"content":"hi"}})";
  const std::size_t size = buffer.size();
  // The spare bytes are filled with x rather than zeros, so a reader that ran past the end of the
  // line would meet text that isn't JSON.
  buffer.append(LineReader::kPadding, 'x');
  LineReader fast;
  // The view ends where the line ends, while the second argument gives the bytes readable from the
  // same start, here the line plus kPadding. Promising more than the buffer holds would let the
  // parser read past it.
  const auto in_place = fast.claude(std::string_view(buffer.data(), size), buffer.size());
  const auto copied = fast.claude(std::string_view(buffer.data(), size));
  ASSERT_TRUE(in_place);
  EXPECT_EQ(in_place, copied);
  // Equal results could still both be wrong, so the values themselves are checked as well.
  EXPECT_EQ(in_place->cwd, "/w");
  EXPECT_TRUE(in_place->message->content.human);
}

}  // namespace
}  // namespace dustpail::aiweek
