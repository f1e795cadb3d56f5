// A mutation fuzzer for the readers of files that a person or another program can write: the
// snippet library and packs, the settings, the protected list, the weekly review, the leak
// report, the agent-undo records, the four logs (cleaning journal, cache clearing, stopped
// processes, backups), Claude Code and Codex session logs and Codex's config.
//
// Each target puts a mutated input where the program finds it and runs the program's own
// reader, then checks what must hold for any input:
//   - nothing crashes or hangs (built with the sanitizers, memory and undefined-behaviour
//     faults end the run too);
//   - a reader never changes the file it read;
//   - a damaged file is copied aside byte for byte;
//   - what loads saves and loads back the same (and a log line appended after any content
//     leaves every byte before it and reads back whole).
// A property that fails, a crash or a hang saves the input under the output folder and the run
// answers 1.
//
//   state_fuzz [--target NAME[,NAME…]] [--seconds N | --inputs N] [--seed N] [--out DIR]
//              [--replay FILE]
//
// `--seconds` is the time per target (default 5); `--inputs` a number of inputs per target
// instead, which with the same `--seed` are the same inputs on every run (the test suite's
// way); the seed is the clock's unless given, and printed. `--replay` runs one saved input
// through the named targets once. The inputs grow from seeds written here and from every
// mutated input the strict reader accepts, so the search keeps close to what the readers take.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/activity/aiweek.h"
#include "core/activity/log_file.h"
#include "core/agents/agents.h"
#include "core/agents/packs.h"
#include "core/agents/snippets.h"
#include "core/base/cache.h"
#include "core/base/json.h"
#include "core/base/settings.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/clean/cache_run.h"
#include "core/clean/journal.h"
#include "core/clean/review.h"
#include "core/clean/undo.h"
#include "core/clean/stop.h"
#include "core/safety/backup.h"
#include "core/safety/leaks.h"
#include "core/safety/undo_agent.h"
#include "core/scan/kept.h"
#include "tests/activity/fixture.h"
#include "tests/support/support.h"

// A weak symbol: in a build without a sanitizer runtime it resolves to null and the program still
// links, so its address has to be tested before the call.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace dustpail::fuzz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A property that doesn't hold for the input in hand.
struct Finding : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws instead of returning, so a check at any depth ends the target for this input. `attempt`
// catches it and takes `what` as the sentence to report.
void require(bool ok, const std::string& what) {
  if (!ok) throw Finding(what);
}

// ---- Saving the input that ends the process -----------------------------------------------------

// Set before each input: what a crash handler writes out, and where.
const std::string* g_input = nullptr;
// A fixed buffer, filled in advance, so that a crash handler needn't build a path. While it is
// empty nothing is saved.
char g_crash_path[4096] = {};
// The start of the running input in milliseconds of the steady clock; 0 means that none is
// running, and the watching thread then does nothing.
std::atomic<std::int64_t> g_started_ms{0};

