// Clearing tool caches with fake tools: the log's start and end lines, the refusals before a
// tool runs, bun's manifest, Docker's figures, failures, what the disk gained, the log readers
// and the whole sequence after confirmation.
#include "core/clean/cache_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/cache.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/clean/run.h"
#include "core/scan/size.h"
#include "tests/support/background.h"
#include "tests/clean/cache_fixture.h"

namespace dustpail::caches {
namespace {

namespace t = dustpail::testing;
using namespace std::chrono_literals;

// It has the shape of the ids that clear makes: 8 + 1 + 6 + 1 + 4 = 20 characters, the length
// checked further down.
constexpr const char* kRun = "20250304-050607-beef";

// The job has no path, so its cache folder isn't measured and `freed` stays empty until a test
// sets one. The shown text is fixed and doesn't follow the commands.
Job job_for(const std::string& id, const fs::path& program,
            std::vector<std::vector<std::string>> commands = {{"cache", "clean"}},
            std::chrono::milliseconds limit = 300s) {
  Job job;
  job.id = id;
  job.label = id + " cache";
  job.program = program;
  job.commands = std::move(commands);
  job.shown = id + " cache clean";
  job.limit = limit;
  return job;
}

std::vector<json::Json> log_lines(const fs::path& log) {
  // A line that can't be parsed fails the test instead of being dropped, so the counts of lines
  // below can be relied on.
  std::vector<json::Json> out;
  const std::string content = t::text_of(log);
  for (const auto line : text::lines(content)) {
    auto doc = json::parse(line);
    if (doc) out.push_back(std::move(*doc));
    else ADD_FAILURE() << "unreadable log line: " << line;
  }
  return out;
}

// Allocates a file's blocks without writing them.
void allocate(const fs::path& path, off_t bytes) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // The file gets real blocks, which the size checks count; a file merely stretched to this length
  // would have none. posix_fallocate returns its error number instead of setting errno, so the
  // result is compared with 0.
  ASSERT_EQ(::posix_fallocate(fd, 0, bytes), 0);
  ::close(fd);
}

// The fake npm copies the log while it runs, so "seen" holds the log as it stood at that moment:
// the start line and nothing after it.
TEST(CacheRun, StartLineBeforeTheToolEndLineAfter) {
  t::CacheWorld w;
  const fs::path log = w.state() / "caches.jsonl";
  const fs::path seen = w.home() / "seen.jsonl";
  // The fixed clock makes the start line predictable to the letter: 250,000,000 nanoseconds are
  // written as .250.
  const auto at = time::from_unix(1'741'064'767, 250'000'000);  // 2025-03-04T05:06:07.25Z
  w.env.clock = [&] { return at; };
  const auto npm = w.tool("npm", fmt::format("/bin/cat {} > {}", log.string(), seen.string()));
  ASSERT_TRUE(log_path(w.env));
  EXPECT_EQ(*log_path(w.env), log);

  const Outcome o = run(w.env, job_for("npm", npm), kRun, log);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.detail, "Done");
  EXPECT_EQ(o.freed, std::nullopt);  // no cache folder to measure

  // Success and bytes aren't known yet at the start, so both are null, not false and 0.
  const std::string start = R"({"ts":"2025-03-04T05:06:07.250+00:00","run":"20250304-050607-beef","id":"npm",)"
                            R"("phase":"start","ok":null,"freed":null,"detail":"npm cache clean"})";
  EXPECT_EQ(t::text_of(seen), start + "\n");  // the tool ran after its start line was written
  const auto lines = log_lines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(json::compact(lines[0]), start);
  EXPECT_EQ(lines[1]["phase"], "end");
  EXPECT_EQ(lines[1]["ok"], true);
  EXPECT_EQ(lines[1]["freed"], nullptr);
  EXPECT_EQ(lines[1]["detail"], "Done");
  struct stat st{};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(json::compact(to_json(o)), R"({"id":"npm","label":"npm cache","ok":true,"freed":null,"detail":"Done"})");

  // The run folder is gone afterwards.
  for (const auto& entry : fs::directory_iterator(w.state())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("run-")) << entry.path();
  }
}