// Called from a signal handler, from the sanitizer's death callback and from the watching thread,
// possibly with a damaged heap. It therefore keeps to plain system calls on memory prepared
// earlier and allocates nothing.
void save_crash_input() {
  if (!g_input || g_crash_path[0] == '\0') return;
  // The file is cut to zero first, so it holds one input and no rest of a longer one from an
  // earlier crash.
  const int fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  // One write may take just part of the bytes, so it goes on from where the last one ended. An
  // error ends the loop and keeps what was written.
  while (done < g_input->size()) {
    const ssize_t n = ::write(fd, g_input->data() + done, g_input->size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // The size less one leaves out the zero that ends the string.
  const char note[] = "state_fuzz: the input in hand was saved as ";
  (void)!::write(2, note, sizeof note - 1);
  (void)!::write(2, g_crash_path, std::strlen(g_crash_path));
  (void)!::write(2, "\n", 1);
}

// Puts the default action back and raises the signal again, so the process still dies of the
// signal it got and whoever started it sees that. Without the reset the handler would be entered
// again.
void on_fatal_signal(int sig) {
  save_crash_input();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The steady clock doesn't jump when the system time is set, so such a change can't pass for a
// hang.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Aborts with the input saved when one input runs longer than the limit.
void watch_for_hangs(std::chrono::seconds limit) {
  // Polls once a second in a thread of its own, because the main thread can't notice that it is
  // stuck. With a limit of 60 seconds a hang is reported at about 60 to 61 seconds.
  std::thread([limit] {
    for (;;) {
      std::this_thread::sleep_for(1s);
      const auto started = g_started_ms.load();
      if (started != 0 && now_ms() - started > std::chrono::milliseconds(limit).count()) {
        const char note[] = "state_fuzz: one input ran too long (a hang)\n";
        (void)!::write(2, note, sizeof note - 1);
        // The stuck thread still holds the input here, so the pointer to it can be read.
        save_crash_input();
        // Leaves without destructors or exit handlers, which could block or race with the thread
        // that is still running. Status 3 sets a hang apart from findings (1) and wrong arguments
        // (2).
        std::_Exit(3);
      }
    }
  }).detach();
}

// ---- Mutation ---------------------------------------------------------------------------------

constexpr std::size_t kMaxInput = 256 * 1024;

// Texts, not numbers, so they can name values that no C++ integer holds. Most sit at the edges of
// integer widths, with 255 beside 256 and 4294967295 beside 4294967296, where a reader might wrap
// around or cut off.
const std::vector<std::string>& interesting_numbers() {
  static const std::vector<std::string> list = {"0",    "-0",  "-1",   "1.5", "1e308",  "-1e309", "255", "256",
                                                "4294967295", "4294967296", "18446744073709551615",
                                                "18446744073709551616", "9223372036854775807", "-9223372036854775808",
                                                "99999999999999999999999999"};
  return list;
}

// A mix of raw bytes and JSON escapes spelled with a backslash; the escapes are plain ASCII until
// a parser decodes them. The zero byte is built by count, since a string made from the literal
// "\0" would be empty.
const std::vector<std::string>& odd_bytes() {
  static const std::vector<std::string> list = {
      std::string("\xff"), std::string("\xc0\x80"), std::string("\xed\xa0\x80"), std::string("\xf4\x90\x80\x80"),
      std::string("\xe2\x82"), std::string(1, '\0'), "\r", "\n", "\t", "\\u0000", "\\ud800", "\\udc00\\ud800",
      "\xe2\x80\xae", "\xef\xbb\xbf"};
  return list;
}

// Single brackets and quotes break a document's structure, while pairs such as "{}" can leave it
// valid in the right place, so both sides of a parser are reached.
const std::vector<std::string>& json_tokens() {
  static const std::vector<std::string> list = {"{", "}", "[", "]", "\"", ":", ",", "null", "true", "false",
                                                "\"\"", "{}", "[]", " ", "\\\"", "\\\\", "\"a\":1,", "/*", "#"};
  return list;
}

// Holds the one random generator of a target. Every choice is drawn from it in order, so one more
// or one less draw anywhere changes all inputs that follow for the same seed.
class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  // A number from 0 to n - 1. It gives 0 for n = 0 as well, which is no valid index into an empty
  // string or list, hence the checks for emptiness in the cases below.
  std::size_t below(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  // One to eight changes stacked on `base`.
  std::string mutate(std::string s, const std::vector<std::string>& corpus, const std::vector<std::string>& tokens) {
    // Several changes in one input reach states that one change can't, such as a new key together
    // with an odd value.
    const std::size_t rounds = 1 + below(8);
    for (std::size_t i = 0; i < rounds; ++i) one(s, corpus, tokens);
    // The limit is applied after all rounds, so a text may grow past it in between, and the cut
    // can fall in the middle of a token.
    if (s.size() > kMaxInput) s.resize(kMaxInput);
    return s;
  }

 private:
  std::string pick(const std::vector<std::string>& list) { return list.empty() ? std::string() : list[below(list.size())]; }

  // The `+ 1` lets a piece go after the last byte too, and makes position 0 valid for an empty
  // text.
  void insert(std::string& s, const std::string& piece) { s.insert(below(s.size() + 1), piece); }

  void one(std::string& s, const std::vector<std::string>& corpus, const std::vector<std::string>& tokens) {
    // Fourteen equal chances: 0 to 12 have cases and 13 falls to the default. Tokens of the
    // target's own format take two of them, so they come twice as often as most other changes.
    switch (below(14)) {
      case 0:  // flip a bit
        if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1 << below(8));
        break;
      case 1:  // set a byte
        if (!s.empty()) s[below(s.size())] = static_cast<char>(below(256));
        break;
      case 2:  // insert bytes
        // One byte value, repeated one to four times.
        insert(s, std::string(1 + below(4), static_cast<char>(below(256))));
        break;
      case 3: {  // delete a range
        if (s.empty()) break;
        const std::size_t at = below(s.size());
        // The length is at least 1 and stays inside the text: with 10 bytes and `at` 7, three
        // bytes are left, so one to three are erased. No more than 64 go at once, which keeps most
        // of a long input.
        s.erase(at, 1 + below(std::min<std::size_t>(s.size() - at, 64)));
        break;
      }
      case 4: {  // repeat a range
        if (s.empty()) break;
        const std::size_t at = below(s.size());
        const std::string piece = s.substr(at, 1 + below(std::min<std::size_t>(s.size() - at, 128)));
        std::string many;
        // Half of the time one to three copies, otherwise up to 64. With a piece of at most 128
        // bytes that adds 8,192 bytes at the most.
        for (std::size_t n = 1 + below(below(2) ? 3 : 64); n > 0; --n) many += piece;
        insert(s, many);
        break;
      }
      case 5:  // a token of the format
      case 6:
        insert(s, pick(tokens));
        break;
      case 7:  // a JSON token
        insert(s, pick(json_tokens()));
        break;
      case 8: {  // a number in place of a number
        // Collects the places where a run of digits begins, so a long number is as likely to be
        // chosen as a short one.
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < s.size(); ++i) {
          if (s[i] >= '0' && s[i] <= '9' && (i == 0 || s[i - 1] < '0' || s[i - 1] > '9')) starts.push_back(i);
        }
        // Without a digit to replace, a number is inserted so that the round still changes
        // something.
        if (starts.empty()) {
          insert(s, pick(interesting_numbers()));
          break;
        }
        const std::size_t at = starts[below(starts.size())];
        // The end runs over digits and dots while a start is found by digits alone. In "12.5" the
        // starts are 0 and 3: the first replaces the whole number, the second just the "5". A
        // minus sign in front stays.
        std::size_t end = at;
        while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || s[end] == '.')) ++end;
        s.replace(at, end - at, pick(interesting_numbers()));
        break;
      }
      case 9:  // bytes readers don't expect
        insert(s, pick(odd_bytes()));
        break;
      case 10:  // cut off
        // The new length is below the old one, so at least one byte is lost and the text may end
        // up empty, as after a write that was broken off.
        if (!s.empty()) s.resize(below(s.size()));
        break;
      case 11: {  // deep nesting
        // One time in four the depth can reach 20,000 levels, otherwise 300. The brackets are
        // never closed; they test that a recursive parser stops before its stack runs out.
        const std::size_t depth = 1 + below(below(4) == 0 ? 20000 : 300);
        std::string open;
        // Arrays and objects are mixed level by level, since a parser may count or handle the two
        // in different code.
        for (std::size_t i = 0; i < depth; ++i) open += below(2) ? "[" : "{\"a\":";
        insert(s, open);
        break;
      }
      case 12: {  // splice with another input
        const std::string other = pick(corpus);
        if (other.empty()) break;
        // Keeps a start of this text, possibly none, and adds an end of the other, at least one
        // byte long. The halves may meet in the middle of a token.
        s = s.substr(0, below(s.size() + 1)) + other.substr(below(other.size()));
        break;
      }
      default: {  // swap two ranges' places
        // Swaps two single bytes, one from each half, so they are never the same place. With 5
        // bytes `a` is 0 or 1 and `b` is 2 or 3.
        if (s.size() < 4) break;
        const std::size_t a = below(s.size() / 2);
        const std::size_t b = s.size() / 2 + below(s.size() / 2);
        std::swap(s[a], s[b]);
        break;
      }
    }
  }

  std::mt19937_64 rng_;
};

// ---- The world a target runs in --------------------------------------------------------------

// A home folder with a state folder and a clock that stands still; emptied before every input.
struct Home {
  // Must stay above `env`, whose initialiser uses its path: members are built in the order they
  // are declared.
  testing::TempDir dir;
  Env env = Env::for_home(dir.path(), scan::fresh_readings());