// Each case spoils one thing after the job was made, as could happen between the plan and the
// confirmation. The refusal has to come before the start line, or the log would tell of a job that
// never ran.
TEST(CacheRun, RefusedBeforeTheStartLineLeavesNoLineAndRunsNothing) {
  struct Case {
    std::string name;
    std::function<void(t::CacheWorld&, const fs::path& tool, const fs::path& log)> spoil;
    // The expected text is a function because it holds paths of a world that exists just inside
    // the loop.
    std::function<std::string(const t::CacheWorld&, const fs::path& tool)> detail;
  } cases[] = {
      {"tool changed after the plan",
       [](t::CacheWorld&, const fs::path& tool, const fs::path&) { ::chmod(tool.c_str(), 0777); },
       [](const t::CacheWorld&, const fs::path& tool) {
         return fmt::format("Not run: {} can be changed by other users", tool.string());
       }},
      {"tool gone", [](t::CacheWorld&, const fs::path& tool, const fs::path&) { fs::remove(tool); },
       [](const t::CacheWorld&, const fs::path&) { return std::string("Not run: not found"); }},
      {"log is a link",
       [](t::CacheWorld& w, const fs::path&, const fs::path& log) {
         t::write_file(w.home() / "elsewhere.jsonl", "");
         // The link's target could be written, yet opening the log must fail with ELOOP, the
         // system's answer when a link isn't to be followed.
         fs::create_symlink(w.home() / "elsewhere.jsonl", log);
       },
       [](const t::CacheWorld&, const fs::path&) {
         return fmt::format("Not run: can't write the log ({})", os_error_text(ELOOP));
       }},
      {"no run folder",
       [](t::CacheWorld& w, const fs::path&, const fs::path&) {
         t::write_file(w.home() / "state-file", "");
         // The state folder moves but the log's path, worked out before, stays in the old one and
         // can be written. So the missing run folder is the sole reason to refuse.
         w.env.state_dir = w.home() / "state-file";
       },
       [](const t::CacheWorld& w, const fs::path&) {
         return fmt::format("Not run: {} isn't a real folder. Move it aside, then open DustPail again.",
                            (w.home() / "state-file").string());
       }},
  };
  for (const auto& c : cases) {
    t::CacheWorld w;
    fs::create_directories(w.state());
    const fs::path log = w.state() / "caches.jsonl";
    const fs::path ran = w.home() / "ran";
    const auto npm = w.tool("npm", "/usr/bin/touch " + ran.string());
    c.spoil(w, npm, log);
    const Outcome o = run(w.env, job_for("npm", npm), kRun, log);
    EXPECT_FALSE(o.ok) << c.name;
    EXPECT_EQ(o.freed, std::nullopt) << c.name;
    EXPECT_EQ(o.detail, c.detail(w, npm)) << c.name;
    EXPECT_FALSE(fs::exists(ran)) << c.name;
    // text_of gives "" for a missing file and for an empty one, and it follows the link in the
    // third case. The check therefore holds for a log that was never made and for one that got no
    // line.
    EXPECT_EQ(t::text_of(log), "") << c.name;
    EXPECT_EQ(t::text_of(w.home() / "elsewhere.jsonl"), "") << c.name;
  }
}

TEST(CacheRun, OnlyBunGetsAManifest) {
  t::CacheWorld w;
  const fs::path log = w.state() / "caches.jsonl";
  const fs::path seen = w.home() / "seen";
  for (const std::string id : {"bun", "npm"}) {
    // ls -A leaves out "." and "..", so an empty run folder prints nothing. "seen" lies outside
    // that folder and can't list itself. The last line keeps the status at 0 when there is no
    // package.json.
    const auto tool = w.tool(id, fmt::format("/bin/ls -A > {0}\n[ -f package.json ] && /bin/cat package.json >> {0}\n"
                                             "exit 0",
                                             seen.string()));
    EXPECT_TRUE(run(w.env, job_for(id, tool), kRun, log).ok);
    if (id == "bun") {
      // The first line is the folder's listing, the second the manifest's text.
      EXPECT_EQ(t::text_of(seen), "package.json\n{\"name\":\"dustpail-run\",\"private\":true}\n");
    } else {
      EXPECT_EQ(t::text_of(seen), "");
    }
  }
}

TEST(CacheRun, DockerFiguresComeFromItsOutput) {
  t::CacheWorld w;
  const fs::path log = w.state() / "caches.jsonl";
  const fs::path second = w.home() / "second-ran";
  const std::vector<std::vector<std::string>> commands = {{"builder", "prune"}, {"image", "prune"}};

  // The two figures come from separate commands and are added: 1.5GB is 1,500,000,000 and 0.5kB is
  // 500, with decimal units. The carriage return at the end of the first line must not spoil its
  // unit.
  w.tool("docker", fmt::format("case \"$1\" in\n"
                               "  builder) echo 'Deleted build cache objects:'; echo abc;"
                               " printf 'Total reclaimed space: 1.5GB\\r\\n' ;;\n"
                               "  image) /usr/bin/touch {}; echo 'Total:   0.5kB' ;;\n"
                               "esac",
                               second.string()));
  const Outcome good = run(w.env, job_for("docker", w.tools() / "docker", commands, 600s), kRun, log);
  EXPECT_TRUE(good.ok);
  EXPECT_EQ(good.freed, 1'500'000'500u);
  EXPECT_EQ(good.detail, "Freed inside Docker's disk image; Linux gets it back as Docker trims it");
  EXPECT_TRUE(fs::exists(second));
  // The marker has to go, or the next run couldn't show that its second command was left out.
  fs::remove(second);

  // The first command fails after it has told of 2MB. That figure still counts, while the detail
  // is the last line, which came on standard error.
  w.tool("docker", fmt::format("case \"$1\" in\n"
                               "  builder) echo 'Total: 2MB'; echo 'error: the daemon went away' >&2; exit 1 ;;\n"
                               "  image) /usr/bin/touch {} ;;\n"
                               "esac",
                               second.string()));
  const Outcome failed = run(w.env, job_for("docker", w.tools() / "docker", commands, 600s), kRun, log);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.freed, 2'000'000u);
  EXPECT_EQ(failed.detail, "error: the daemon went away");
  EXPECT_FALSE(fs::exists(second));  // later commands don't run after a failure

  w.tool("docker", "echo 'nothing to prune'");
  // Output without a total gives no figure at all, which is not the same as 0 bytes freed.
  EXPECT_EQ(run(w.env, job_for("docker", w.tools() / "docker", commands, 600s), kRun, log).freed, std::nullopt);
}