  // A home in a fresh folder under `under`.
  explicit Home(const fs::path& under) : dir(under) {
    // A fixed time makes readers that compare dates with now give the same answer on every run, so
    // a saved input replays as it was found.
    env.clock = [] { return time::from_unix(1'760'000'000); };
    env.tool_dirs = {};
  }
  fs::path state() const { return dir.path() / ".dustpail"; }
  fs::path home() const { return dir.path(); }

  // Empties the folder but keeps it, since `env` was built with its path. Errors while removing
  // are ignored, but one while creating the state folder throws and is reported by `attempt`.
  void reset() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.path(), ec)) fs::remove_all(e.path(), ec);
    fs::create_directories(state());
    ::chmod(state().c_str(), 0700);
  }
};

// The state of a file before a reader sees it. The inode is kept because a file written anew and
// renamed into place can have the same bytes and still be a different file.
struct Snapshot {
  std::string bytes;
  ino_t inode = 0;
};

// Makes the parent folders first, since some targets use deep paths such as
// .codex/sessions/2025/03/12 and the home was just emptied.
Snapshot put(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  testing::write_file(file, bytes, 0600);
  return Snapshot{bytes, testing::inode_of(file)};
}

// Has to be called before a target saves or appends, as those steps are meant to change the file.
void unchanged(const fs::path& file, const Snapshot& before, const char* reader) {
  require(testing::inode_of(file) == before.inode, fmt::format("{} replaced {}", reader, file.filename().string()));
  require(testing::read_file(file) == before.bytes, fmt::format("{} changed {}", reader, file.filename().string()));
}

// The files in a folder whose names start with `prefix` and that hold exactly these bytes.
bool copy_holds(const fs::path& folder, std::string_view prefix, const std::string& bytes) {
  // One match is enough and the rest of the name is left open, so a number or time after the
  // prefix doesn't matter. Other copies with different bytes aren't an error.
  for (const auto& e : fs::directory_iterator(folder)) {
    if (!e.path().filename().string().starts_with(prefix) || !e.is_regular_file()) continue;
    if (testing::read_file(e.path()) == bytes) return true;
  }
  return false;
}

// The strict text readers are called only for input that passes this. Anything else counts as
// damaged, so a loader that accepts such bytes breaks the checks of most state files.
bool utf8(const std::string& s) { return text::valid_utf8(s); }

// Appends through `append` and checks that every byte before stays and the line comes whole
// on a line of its own.
void appends_after(const fs::path& file, const std::string& before, const std::function<bool()>& append,
                   std::string_view line_start) {
  // For a file that holds `{"torn` the result must be `{"torn`, a line break, the new object and a
  // line break. Whole lines before it need no extra break.
  require(append(), "the append failed");
  const std::string after = testing::read_file(file);
  require(after.starts_with(before), "the append rewrote what was there");
  // A view into `after`, which lives to the end of the function; the checks strip it from the
  // front.
  std::string_view added(after);
  added.remove_prefix(before.size());
  // A last line without its line break was torn by a write that stopped. Without a break of its
  // own the new line would join it and both would be unreadable.
  if (!before.empty() && before.back() != '\n') {
    require(added.starts_with('\n'), "the new line runs on from a torn one");
    added.remove_prefix(1);
  }
  // The first line break must be the last byte, which rules out two lines and breaks inside the
  // object alike.
  require(added.starts_with(line_start) && added.ends_with('\n') &&
              added.find('\n') == added.size() - 1,
          "the appended line isn't one whole line");
}

// ---- Targets ----------------------------------------------------------------------------------

struct Target {
  // Used on the command line, in the names of saved files and, through its hash, in the random
  // seed, so renaming a target changes the inputs it gets.
  std::string name;
  // Tried unchanged first and then used as the first corpus. There must be at least one, because
  // mutation picks its base from the corpus without checking.
  std::vector<std::string> seeds;
  // Pieces of the target's format that are inserted whole; random bytes would hardly ever spell a
  // full key.
  std::vector<std::string> tokens;
  // Runs the input; true when the strict reader accepted it (such inputs join the corpus).
  std::function<bool(Home&, const std::string&)> run;
};

snippets::Snippet prompt(std::string trigger, std::string text, std::uint32_t uses = 0,
                         std::optional<std::string> group = std::nullopt) {
  return snippets::Snippet{std::move(trigger), std::move(text), snippets::Kind::Prompt, uses, std::move(group)};
}

// The second library has quotes, a line break, a tab, a control character, letters outside ASCII
// and the largest 32-bit count, so that the writer's escaping and number limits are tested before
// any mutation.
std::vector<std::string> snippet_seeds() {
  return {snippets::library_text(snippets::starter()),
          snippets::library_text(snippets::Library{
              7, {prompt(";a", "line \"one\"\n\tüñí \u0001", 4294967295u, "Mine"),
                  snippets::Snippet{":ship", "\U0001F680", snippets::Kind::Emoji, 3, std::nullopt}}}),
          R"({"version":1,"snippets":[]})", "[]", ""};
}

// Judges the loader by a second opinion: the text parser and the validator decide whether the
// input is valid, and the loader must agree, either giving that same library or falling back to
// the starter and keeping a copy.
bool run_snippets(Home& h, const std::string& input) {
  const fs::path file = h.state() / "snippets.json";
  const Snapshot before = put(file, input);
  const auto loaded = snippets::load_checked(h.env);
  (void)snippets::load(h.env);
  unchanged(file, before, "loading the library");

  std::optional<snippets::Library> strict;
  if (utf8(input)) {
    // Parsing alone isn't enough: a library that reads well but breaks a rule of `validate` has to
    // be treated as damaged.
    if (auto lib = snippets::library_from_text(input); lib && !snippets::validate(*lib)) strict = std::move(*lib);
  }
  if (strict) {
    require(loaded.clean && loaded.library == *strict, "a valid library didn't load as itself");
    require(snippets::library_from_text(snippets::library_text(*strict)) == *strict, "the text didn't read back");
    // The reload is compared with what the save returned, not with what was passed in, so the save
    // may adjust the library as long as it reports the result.
    const auto saved = snippets::save(h.env, loaded.library);
    require(saved.has_value(), "saving a loaded library failed");
    require(snippets::load_checked(h.env).library == *saved, "the saved library didn't load back");
    return true;
  }
  require(!loaded.clean && loaded.library == snippets::starter(), "a damaged library loaded as clean");
  require(copy_holds(h.state(), "snippets.json.bad", input), "the damaged library wasn't copied byte for byte");
  // A save writes once the damaged bytes are kept in their copy, which it leaves as it was.
  require(snippets::save(h.env, snippets::starter()).has_value(), "the save after the copy failed");
  // The save has just replaced the damaged file, so this copy is the last place where the user's
  // bytes remain.
  require(copy_holds(h.state(), "snippets.json.bad", input), "a save wrote over the damaged library's copy");
  return false;
}

// Works on text alone, with no file. A refused pack is no finding; an accepted one must survive
// writing and reading. The description isn't compared, because write_pack is given just the name
// and the snippets.
bool run_packs(Home&, const std::string& input) {
  const auto pack = snippets::read_pack(input);
  if (!pack) return false;
  const auto again = snippets::read_pack(snippets::write_pack(pack->name, pack->snippets));
  require(again.has_value(), "a written pack didn't read back");
  require(again->name == pack->name && again->snippets == pack->snippets, "a pack changed on its way back");
  return true;
}

// The built-in packs come from the program's writer; the hand-written one adds fields such as
// "uses", "group" and "description" for the reader to deal with.
std::vector<std::string> pack_seeds() {
  std::vector<std::string> out;
  for (const auto& p : snippets::builtin_packs()) out.push_back(snippets::write_pack(p.name, p.snippets));
  out.push_back(R"({"dustpail_pack":1,"name":"x","description":"d","snippets":[{"trigger":";a","text":"t","kind":"emoji","uses":5,"group":"g"}]})");
  return out;
}

// Settings have a middle state between good and damaged: the JSON can parse while some values are
// unusable. The checks therefore run in one direction each and leave open whether such a file is
// copied.
bool run_settings(Home& h, const std::string& input) {
  const fs::path file = h.state() / "settings.json";
  const Snapshot before = put(file, input);
  const auto loaded = state::load_settings_checked(h.env);
  unchanged(file, before, "loading the settings");
  const bool whole = utf8(input) && state::settings_from_text(input).has_value();
  // Duplicate keys are allowed here, so a seed such as `{"menubar":true,"menubar":false}` counts
  // as parsed and needn't be copied aside.
  const bool parses = utf8(input) && json::parse(input, {.duplicates = json::Duplicates::KeepLast}).has_value();
  const auto copies = testing::bad_copies(file);
  require(copies.size() <= 1, "damaged settings were copied more than once");
  if (!copies.empty()) require(testing::read_file(copies.front()) == input, "the copy isn't the damaged bytes");
  if (!parses) require(!copies.empty(), "damaged settings weren't copied aside");
  if (whole) require(!loaded.problem, "whole settings had a problem");
  // Holds for settings that were partly recovered as well: whatever the loader returns must be
  // writable without loss.
  const auto text_again = state::settings_from_text(state::settings_text(loaded.settings));
  require(text_again && *text_again == loaded.settings, "the settings text didn't read back");
  // With a problem reported, the loaded settings may lack folders the user had excluded. Saving
  // them would make that loss permanent, so the save must fail and leave the file alone.
  if (loaded.problem) {
    require(!state::save_settings(h.env, loaded.settings), "a save wrote over unread Never-clean folders");
    unchanged(file, before, "a refused save");
    return whole;
  }
  const auto saved = state::save_settings(h.env, loaded.settings);
  require(saved.has_value(), "saving loaded settings failed");
  require(state::load_settings(h.env) == *saved && *saved == loaded.settings, "the saved settings didn't load back");
  return whole;
}

// Besides full settings the seeds have an empty object, an array where an object belongs, and a
// key given twice.
std::vector<std::string> settings_seeds() {
  state::Settings s;
  s.roots = {"~/code", "/Volumes/Backup/code"};
  s.excluded = {"/tmp"};
  s.skip_apps = {"Mail.app", "Safari"};
  s.picker_shortcut = "alt+space";
  s.snippet_prefix = "~";
  return {state::settings_text(state::Settings{}), state::settings_text(s), "{}", R"([[], [], false])",
          R"({"menubar":true,"menubar":false})"};
}

// The list is either loaded whole or not at all; there is no partial result as with the settings.
bool run_protected(Home& h, const std::string& input) {
  const fs::path file = h.state() / "protected.json";
  const Snapshot before = put(file, input);
  const auto loaded = state::load_protected(h.env);
  const auto strict = utf8(input) ? state::protected_from_text(input) : std::nullopt;
  if (strict) {
    unchanged(file, before, "loading the protected list");
    require(loaded && *loaded == *strict, "a valid list didn't load as itself");
    require(state::protected_from_text(state::protected_text(*strict)) == strict, "the list text didn't read back");
    require(state::save_protected(h.env, *strict).has_value(), "saving the list failed");
    require(state::load_protected(h.env) == loaded, "the saved list didn't load back");
    return true;
  }
  unchanged(file, before, "loading the protected list");
  // The loader must answer "no list", not an empty one: an empty list would mean that nothing is
  // protected, and a caller couldn't tell the difference.
  require(!loaded, "a damaged list loaded as a list");
  require(copy_holds(h.state(), "protected.json.bad", input), "the damaged list wasn't copied");
  return false;
}

std::vector<std::string> protected_seeds() {
  return {state::protected_text({"/a", "/home/me/code/shop"}), "[]", "[\"/p\\u00e9\"]"};
}

// Two loaders read the same file. The first is called just to see that it survives the input; the
// second, for callers that will write back, must refuse a damaged review.
bool run_review(Home& h, const std::string& input) {
  const fs::path file = h.state() / "review.json";
  const Snapshot before = put(file, input);
  (void)review::load(h.env);
  const auto loaded = review::load_to_change(h.env);
  unchanged(file, before, "loading the review");
  Result<review::ReviewState> strict = fail("not UTF-8");
  // The parser takes the current time, which stands still here, so this result and the one from
  // the written text below are made under the same conditions.
  if (utf8(input)) strict = review::state_from_text(input, h.env.now());
  if (strict) {
    require(loaded && *loaded == *strict, "a valid review didn't load as itself");
    const auto again = review::state_from_text(review::state_text(*strict), h.env.now());
    require(again && *again == *strict, "the review text didn't read back");
    return true;
  }
  require(!loaded, "a damaged review loaded");
  require(copy_holds(h.state(), "review.json.bad", input), "the damaged review wasn't copied");
  return false;
}