TEST(CacheRun, FailuresTellTheToolsLastLine) {
  // The detail is the last line that isn't blank, trimmed, with control characters shown as "?". A
  // tool that said nothing gets a general sentence. On a time-out the limit is told in whole
  // minutes, so one second reads as 0.
  struct Case {
    std::string body;
    std::chrono::milliseconds limit;
    std::string detail;
  } cases[] = {
      {"echo first\necho 'error: boom  '\necho\necho '   '\nexit 1", 300s, "error: boom"},
      {"exit 2", 300s, "The tool reported an error"},
      {"printf 'bad\\001thing\\n' >&2; exit 1", 300s, "bad?thing"},
      {"while :; do /bin/sleep 1; done", 1s, "Stopped after 0 minutes with no answer"},
  };
  for (const auto& c : cases) {
    t::CacheWorld w;
    const fs::path log = w.state() / "caches.jsonl";
    const fs::path store = w.home() / ".local/share/pnpm/store";
    t::write_file(store / "v3/index", "kept");
    Job job = job_for("pnpm", w.tool("pnpm", c.body), {{"store", "prune"}}, c.limit);
    // With a path the folder is measured before and after. These tools remove nothing, so the
    // figure is 0 and not empty.
    job.path = store.string();
    const Outcome o = run(w.env, job, kRun, log);
    EXPECT_FALSE(o.ok) << c.body;
    EXPECT_EQ(o.detail, c.detail) << c.body;
    EXPECT_EQ(o.freed, 0u) << c.body;  // what the folder lost counts even after a failure
    EXPECT_EQ(o.left_as_it_was, std::nullopt) << c.body;  // it didn't finish
    const auto lines = log_lines(log);
    // A failure, even a time-out, still gets its end line; a start line without one would mean
    // that the run was cut off.
    ASSERT_EQ(lines.size(), 2u) << c.body;
    EXPECT_EQ(lines[1]["ok"], false);
    EXPECT_EQ(lines[1]["detail"], c.detail);
  }
}

TEST(CacheRunAlone, TellsWhenTheCacheShrankFarMoreThanTheDisk) {
  t::CacheWorld w;
  const fs::path log = w.state() / "caches.jsonl";
  const fs::path cache = w.home() / "cache";
  const fs::path projects = w.home() / "projects";
  // The cache's files are hard links to files projects keep: emptying the cache frees nothing.
  struct Case {
    // Four files of 30 MB make the 120 MB of the sentence. With 1 MB each the gap is 4 MB, too
    // small to be told.
    off_t each;
    bool sentence;
  } cases[] = {{30'000'000, true}, {1'000'000, false}};
  for (const auto& c : cases) {
    for (int i = 0; i < 4; ++i) {
      const std::string name = fmt::format("blob{}", i);
      // The project's name for each file keeps its blocks in use, so removing the cache's link
      // lowers the folder's size but gives the disk nothing.
      allocate(projects / name, c.each);
      fs::create_directories(cache);
      fs::create_hard_link(projects / name, cache / name);
    }
    const auto npm = w.tool("npm", fmt::format("/bin/rm -rf {}/blob0 {}/blob1 {}/blob2 {}/blob3", cache.string(),
                                               cache.string(), cache.string(), cache.string()));
    Job job = job_for("npm", npm);
    job.path = cache.string();
    const Outcome o = run(w.env, job, kRun, log);
    ASSERT_TRUE(o.ok);
    ASSERT_TRUE(o.freed);
    if (c.sentence) {
      // The disk's own gain isn't compared, since other programs change the free space meanwhile.
      // Just the words around it are checked.
      EXPECT_TRUE(o.detail.starts_with("Cleared 120 MB; your disk gained ")) << o.detail;
      EXPECT_TRUE(o.detail.ends_with(" (the rest was shared with projects or kept by snapshots)")) << o.detail;
    } else {
      EXPECT_EQ(o.detail, "Done");
    }
    fs::remove_all(projects);
  }
}