// The first seed mixes the forms an entry can take: objects and a bare path under "done", and
// times with a fraction and an offset.
std::vector<std::string> review_seeds() {
  return {
      R"({"decisions":[{"path":"/p/old","name":"old","choice":"snooze","at":"2025-01-01T00:00:00Z","until":"2025-01-08T00:00:00.5+02:00","bytes":5}],"done":[{"path":"/p/x","at":"2025-02-01T10:00:00Z"},"/p/y"]})",
      R"({"decisions":[],"done":[]})", R"({"decisions":[]})"};
}

// There is no separate strict parser to compare with, so the loader's own answer decides what is
// accepted, and an input it refuses is checked just for staying unchanged.
bool run_leaks(Home& h, const std::string& input) {
  const auto path = leaks::file(h.env);
  require(path.has_value(), "no leak report path");
  const Snapshot before = put(*path, input);
  const auto loaded = leaks::load(h.env);
  unchanged(*path, before, "loading the leak report");
  if (!loaded) return false;
  const auto again = leaks::report_from_text(leaks::report_text(*loaded));
  require(again && *again == *loaded, "the leak report didn't read back");
  return true;
}

// One report with its lists filled and one with the defaults, so mutation starts from both a rich
// text and a minimal one.
std::vector<std::string> leaks_seeds() {
  leaks::Report r;
  r.at = time::from_unix(1'700'000'000, 250'000'000);
  r.checked = 2;
  leaks::ProjectLeaks p;
  p.name = "shop";
  p.path = "/home/me/code/shop";
  p.pushed = true;
  p.is_public = false;
  r.projects.push_back(p);
  r.skipped = {{"big", "too big"}};
  r.sigs = {{"/home/me/code/shop", "abc"}};
  r.stat_sigs = {{"/home/me/code/shop", "def"}};
  return {leaks::report_text(r), leaks::report_text(leaks::Report{})};
}

// The reader passes over entries it can't use, so damage can be partial. The checks are that
// rewriting keeps each record that was read, and that the original bytes are copied aside if
// anything was lost.
bool run_undo_agent(Home& h, const std::string& input) {
  const auto path = undo_agent::log_path(h.env);
  require(path.has_value(), "no undo record path");
  const Snapshot before = put(*path, input);
  const auto list = undo_agent::records(h.env);
  (void)undo_agent::last(h.env, "/home/me/code/shop");
  unchanged(*path, before, "reading the undo records");
  bool strict = false;
  if (utf8(input)) {
    // Whole means that every element became a record: an array of three that gives two records is
    // damaged even though it parses.
    if (auto doc = json::parse(input)) strict = doc->is_array() && doc->size() == list.size();
  }
  // A change that does nothing still goes through reading and saving, which is the path under
  // test. It may rewrite the file, so the check for an unchanged file comes before it.
  const auto changed = undo_agent::change_records(h.env, [](std::vector<undo_agent::Record>&) {});
  require(changed.has_value(), "saving the undo records failed");
  // An empty file has no bytes to lose and needs no copy.
  if (!input.empty() && !strict) {
    require(copy_holds(h.state(), "undo-agent.json.bad", input), "damaged undo records weren't copied");
  }
  const auto again = undo_agent::records(h.env);
  require(again.size() == list.size(), "the undo records didn't load back");
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Records are compared through their JSON, so a difference in any written field shows.
    require(undo_agent::to_json(again[i]) == undo_agent::to_json(list[i]), "an undo record changed on its way back");
  }
  return strict;
}

std::vector<std::string> undo_agent_seeds() {
  undo_agent::Record r{"/home/me/code/shop", "main", "0123456789abcdef0123456789abcdef01234567",
                       std::string("fedcba9876543210fedcba9876543210fedcba98"), std::string("dustpail/before-undo-x"),
                       std::string("1111111111111111111111111111111111111111"), 1'700'000'000};
  json::Json list = json::Json::array();
  list.push_back(undo_agent::to_json(r));
  return {json::pretty(list), "[]"};
}

// The lines a log holds; the readers of the four logs and their appenders.
bool run_journal(Home& h, const std::string& input) {
  // A journal is read line by line, and one bad line doesn't spoil the rest. Input counts as
  // accepted when at least one entry came out of it.
  const fs::path file = h.state() / "journal.jsonl";
  const Snapshot before = put(file, input);
  // The entries also go through the summary and the undo plan, whose results are dropped: they
  // must cope with statuses and orders that a real run wouldn't write.
  const auto entries = clean::read_journal(file);
  (void)clean::runs(entries);
  (void)clean::undo_plan(entries, std::nullopt);
  unchanged(file, before, "reading the journal");
  for (const auto& e : entries) {
    const auto again = clean::entry_from_json(clean::to_json(e));
    require(again && *again == e, "a journal line didn't read back");
  }
  clean::Item item;
  item.project_name = "shop";
  item.project_path = "/p";
  item.path = "/p/node_modules";
  item.label = "node_modules";
  const clean::JournalEntry line{"20250102-000000-0001", h.env.now(), std::string(clean::kDone), item, std::nullopt};
  appends_after(file, input, [&] { return clean::append(file, line).has_value(); }, "{\"run\":");
  const auto after = clean::read_journal(file);
  // Whatever stood before, even a torn line, the new entry must be the last one read. This goes
  // further than the byte check, which doesn't prove that the reader accepts the line.
  require(!after.empty() && after.back() == line, "the appended journal line didn't read back");
  return !entries.empty();
}

// One folder's way through planned, done and restored in three lines, so that summaries and undo
// plans have something to work on, and an empty journal.
std::vector<std::string> journal_seeds() {
  clean::Item item;
  item.project_name = "shop";
  item.project_path = "/p";
  item.path = "/p/node_modules";
  item.label = "node_modules";
  item.restore = {{"npm", "ci"}};
  item.bytes = 900;
  std::string out;
  for (const auto* status : {"planned", "done", "restored"}) {
    out += json::compact(clean::to_json(clean::JournalEntry{"20250102-000000-0001", time::from_unix(1'700'000'000),
                                                            status, item, std::nullopt})) +
           "\n";
  }
  return {out, ""};
}

// As with the journal, but the line read back is the fixed one that gets appended, not those found
// in the input.
bool run_caches(Home& h, const std::string& input) {
  const auto path = caches::log_path(h.env);
  require(path.has_value(), "no cache log path");
  const Snapshot before = put(*path, input);
  const auto listed = caches::runs(h.env);
  (void)caches::freed_total(h.env);
  unchanged(*path, before, "reading the cache log");
  const caches::LogLine line{h.env.now(), "r1", "npm", std::string(caches::kEnd), true, 100, std::nullopt};
  const auto again = caches::log_line_from_json(caches::to_json(line));
  require(again && *again == line, "a cache log line didn't read back");
  appends_after(*path, input, [&] { return caches::log(*path, line).has_value(); }, "{\"ts\":");
  return !listed.empty();
}

// A start line with the command and no result, then the end line of the same run with its outcome
// and bytes, so the two can be paired.
std::vector<std::string> caches_seeds() {
  std::string out;
  out += json::compact(caches::to_json(caches::LogLine{time::from_unix(1'700'000'000), "r1", "npm",
                                                       std::string(caches::kStart), std::nullopt, std::nullopt,
                                                       std::string("npm cache clean --force")})) +
         "\n";
  out += json::compact(caches::to_json(
             caches::LogLine{time::from_unix(1'700'000'001), "r1", "npm", std::string(caches::kEnd), true, 1234, {}})) +
         "\n";
  return {out, ""};
}

// Checks appending alone, so the snapshot from `put` isn't kept. It answers false for every input,
// so the corpus stays at its seeds and mutations don't build on each other.
bool run_stops(Home& h, const std::string& input) {
  const auto path = state::stops_path(h.env);
  require(path.has_value(), "no stop log path");
  put(*path, input);
  model::Process p;
  p.pid = 4242;
  p.name = "node";
  p.command = "node server.js";
  appends_after(*path, input, [&] { return stop::log(h.env, *path, p, "stopped", std::nullopt).has_value(); },
                "{\"ts\":");
  return false;
}

// The lambda answers true whatever the logging call did; a write that failed shows up in
// `appends_after` as a missing line.
bool run_backups(Home& h, const std::string& input) {
  const fs::path file = h.state() / "backups.jsonl";
  put(file, input);
  const backup::Plan plan{h.home() / "code" / "shop", "shop", "octo", "shop", "main", "/usr/bin/gh", false};
  appends_after(file, input, [&] {
    backup::log(h.env, plan, "octo/shop");
    return true;
  }, "{\"branch\":");
  return false;
}

// A whole line, a torn one, an empty file and blank lines: together they take both ways through
// the check for a torn end.
std::vector<std::string> log_seeds() {
  return {"{\"ts\":\"2025-01-01T00:00:00Z\",\"status\":\"stopped\"}\n", "{\"torn", "", "\n\n"};
}

// The agents' session logs of this week (a fixed day), read as the AI week reads them.
const aiweek::Context& week_context() {
  // Built on first use and kept until the process ends, since nothing in it depends on the input.
  static const aiweek::Context* ctx = [] {
    auto* c = new aiweek::Context;
    using namespace std::chrono;
    c->bounds = aiweek::day_bounds(year_month_day{year{2025} / March / 12});
    // A year ahead, so the reader's time limit can't cut a slow input short and make the result
    // depend on the machine.
    c->deadline = steady_clock::now() + hours(24 * 365);
    return c;
  }();
  return *ctx;
}

// The session name must come from the file name, whatever the content claims. Input joins the
// corpus when it gives at least one event for the fixed dates.
bool run_claude_log(Home& h, const std::string& input) {
  const fs::path file = h.home() / ".claude" / "projects" / "-w" / "sess-1.jsonl";
  const Snapshot before = put(file, input);
  const auto out = aiweek::claude_file(file, week_context());
  unchanged(file, before, "reading a Claude Code log");
  require(out.session == "sess-1", "the session name changed");
  return !out.events.empty();
}

bool run_codex_log(Home& h, const std::string& input) {
  const fs::path file = h.home() / ".codex" / "sessions" / "2025" / "03" / "12" / "rollout-1.jsonl";
  const Snapshot before = put(file, input);
  const auto out = aiweek::codex_file(file, week_context());
  unchanged(file, before, "reading a Codex log");
  return !out.events.empty();
}

// The dates lie one day before the day in `week_context`. The lines have both kinds of content, a
// plain string and a list of parts, and one time with an offset.
std::vector<std::string> claude_seeds() {
  using namespace aiweek::fixture;
  const std::string t = "2025-03-11T09:00:00Z";
  return {lines({cc_user(t, "/w", R"("hello")"),
                 cc_reply("2025-03-11T09:01:00.5+01:00", "/w", "msg_1", "claude-sonnet-4-5",
                          R"([{"type":"text","text":"hi"},{"type":"tool_use","name":"Edit","input":{"file_path":"/w/a.rs"}}])"),
                 cc_system(t), cc_user(t, "/w/sub", R"([{"type":"tool_result","content":"ok"}])",
                                       R"("isMeta":true,)")})};
}

// One line of each type the log mixes, with the working folder given twice, so mutations can make
// the two disagree.
std::vector<std::string> codex_seeds() {
  using namespace aiweek::fixture;
  const std::string t = "2025-03-11T09:00:00.123Z";
  return {lines({cx("session_meta", t, R"({"id":"s","cwd":"/w"})"), cx("turn_context", t, R"({"cwd":"/w","model":"gpt-5"})"),
                 cx("event_msg", t, R"({"type":"user_message","message":"fix it"})"),
                 cx("event_msg", t, R"({"type":"token_count","info":{"total_token_usage":{"output_tokens":5,"total_tokens":9}}})"),
                 cx("response_item", t, R"({"type":"message","role":"assistant"})")})};
}

bool run_codex_config(Home& h, const std::string& input) {
  const fs::path file = h.home() / ".codex" / "config.toml";
  const Snapshot before = put(file, input);
  const auto servers = agents::codex_servers(file);
  // Every server found is turned into the program's own form too, as odd values that the config
  // parser lets through would cause trouble there.
  for (const auto& [name, entry] : servers) (void)agents::server_from(name, entry, "Codex", "your settings");
  unchanged(file, before, "reading Codex's config");
  return !servers.empty();
}

// Two ways to write the same thing in TOML, tables with headers and an inline table. The second
// has an argument list of mixed types, including a date, where strings are expected.
std::vector<std::string> codex_config_seeds() {
  return {"model = \"gpt-5\"\n\n[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\", \"@docs/server\"]\n"
          "env = { TOKEN = \"x\" }\n\n[mcp_servers.remote]\nurl = \"https://example.com/mcp\"\n",
          "[mcp_servers]\nx = { command = \"/usr/bin/x\", args = [1, 2.5, true, 1979-05-27T07:32:00Z] }\n"};
}

// A new target is added here and nowhere else: the usage text, the choice by name and the loop all
// use this list, and its order is the order of the run.
std::vector<Target> targets() {
  // The quotes are part of each token, so one insertion gives a complete JSON string. The log keys
  // further down include a line break, which splits a line in two.
  const std::vector<std::string> library_keys = {"\"version\"", "\"snippets\"", "\"trigger\"", "\"text\"",
                                                 "\"kind\"",    "\"uses\"",     "\"group\"",   "\"prompt\"",
                                                 "\"emoji\"",   "\";a\"",       "\":b\""};
  const std::vector<std::string> settings_keys = {"\"roots\"", "\"excluded\"", "\"skip_apps\"", "\"snippet_prefix\"",
                                                  "\"picker_shortcut\"", "\"disk_alert_percent\"", "\"skin_tone\"",
                                                  "\"menubar\"", "\"~/code\"", "\"/Volumes/x/y\"", "\"/tmp\""};
  const std::vector<std::string> log_keys = {"\"ts\"", "\"run\"", "\"status\"", "\"item\"", "\"path\"", "\"id\"",
                                             "\"phase\"", "\"ok\"", "\"freed\"", "\"2025-01-01T00:00:00Z\"", "\n",
                                             "\"done\"", "\"end\""};
  const std::vector<std::string> agent_keys = {"\"type\"", "\"timestamp\"", "\"cwd\"", "\"message\"", "\"usage\"",
                                               "\"payload\"", "\"model\"", "\"2025-03-11T23:59:59.999Z\"", "\n",
                                               "\"user\"", "\"assistant\"", "\"tool_use\"", "\"input_tokens\""};
  return {
      {"snippets", snippet_seeds(), library_keys, run_snippets},
      {"packs", pack_seeds(), {"\"dustpail_pack\"", "\"name\"", "\"description\"", "\"snippets\"", "\"trigger\""},
       run_packs},
      {"settings", settings_seeds(), settings_keys, run_settings},
      {"protected", protected_seeds(), {"\"/a\"", "\"\"", "\"/\""}, run_protected},
      {"review", review_seeds(), {"\"decisions\"", "\"done\"", "\"choice\"", "\"until\"", "\"at\"", "\"snooze\"",
                                  "\"2025-01-01T00:00:00+14:00\"", "\"bytes\""},
       run_review},
      {"leaks", leaks_seeds(), {"\"projects\"", "\"findings\"", "\"remote\"", "\"public\"", "\"sigs\"", "\"at\""},
       run_leaks},
      {"undo-agent", undo_agent_seeds(), {"\"path\"", "\"branch\"", "\"head_before\"", "\"stash\"", "\"at\""},
       run_undo_agent},
      {"journal", journal_seeds(), log_keys, run_journal},
      {"caches", caches_seeds(), log_keys, run_caches},
      {"stops", log_seeds(), log_keys, run_stops},
      {"backups", log_seeds(), log_keys, run_backups},
      {"claude-log", claude_seeds(), agent_keys, run_claude_log},
      {"codex-log", codex_seeds(), agent_keys, run_codex_log},
      {"codex-config", codex_config_seeds(), {"[mcp_servers.", "]\n", " = ", "\"\"\"", "'''", "[[", "{", "}",
                                              "command", "args", "url", "\n", "inf", "nan", "0x7f"},
       run_codex_config},
  };
}

// ---- The loop -----------------------------------------------------------------------------------

struct Options {
  // Empty means all targets.
  std::vector<std::string> names;
  std::chrono::seconds seconds{5};
  // A number of inputs per target in place of the time.
  std::optional<std::uint64_t> inputs;
  // Replaced by the clock in `parse_args` unless the command line gives one.
  std::uint64_t seed = 0;
  fs::path out = "fuzz-findings";
  std::optional<fs::path> replay;
  // Where the homes are made.
  fs::path homes;
};

// Runs one input with the crash handlers pointed at it; the finding's sentence or nothing.
std::optional<std::string> attempt(const Target& t, Home& home, const std::string& input, bool& accepted) {
  // The handlers read `input` through this pointer, so it is set before the start time and cleared
  // after it: while the watching thread sees a running input, there is one to save.
  g_input = &input;
  g_started_ms = now_ms();
  std::optional<std::string> found;
  // Emptying the home is inside the block as well, so a file system error there is reported like
  // any other. An exception leaves `accepted` as the caller set it.
  try {
    home.reset();
    accepted = t.run(home, input);
  } catch (const Finding& f) {
    found = f.what();
  } catch (const std::exception& e) {
    // Readers are expected to answer with a value for bad input, so an exception that gets out of
    // one is a finding too.
    found = fmt::format("threw: {}", e.what());
  }
  g_started_ms = 0;
  g_input = nullptr;
  return found;
}

std::string preview(const std::string& input) {
  std::string out;
  // Unsigned, so bytes from 0x80 up aren't negative in the comparison. The backslash is escaped
  // along with the unprintable bytes, which keeps the output unambiguous: `\x0a` in it is always
  // one byte.
  for (const unsigned char c : input.substr(0, 160)) {
    out += (c >= 0x20 && c < 0x7f && c != '\\') ? std::string(1, static_cast<char>(c)) : fmt::format("\\x{:02x}", c);
  }
  return input.size() > 160 ? out + "…" : out;
}

// Fuzzes one target for the time or the number of inputs given; the number of findings.
int fuzz(const Target& t, const Options& o) {
  Home home(o.homes);
  // Each target gets its own sequence, and the same one whether it runs alone or with others, so a
  // finding from a full run can be repeated with its target alone.
  Mutator m(o.seed ^ std::hash<std::string>{}(t.name));
  std::vector<std::string> corpus = t.seeds;
  const std::string crash = (o.out / ("crash-" + t.name + ".bin")).string();
  // Set before the first input, so a crash on a seed is saved too. There is one crash file per
  // target, as a crash ends the process.
  std::snprintf(g_crash_path, sizeof g_crash_path, "%s", crash.c_str());

  std::uint64_t runs = 0;
  std::uint64_t accepted_count = 0;
  int findings = 0;
  const auto end = std::chrono::steady_clock::now() + o.seconds;
  // A number of inputs replaces the time entirely; the loop then doesn't look at the clock and
  // does the same work on a slow machine.
  const auto more = [&] { return o.inputs ? runs < *o.inputs : std::chrono::steady_clock::now() < end; };
  std::size_t seed_index = 0;
  // Stops after five findings, since one defect tends to fail again and again and would fill the
  // output folder.
  while (more() && findings < 5) {
    // The seeds as they are first, then mutations of the corpus.
    const std::string input =
        seed_index < t.seeds.size() ? t.seeds[seed_index++] : m.mutate(corpus[m.below(corpus.size())], corpus, t.tokens);
    bool accepted = false;
    const auto found = attempt(t, home, input, accepted);
    ++runs;
    if (accepted) {
      ++accepted_count;
      // Up to 512 inputs are kept; after that a new one takes a random place, which may be that of
      // a seed. The corpus stays bounded and still moves on.
      if (corpus.size() < 512) corpus.push_back(input);
      else corpus[m.below(corpus.size())] = input;
    }
    if (!found) continue;
    ++findings;
    // Saved under its number within the target, ready for `--replay`.
    const fs::path saved = o.out / fmt::format("finding-{}-{}.bin", t.name, findings);
    testing::write_file(saved, input);
    std::fprintf(stderr, "%s: %s\n  input (%zu bytes, saved as %s): %s\n", t.name.c_str(), found->c_str(),
                 input.size(), saved.c_str(), preview(input).c_str());
  }
  std::printf("%-13s %9llu inputs (%llu the strict reader took, corpus %zu), %d findings\n", t.name.c_str(),
              static_cast<unsigned long long>(runs), static_cast<unsigned long long>(accepted_count), corpus.size(),
              findings);
  std::fflush(stdout);
  return findings;
}

// Runs the input once and doesn't set a crash path, so a crash here writes no file: the input is
// already in one.
int replay(const Target& t, const Options& o) {
  Home home(o.homes);
  const std::string input = testing::read_file(*o.replay);
  bool accepted = false;
  const auto found = attempt(t, home, input, accepted);
  std::printf("%s: %s\n", t.name.c_str(), found ? found->c_str() : accepted ? "fine (accepted)" : "fine (refused)");
  return found ? 1 : 0;
}

std::optional<Options> parse_args(int argc, char** argv) {
  Options o;
  o.seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option without its value, at the end of the line, fails every test below and leads to the
    // usage text, as does an unknown one.
    const bool has_value = i + 1 < argc;
    if (arg == "--target" && has_value) {
      std::string list = argv[++i];
      std::size_t start = 0;
      // Splits at the commas and drops empty names, so "a,,b" gives two. "all" is dropped as well,
      // and `--target all` thus leaves the list empty, which selects everything.
      while (start <= list.size()) {
        const auto comma = list.find(',', start);
        const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!name.empty() && name != "all") o.names.push_back(name);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (arg == "--seconds" && has_value) {
      o.seconds = std::chrono::seconds(std::stoll(argv[++i]));
    } else if (arg == "--inputs" && has_value) {
      o.inputs = std::stoull(argv[++i]);
    } else if (arg == "--seed" && has_value) {
      o.seed = std::stoull(argv[++i]);
    } else if (arg == "--out" && has_value) {
      o.out = argv[++i];
    } else if (arg == "--replay" && has_value) {
      o.replay = fs::path(argv[++i]);
    } else {
      return std::nullopt;
    }
  }
  return o;
}

int main_of(int argc, char** argv) {
  auto options = parse_args(argc, argv);
  // Built before the arguments are judged, because the usage text lists the names.
  const auto all = targets();
  if (!options) {
    std::fprintf(stderr,
                 "usage: state_fuzz [--target NAME[,NAME...]] [--seconds N | --inputs N] [--seed N] [--out DIR] "
                 "[--replay FILE]\n"
                 "targets:");
    for (const auto& t : all) std::fprintf(stderr, " %s", t.name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::vector<const Target*> chosen;
  for (const auto& t : all) {
    if (options->names.empty() || std::ranges::find(options->names, t.name) != options->names.end()) chosen.push_back(&t);
  }
  // Every name must have picked one target. With "journal,nope" two names give one target, and the
  // run is refused rather than quietly doing less; a name given twice is refused for the same
  // reason.
  if (chosen.size() != (options->names.empty() ? all.size() : options->names.size())) {
    std::fprintf(stderr, "state_fuzz: unknown target\n");
    return 2;
  }
  // Created up front, because the crash handler opens its file there and makes no folders.
  fs::create_directories(options->out);
  ::umask(022);
  // The homes live in memory where the system offers it (unless TMPDIR names a folder): the
  // readers' writes flush every file to disk, which would otherwise cost most of the time.
  std::error_code ec;
  // All three must hold: TMPDIR isn't set, the folder exists, and this process may write to it.
  // Otherwise the usual temporary folder is used.
  const bool in_memory = !std::getenv("TMPDIR") && fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0;
  options->homes = in_memory ? fs::path("/dev/shm") : fs::temp_directory_path();
  // SIGABRT is in the list for failed assertions and for exceptions that nobody catches, which end
  // in abort.
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, on_fatal_signal);
  // A sanitizer may end the process without one of these signals, so the input is saved through
  // its callback as well.
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(save_crash_input);
  watch_for_hangs(60s);
  std::printf("seed %llu\n", static_cast<unsigned long long>(options->seed));
  int findings = 0;
  for (const Target* t : chosen) findings += options->replay ? replay(*t, *options) : fuzz(*t, *options);
  // The findings of all targets are added up, so a single one is enough for status 1, which lets a
  // test suite judge the run by its exit status.
  return findings == 0 ? 0 : 1;
}

}  // namespace
}  // namespace dustpail::fuzz

int main(int argc, char** argv) { return dustpail::fuzz::main_of(argc, argv); }