// A tool that ends well but leaves its cache as it was (Debian's pip 23 keeps http-v2 on a
// purge) didn't clear it: the outcome says how much is still there, and isn't done.
TEST(CacheRunAlone, ACacheTheToolLeftAsItWasIsNotDone) {
  t::CacheWorld w;
  const fs::path log = w.state() / "caches.jsonl";
  const fs::path cache = w.home() / ".cache/pip";
  // Removing the small "http" folder takes about 20 KB off 8 MB, which still counts as left as it
  // was. A tool doesn't have to leave every byte to be reported.
  const struct Case {
    const char* what;
    const char* removed;  // what the tool removes
    bool done;
  } cases[] = {
      {"the tool leaves everything", "", false},
      {"the tool leaves http-v2", "http", false},
      {"the tool clears it", "http-v2 http", true},
  };
  for (const auto& c : cases) {
    allocate(cache / "http-v2/blob", 8'000'000);
    allocate(cache / "http/small", 20'000);
    std::string body;
    // Each word becomes one rm line, so an empty list gives a tool that does nothing and ends
    // well.
    for (const auto& name : text::split_white_space(c.removed)) body += "/bin/rm -rf " + (cache / name).string() + "\n";
    Job job = job_for("pip", w.tool("pip3", body + "exit 0"), {{"cache", "purge"}});
    job.path = cache.string();
    const Outcome o = run(w.env, job, kRun, log);
    EXPECT_EQ(o.ok, c.done) << c.what;
    if (c.done) {
      EXPECT_EQ(o.detail, "Done") << c.what;
      EXPECT_EQ(o.left_as_it_was, std::nullopt) << c.what;
    } else {
      EXPECT_EQ(o.left_as_it_was, o.folder_after) << c.what;
      // The folders' own blocks are counted too, hence more than the blob's 8,000,000 bytes.
      // value_or(0) makes a missing figure fail here.
      EXPECT_GT(o.left_as_it_was.value_or(0), 8'000'000u) << c.what;
      EXPECT_EQ(o.detail, "The tool ran, but 8 MB of the cache is still there.") << c.what;
      // The log has to say false although the tool's exit status was 0, because later plans judge
      // from the log whether to offer the cache again.
      EXPECT_EQ(log_lines(log).back()["ok"], false) << c.what;
    }
  }
}

// What a job freed is what the disk got back from its cache folder: other programs fill or
// free the same disk meanwhile (here the tool itself does), and a job without a folder to
// measure has no figure.
TEST(CacheRun, FreedIsWhatTheCacheFolderGaveBack) {
  // In the first case 4 MB go and 24 MiB come, so a figure taken from free space would be about 21
  // MB below zero. In the second it would be about 28 MB. The cache gives back some 4 MB in both.
  const struct Case {
    const char* what;
    bool folder;
    const char* meanwhile;  // what else the tool does to the disk
  } cases[] = {
      {"the disk filled meanwhile", true, "/usr/bin/fallocate -l 24MiB {}/filler"},
      {"the disk freed meanwhile", true, "/bin/rm -f {}/elsewhere"},
      {"no folder to measure", false, "/bin/rm -f {}/elsewhere"},
  };
  for (const auto& c : cases) {
    t::CacheWorld w;
    const fs::path log = w.state() / "caches.jsonl";
    const fs::path cache = w.home() / ".npm/_cacache";
    allocate(cache / "content-v2/blob", 4'000'000);
    allocate(cache / "index-v5/kept", 20'000);
    allocate(w.home() / "elsewhere", 24'000'000);
    // fmt::runtime is needed because the format text comes from the table and can't be checked
    // while compiling.
    Job job = job_for("npm", w.tool("npm", "/bin/rm -rf " + (cache / "content-v2").string() + "\n" +
                                               fmt::format(fmt::runtime(c.meanwhile), w.home().string())));
    if (c.folder) job.path = cache.string();
    const std::uint64_t before = size::reclaimable(cache);
    const Outcome o = run(w.env, job, kRun, log);
    const std::uint64_t after = size::reclaimable(cache);
    EXPECT_TRUE(o.ok) << c.what;
    ASSERT_GT(before - after, 4'000'000u) << c.what;  // the blob and its folder
    if (c.folder) EXPECT_EQ(o.freed, before - after) << c.what;
    else EXPECT_EQ(o.freed, std::nullopt) << c.what;
    // The log holds the same figure as the outcome, or null where there is none.
    EXPECT_EQ(log_lines(log).back()["freed"], json::nullable(o.freed)) << c.what;
  }
}

// st_blocks counts units of 512 bytes whatever the file system's block size is. For a folder this
// is its own size, without what it holds. The check is an EXPECT because gtest's ASSERT can't be
// used in a function that returns a value.
std::uint64_t blocks(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Only what the disk got back counts: a file of the cache also linked into a project (as a pnpm
// store's are) stays on the disk, a file linked twice within the cache counts once, a folder
// that went counts its own blocks, and what another program writes into the cache meanwhile
// takes nothing off.
TEST(CacheRun, FreedCountsOnlyWhatLeftTheDisk) {
  // `make` builds the cache and works out the expected bytes while the files still exist, so it
  // has to run before the tool. In the last case 8 MB leave and 6 MiB arrive: the difference of
  // the folder's sizes would be about 1.7 MB, but the whole blob is expected.
  const struct Case {
    const char* what;
    // Makes the cache and the project; the bytes the clearing gives back.
    std::function<std::uint64_t(const fs::path& cache, const fs::path& project)> make;
    const char* tool;  // {0} is the cache
  } cases[] = {
      {"files linked into a project",
       [](const fs::path& cache, const fs::path& project) -> std::uint64_t {
         allocate(cache / "files/00/a", 8'000'000);
         fs::create_directories(project / "node_modules/a");
         fs::create_hard_link(cache / "files/00/a", project / "node_modules/a/index.js");
         return 0;
       },
       "/bin/rm -f {0}/files/00/a"},
      {"a file linked twice within the cache",
       [](const fs::path& cache, const fs::path&) -> std::uint64_t {
         allocate(cache / "files/00/a", 8'000'000);
         fs::create_directories(cache / "index");
         fs::create_hard_link(cache / "files/00/a", cache / "index/a");
         return blocks(cache / "files/00/a");
       },
       "/bin/rm -f {0}/files/00/a {0}/index/a"},
      {"a folder removed whole",
       [](const fs::path& cache, const fs::path&) -> std::uint64_t {
         allocate(cache / "tmp/x/y", 1'000'000);
         // The expected sum is the file's blocks and those of both folders above it, all of which
         // go.
         return blocks(cache / "tmp") + blocks(cache / "tmp/x") + blocks(cache / "tmp/x/y");
       },
       "/bin/rm -rf {0}/tmp"},
      {"a file written into the cache meanwhile",
       [](const fs::path& cache, const fs::path&) -> std::uint64_t {
         allocate(cache / "files/00/a", 8'000'000);
         return blocks(cache / "files/00/a");
       },
       "/bin/rm -f {0}/files/00/a\n/usr/bin/fallocate -l 6MiB {0}/files/00/new"},
  };
  for (const auto& c : cases) {
    t::CacheWorld w;
    const fs::path log = w.state() / "caches.jsonl";
    const fs::path cache = w.home() / ".local/share/pnpm/store/v3";
    // This file stays in each case, so the cache folder itself is still there to be measured
    // afterwards.
    allocate(cache / "kept", 20'000);
    const std::uint64_t expected = c.make(cache, w.home() / "code/shop");
    Job job = job_for("pnpm", w.tool("pnpm", fmt::format(fmt::runtime(c.tool), cache.string())), {{"store", "prune"}});
    job.path = cache.string();
    const Outcome o = run(w.env, job, kRun, log);
    EXPECT_EQ(o.freed, expected) << c.what;
  }
}

TEST(CacheRun, DockerFreedReadsOneLine) {
  // Units are decimal, in either case, and may follow a space or a tab. A number without a unit, a
  // binary unit such as GiB, a second dot or a dot alone gives no figure. "0B" is a real 0, and a
  // line that doesn't begin with "Total" is ignored.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"Total reclaimed space: 1.5GB", 1'500'000'000},
      {"  Total reclaimed space:   12.25 MB  ", 12'250'000},
      {"Total: 0B", 0},
      {"Total:\t3kb", 3'000},
      {"Total: 2TB", 2'000'000'000'000},
      {"Total: 7", std::nullopt},
      {"Total: 1.5GiB", std::nullopt},
      {"Total: GB", std::nullopt},
      {"Total: 1.2.3GB", std::nullopt},
      {"Total: .GB", std::nullopt},
      {"Deleted: 5GB", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, bytes] : cases) EXPECT_EQ(docker_freed(line), bytes) << line;
}

TEST(CacheLog, ReadersCountSuccessfulEndLines) {
  t::CacheWorld w;
  // Before the first clearing there is no log, and the readers take that as nothing freed, not as
  // an error.
  EXPECT_EQ(freed_total(w.env), 0u);
  EXPECT_TRUE(runs(w.env).empty());

  const std::string lines[] = {
      R"({"ts":"2025-01-01T10:00:00+00:00","run":"r1","id":"npm","phase":"start","ok":null,"freed":null,"detail":"npm cache clean --force"})",
      R"({"ts":"2025-01-01T10:00:01+00:00","run":"r1","id":"npm","phase":"end","ok":true,"freed":100,"detail":"Done"})",
      R"({"ts":"2025-01-01T10:00:02+00:00","run":"r1","id":"pip","phase":"end","ok":true})",
      R"({"ts":"2025-01-01T10:00:03+00:00","run":"r1","id":"uv","phase":"end","ok":false,"freed":999})",
      R"({"ts":"2025-01-01T10:00:03+00:00","run":"r1","id":"uv","phase":"end","freed":999})",
      R"({"ts":"2025-01-02T09:00:00+02:00","run":"r2","id":"pnpm","phase":"end","ok":true,"freed":5})",
      R"({"ts":"2025-01-01T12:00:00+00:00","run":"r3","id":"bun","phase":"end","ok":false,"freed":7})",
      R"({"ts":"2025-01-01T11:00:00+00:00","run":"r4","id":"npm","phase":"end","ok":true,"freed":1}{"x":1})",
      R"({"run":"r5","id":"npm","phase":"end","ok":true,"freed":50})",
      "",
      R"({"ts":"2025-01-01T11:00:00+00:00","run":"r6","id":"yarn","phase":"end","ok":true,"freed":2,"more":"kept out"})",
      R"({"ts":"2025-01-01T11:00:00+00:00","run":"r7","id":"uv","phase":"end","ok":true,"freed":3})",
      "{\"ts\":\"2025-01-01T11:00:00+00:00\",\"run\":\"r9\",\"id\":\"\xff\",\"phase\":\"end\",\"ok\":true,\"freed\":40}",
      R"({"ts":"2025-01-01T13:00:00Z","run":"r1","id":"npm","phase":"end","ok":true,"freed":10})",
      // Clearings that gave nothing back: no row of their own, no name in another's.
      R"({"ts":"2025-01-04T10:00:00+00:00","run":"r10","id":"pip","phase":"end","ok":true,"freed":0,"detail":"Done"})",
      R"({"ts":"2025-01-01T13:00:01Z","run":"r1","id":"yarn","phase":"end","ok":true,"freed":0})",
  };
  std::string content;
  for (const auto& l : lines) content += l + "\n";
  // This line has no line end and breaks off inside its JSON, as when the program was stopped
  // while writing. The readers have to pass over it.
  content += R"({"ts":"2025-01-03T00:00:00+00:00","run":"r8","id":"npm","phase":"end","ok":tr)";  // half written
  t::write_file(w.state() / "caches.jsonl", content, 0600);

  // The sum is 100 + 10 from r1, 5 from r2, 2 from r6 and 3 from r7. Start lines, lines whose "ok"
  // is false or missing, and lines that lack a time, have text after the JSON or aren't valid
  // UTF-8 add nothing.
  EXPECT_EQ(freed_total(w.env), 120u);
  std::vector<std::string> got;
  for (const auto& r : runs(w.env)) got.push_back(json::compact(to_json(r)));
  // The newest run comes first, by time in UTC: 09:00+02:00 becomes 07:00. r6 and r7 share an
  // instant and keep the log's order. A run's time is that of its first counted end line, so r1
  // has 10:00:01 and not 13:00. It names pip, whose line has no figure, but not yarn, which freed
  // 0.
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"run":"r2","ts":"2025-01-02T07:00:00+00:00","ids":["pnpm"],"freed":5})",
                     R"({"run":"r6","ts":"2025-01-01T11:00:00+00:00","ids":["yarn"],"freed":2})",
                     R"({"run":"r7","ts":"2025-01-01T11:00:00+00:00","ids":["uv"],"freed":3})",
                     R"({"run":"r1","ts":"2025-01-01T10:00:01+00:00","ids":["npm","pip","npm"],"freed":110})",
                 }));
}

TEST(CacheClear, OneRunUnderTheLockThenTheSavedScanLowered) {
  t::CacheWorld w;
  // This is far more than the tools can free, so a finding that was left alone is easily told from
  // one that was lowered.
  constexpr std::uint64_t kBig = 1'000'000'000'000'000;
  model::ScanReport report;
  report.global_findings = {t::cache_finding("npm", "npm cache", kBig),
                            t::cache_finding("docker", "Docker build cache", kBig),
                            t::cache_finding("pip", "pip cache", kBig)};
  state::save_cache(w.env, report);

  const fs::path npm_cache = w.home() / ".npm/_cacache";
  allocate(npm_cache / "content-v2/blob", 4'000'000);
  std::vector<Job> jobs = {
      job_for("npm", w.tool("npm", "/bin/rm -rf " + (npm_cache / "content-v2").string())),
      job_for("docker", w.tool("docker", "echo 'Total reclaimed space: 1GB'"), {{"builder", "prune"}}),
      job_for("pip", w.tool("pip3", "echo 'ERROR: no cache'; exit 1")),
  };
  jobs[0].path = npm_cache.string();
  const std::uint64_t npm_before = size::reclaimable(npm_cache);

  {
    // The lock is held by this same process, and clear must still be refused. It is let go at the
    // end of the block, before the real clearing.
    auto held = state::lock(w.env);
    ASSERT_TRUE(held);
    auto refused = clear(w.env, jobs);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, JobError::Kind::Busy);
    EXPECT_EQ(refused.error().text, state::kLockedSentence);
    // The refusal comes before the log is opened, so a busy state folder leaves no trace of the
    // attempt.
    EXPECT_FALSE(fs::exists(w.state() / "caches.jsonl"));
  }

  std::vector<std::string> told;
  // The callback is told of each job in order, the failed one included, and a failed job doesn't
  // hold up the next.
  auto cleared = clear(w.env, jobs, [&](const Outcome& o) { told.push_back(o.id); });
  ASSERT_TRUE(cleared) << cleared.error().text;
  EXPECT_EQ(told, (std::vector<std::string>{"npm", "docker", "pip"}));
  EXPECT_EQ(cleared->run.size(), 20u);
  ASSERT_EQ(cleared->outcomes.size(), 3u);
  const Outcome& npm = cleared->outcomes[0];
  ASSERT_TRUE(npm.ok && npm.freed);
  EXPECT_EQ(cleared->outcomes[1].freed, 1'000'000'000u);
  EXPECT_FALSE(cleared->outcomes[2].ok);
  EXPECT_EQ(cleared->outcomes[2].detail, "ERROR: no cache");

  const auto lines = log_lines(w.state() / "caches.jsonl");
  // Three jobs write a start and an end line each, all under the one run id.
  ASSERT_EQ(lines.size(), 6u);
  for (const auto& l : lines) EXPECT_EQ(l["run"], cleared->run);

  const auto saved = state::read_cache(w.env);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*npm.freed, npm_before - size::reclaimable(npm_cache));
  // Taking the 4 MB off kBig would leave a finding close to kBig. A finding isn't left above what
  // its folder now holds, so the folder's size is expected.
  EXPECT_EQ(saved->global_findings[0].bytes, size::Sizer().size_path(npm_cache));
  EXPECT_EQ(saved->global_findings[1].bytes, kBig);  // Docker frees inside its disk image
  EXPECT_EQ(saved->global_findings[2].bytes, kBig);  // pip failed

  const auto history = runs(w.env);
  ASSERT_EQ(history.size(), 1u);
  // pip failed and isn't named. Docker is, though its finding stays as it was.
  EXPECT_EQ(history[0].ids, (std::vector<std::string>{"npm", "docker"}));
  EXPECT_EQ(history[0].freed, *npm.freed + 1'000'000'000u);
}


// After a clearing the findings hold what is left in the cache folders, measured again: the
// disk's free space can't tell, as another writer may take it meanwhile (here the tool itself
// fills the disk with as much as it removed).
TEST(CacheClear, FindingsHoldWhatIsLeftOfTheFolders) {
  t::CacheWorld w;
  const fs::path npm_cache = w.home() / ".npm/_cacache";
  const fs::path pip_cache = w.home() / ".cache/pip";
  // Four files of 4,000,000 bytes make the 16,000,000 that the tool later writes to "filler", so
  // the disk's free space hardly moves.
  for (int i = 0; i < 4; ++i) allocate(npm_cache / fmt::format("content-v2/blob{}", i), 4'000'000);
  allocate(npm_cache / "index-v5/kept", 20'000);
  allocate(pip_cache / "http-v2/blob", 3'000'000);

  // The findings as a scan measures them.
  const size::Sizer sizer;
  model::ScanReport report;
  report.global_findings = {t::cache_finding("npm", "npm cache", sizer.size_path(npm_cache)),
                            t::cache_finding("pip", "pip cache", sizer.size_path(pip_cache))};
  report.global_findings[0].path = npm_cache.string();
  report.global_findings[1].path = pip_cache.string();
  state::save_cache(w.env, report);

  Job npm = job_for("npm", w.tool("npm", fmt::format("/bin/rm -rf {0}/content-v2\n"
                                                     "/usr/bin/fallocate -l 16000000 {1}/filler",
                                                     npm_cache.string(), w.home().string())));
  npm.path = npm_cache.string();
  // A tool that fails after removing part of its cache: the finding shows what it left.
  Job pip = job_for("pip", w.tool("pip3", "/bin/rm -rf " + (pip_cache / "http-v2").string() + "\nexit 1"));
  pip.path = pip_cache.string();

  auto cleared = clear(w.env, {npm, pip});
  ASSERT_TRUE(cleared) << cleared.error().text;
  ASSERT_EQ(cleared->outcomes.size(), 2u);
  EXPECT_TRUE(cleared->outcomes[0].ok);
  EXPECT_FALSE(cleared->outcomes[1].ok);

  const auto saved = state::read_cache(w.env);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->global_findings[0].bytes, size::Sizer().size_path(npm_cache));
  // The bound shows that the finding really dropped from over 16 MB; the equality above would also
  // hold if nothing had been removed.
  EXPECT_LT(saved->global_findings[0].bytes, 1'000'000u);
  EXPECT_EQ(saved->global_findings[1].bytes, size::Sizer().size_path(pip_cache));
  EXPECT_LT(saved->global_findings[1].bytes, 100'000u);
}

// The lowered scan can't be saved (the disk is full): the clearing says the saved scan still
// counts what was cleared, as the scan says it when its own save fails.
TEST(CacheClear, ASavedScanThatCantBeLoweredIsSaid) {
  t::CacheWorld w;
  const fs::path npm_cache = w.home() / ".npm/_cacache";
  allocate(npm_cache / "content-v2/blob", 4'000'000);
  model::ScanReport report;
  report.global_findings = {t::cache_finding("npm", "npm cache", size::Sizer().size_path(npm_cache))};
  report.global_findings[0].path = npm_cache.string();
  // The note alone is twice the limit set below, so saving the report must fail there, while the
  // few short log lines still fit.
  report.global_findings[0].note = std::string(100'000, 'n');  // a report far larger than the disk takes
  // This save has to come before the limit, or there would be no saved scan to keep.
  state::save_cache(w.env, report);
  Job npm = job_for("npm", w.tool("npm", "/bin/rm -rf " + (npm_cache / "content-v2").string()));
  npm.path = npm_cache.string();

  // The result is declared outside the block so that it outlives the limit, which has to end
  // before the checks read and compare files.
  std::optional<JobResult<Cleared>> cleared;
  {
    t::FileSizeLimit disk(50'000);  // the log's lines fit
    cleared = clear(w.env, {npm});
  }
  // The first star opens the optional; the result inside has its own test for success. A scan that
  // can't be saved is a warning and doesn't turn the clearing into an error.
  ASSERT_TRUE(*cleared) << (*cleared).error().text;
  ASSERT_EQ((*cleared)->outcomes.size(), 1u);
  EXPECT_TRUE((*cleared)->outcomes[0].ok);
  EXPECT_FALSE(fs::exists(npm_cache / "content-v2"));
  EXPECT_EQ((*cleared)->scan_warning,
            "DustPail couldn't update your last scan because the disk is full, so it still counts the caches that "
            "were cleared. Free some disk space, then scan again.");
  EXPECT_EQ(state::read_cache(w.env), report) << "the saved scan stays whole";
}

TEST(CacheClear, WhatAFindingHoldsAfterAJob) {
  const auto outcome = [](bool ok, std::optional<std::uint64_t> freed, std::optional<std::uint64_t> before,
                          std::optional<std::uint64_t> after) {
    Outcome o{.id = "npm", .label = "npm cache", .ok = ok, .freed = freed};
    o.folder_before = before;
    o.folder_after = after;
    return o;
  };
  // With folder figures, each result is the finding less what the folder lost, stopping at 0: 10 -
  // (10 - 4) = 4, 100 - (900 - 800) = 0, and 13 - (50 - 1) is cut to 0. This holds after a failure
  // too. Without them `freed` is taken off, 13 - 5 = 8, but just for a job that ended well.
  const struct Case {
    const char* name;
    std::uint64_t finding;
    Outcome outcome;
    std::uint64_t left;
  } cases[] = {
      {"emptied while the disk gained nothing", 13'000'000, outcome(true, 0, 13'000'000, 20'000), 20'000},
      // The scan counted only what no project shares; a fresh measure counts everything.
      {"store files shared with projects", 100, outcome(true, 100, 900, 800), 0},
      {"grew since the scan, then emptied", 13, outcome(true, 0, 50, 1), 0},
      {"failed after removing part", 10, outcome(false, 6, 10, 4), 4},
      {"no folder, ended well", 13, outcome(true, 5, {}, {}), 8},
      {"no folder, freed more than the finding", 13, outcome(true, 50, {}, {}), 0},
      {"no folder, failed", 13, outcome(false, 5, {}, {}), 13},
      {"no folder, nothing measured", 13, outcome(true, {}, {}, {}), 13},
  };
  for (const auto& c : cases) EXPECT_EQ(left_in_finding(c.finding, c.outcome), c.left) << c.name;
}

// A stop between two jobs, a stop while a tool runs, and a progress callback that throws: no
// further job starts, the tool that ran is killed with its group, the saved scan is lowered by
// the jobs that ran, and the lock is let go.
TEST(CacheClear, AStopOrAThrowingCallbackStartsNoFurtherJob) {
  struct Case {
    const char* name;
    enum { StopAfterFirst, StopDuringSecond, ThrowAfterFirst } how;
    JobError::Kind kind;
    std::string_view text;
  };
  for (const Case& c : {Case{"stop after the first job", Case::StopAfterFirst, JobError::Kind::Cancelled, kCancelledSentence},
                        Case{"stop while the second tool runs", Case::StopDuringSecond, JobError::Kind::Cancelled,
                             kCancelledSentence},
                        Case{"callback throws", Case::ThrowAfterFirst, JobError::Kind::Other, clean::kFaultSentence}}) {
    SCOPED_TRACE(c.name);
    t::CacheWorld w;
    model::ScanReport report;
    const model::Finding npm_cache = t::cache_finding("npm", "npm cache", 1'000'000'000'000'000);
    report.global_findings = {npm_cache};
    state::save_cache(w.env, report);

    const fs::path sleeper = w.home() / "sleeper.pid";
    const fs::path pip_ran = w.home() / "pip-ran";
    const fs::path npm_folder = w.home() / ".npm/_cacache";
    allocate(npm_folder / "content-v2/blob", 1'000'000);
    std::vector<Job> jobs = {
        job_for("npm", w.tool("npm", "/bin/rm -rf " + (npm_folder / "content-v2").string())),
        job_for("yarn", w.tool("yarn", fmt::format("/bin/sleep 600 & echo $! > {0}.tmp; /bin/mv {0}.tmp {0}; wait",
                                                   sleeper.string()))),
        job_for("pip", w.tool("pip3", fmt::format(": > {}", pip_ran.string()))),
    };
    jobs[0].path = npm_folder.string();
    std::stop_source quit;
    // The stop token goes into a copy. w.env stays without it, so reading the saved scan and
    // taking the lock at the end aren't affected by the stop.
    Env env = w.env;
    env.stop = quit.get_token();
    std::jthread stopper;
    if (c.how == Case::StopDuringSecond) {
      // The thread asks for the stop once the sleeper's file is there, which proves that the
      // second tool is already running.
      stopper = std::jthread([&] {
        if (t::wait_for_file(sleeper)) quit.request_stop();
      });
    }
    std::vector<std::string> told;
    std::optional<std::uint64_t> npm_freed;
    const auto out = clear(env, jobs, [&](const Outcome& o) {
      // The outcome is noted before the callback throws or asks for the stop, so `told` also holds
      // the job that set it off.
      told.push_back(o.id + (o.ok ? " ok" : " " + o.detail));
      if (o.id == "npm") npm_freed = o.freed;
      if (c.how == Case::ThrowAfterFirst) throw std::runtime_error("the window is gone");
      if (c.how == Case::StopAfterFirst) quit.request_stop();
    });
    if (stopper.joinable()) stopper.join();
    // The call ends in an error although npm was cleared. What it did can be seen from the
    // callback and the saved scan.
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, c.kind);
    EXPECT_EQ(out.error().text, c.text);
    EXPECT_FALSE(fs::exists(pip_ran)) << "a job started after the stop";
    if (c.how == Case::StopDuringSecond) {
      // The tool that was stopped is reported to the callback as well, as not ok and with its own
      // sentence.
      EXPECT_EQ(told, (std::vector<std::string>{"npm ok", "yarn Cancelled before it finished"}));
      EXPECT_TRUE(t::ended(std::stoi(t::text_of(sleeper)))) << "the tool's background child outlived the stop";
    } else {
      EXPECT_EQ(told, std::vector<std::string>{"npm ok"});
      EXPECT_FALSE(fs::exists(sleeper)) << "a job started after the stop";
    }
    const auto saved = state::read_cache(w.env);
    ASSERT_TRUE(saved);
    ASSERT_TRUE(npm_freed);
    // Even after a stop or a throw, the saved scan is lowered before clear returns; otherwise it
    // would still count files that are gone.
    EXPECT_EQ(saved->global_findings[0].bytes, size::Sizer().size_path(npm_folder)) << "the job that ran was not counted";
    EXPECT_TRUE(state::lock(w.env)) << "the lock was kept";
  }
}

}  // namespace
}  // namespace dustpail::caches
