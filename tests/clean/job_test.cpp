// The clean and undo jobs: the lock, the journal and the saved report around a run, and what a
// stop, a failing callback or a held lock leaves behind.
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/state.h"
#include "core/clean/journal.h"
#include "core/clean/plan.h"
#include "core/clean/run.h"
#include "core/clean/undo.h"
#include "tests/clean/fixture.h"
#include "tests/support/support.h"

namespace dustpail::clean {
namespace {

using model::State;
using testing::node_project;
using testing::project_record;
using testing::regen_finding;
using testing::World;
using testing::write_file;

// A dead node project with node_modules and dist, saved as the last scan, and an npm of the
// world's own that puts node_modules back.
struct DeadShop {
  World w;
  fs::path shop;
  Plan plan;

  DeadShop() {
    const fs::path bin = w.home() / ".local" / "bin";
    write_file(bin / "npm", "#!/bin/sh\nmkdir -p node_modules/left-pad\n", 0755);
    w.env().tool_dirs = {bin, "/usr/bin", "/bin"};
    shop = node_project(w.home() / "code" / "shop", 100);
    model::ScanReport report;
    report.projects.push_back(project_record(shop, State::Dead, {regen_finding(shop / "node_modules", 900),
                                                                 regen_finding(shop / "dist", 100, "build output")}));
    state::save_cache(w.env(), report);
    plan = plan_with(w.env(), report, {}, {}, true, false);
  }

  fs::path journal() const { return w.state() / "journal.jsonl"; }

  std::vector<std::string> journal_lines() const {
    std::vector<std::string> out;
    for (const auto& e : read_journal(journal())) out.push_back(e.status + " " + e.item.label);
    return out;
  }

  std::vector<std::string> saved_labels() {
    std::vector<std::string> out;
    // Held here: a range over a member of the returned temporary would outlive it.
    const auto report = state::read_cache(w.env());
    for (const auto& f : report.value().projects.at(0).findings) out.push_back(f.label);
    return out;
  }
};

// The run stops after its first removal, by a stop or by a callback that throws. Either way
// the removal in hand is journalled whole, nothing more is touched, the saved report forgets
// what went, and the run can be undone.
TEST(CleanJob, AStopOrAThrowingCallbackEndsTheRunWithAWholeJournalThatUndoes) {
  struct Case {
    const char* name;
    bool throws;
    JobError::Kind kind;
    std::string_view text;
  };
  for (const Case& c : {Case{"stop", false, JobError::Kind::Cancelled, kCancelledSentence},
                        Case{"throw", true, JobError::Kind::Other, kFaultSentence}}) {
    SCOPED_TRACE(c.name);
    DeadShop f;
    ASSERT_EQ(f.plan.items.size(), 2u);
    std::stop_source quit;
    Env env = f.w.env();
    env.stop = quit.get_token();
    std::vector<std::string> removed;
    const auto out = run_job(env, f.plan, [&](const Progress& p) {
      const auto* done = std::get_if<Done>(&p);
      if (!done) return;
      removed.push_back(done->item.label);
      if (c.throws) throw std::runtime_error("the window is gone");
      quit.request_stop();
    });
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, c.kind);
    EXPECT_EQ(out.error().text, c.text);
    // The larger folder goes first, then the run ends before dist.
    EXPECT_EQ(removed, std::vector<std::string>{"node_modules"});
    EXPECT_FALSE(fs::exists(f.shop / "node_modules"));
    EXPECT_TRUE(fs::exists(f.shop / "dist" / "index.js"));
    EXPECT_EQ(f.journal_lines(), (std::vector<std::string>{"planned node_modules", "done node_modules"}));
    EXPECT_EQ(f.saved_labels(), std::vector<std::string>{"dist"});

    // The state lock was let go, and the journal undoes what the run removed.
    const auto undo = undo_plan(read_journal(f.journal()), std::nullopt);
    ASSERT_TRUE(undo);
    ASSERT_EQ(undo->steps.size(), 1u);
    const auto failed = undo_job(f.w.env(), *undo, {});
    ASSERT_TRUE(failed) << failed.error().text;
    EXPECT_EQ(*failed, 0u);
    EXPECT_TRUE(fs::exists(f.shop / "node_modules" / "left-pad"));
    EXPECT_TRUE(runs(read_journal(f.journal())).front().undone);
  }
}

TEST(CleanJob, ErrorKindsForBusyNothingToDoAndAStopBeforeTheStart) {
  DeadShop f;
  const UndoPlan one_step{"20250102-000000-0001", {Step{"shop", f.shop.string(), {"npm", "ci"}}}, {}};
  {
    auto held = state::lock(f.w.env());
    ASSERT_TRUE(held);
    const auto clean = run_job(f.w.env(), f.plan, {});
    ASSERT_FALSE(clean);
    EXPECT_EQ(clean.error().kind, JobError::Kind::Busy);
    EXPECT_EQ(clean.error().text, state::kLockedSentence);
    const auto undo = undo_job(f.w.env(), one_step, {});
    ASSERT_FALSE(undo);
    EXPECT_EQ(undo.error().kind, JobError::Kind::Busy);
  }

  const auto nothing = undo_job(f.w.env(), UndoPlan{}, {});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().kind, JobError::Kind::NothingToDo);
  EXPECT_EQ(nothing.error().text, kNothingToUndoSentence);

  std::stop_source quit;
  quit.request_stop();
  Env stopped = f.w.env();
  stopped.stop = quit.get_token();
  const auto clean = run_job(stopped, f.plan, {});
  ASSERT_FALSE(clean);
  EXPECT_EQ(clean.error().kind, JobError::Kind::Cancelled);
  EXPECT_TRUE(fs::exists(f.shop / "node_modules" / "left-pad"));
  EXPECT_TRUE(fs::exists(f.shop / "dist"));
  EXPECT_TRUE(f.journal_lines().empty());
  const auto undo = undo_job(stopped, one_step, {});
  ASSERT_FALSE(undo);
  EXPECT_EQ(undo.error().kind, JobError::Kind::Cancelled);
}


// The trimmed scan can't be saved (the disk is full): the clean says the saved scan still lists
// what was removed, as the scan says it when its own save fails; so does a clean cut short.
TEST(CleanJob, ASavedScanThatCantBeTrimmedIsSaid) {
  const std::string warning =
      "DustPail couldn't update your last scan because the disk is full, so it still lists the folders that were "
      "removed. Free some disk space, then scan again.";
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped after the first folder" : "whole");
    DeadShop f;
    auto report = state::read_cache(f.w.env()).value();
    report.projects.at(0).last_subject = std::string(100'000, 's');  // far larger than the disk takes below
    ASSERT_TRUE(state::save_cache(f.w.env(), report));
    std::stop_source quit;
    Env env = f.w.env();
    env.stop = quit.get_token();
    std::optional<JobResult<Outcome>> out;
    {
      testing::FileSizeLimit disk(50'000);  // the journal's lines fit
      out = run_job(env, f.plan, [&](const Progress& p) {
        if (stopped && std::holds_alternative<Done>(p)) quit.request_stop();
      });
    }
    EXPECT_FALSE(fs::exists(f.shop / "node_modules"));
    EXPECT_EQ(f.saved_labels(), (std::vector<std::string>{"node_modules", "dist"})) << "the saved scan stays whole";
    if (stopped) {
      ASSERT_FALSE(*out);
      EXPECT_EQ((*out).error().text, std::string(kCancelledSentence) + " " + warning);
    } else {
      ASSERT_TRUE(*out) << (*out).error().text;
      EXPECT_EQ((*out)->done.size(), 2u);
      EXPECT_EQ((*out)->scan_warning, warning);
    }
  }
}

TEST(CleanJob, AnUndoWhoseJournalCantBeWrittenSaysSo) {
  DeadShop f;
  const auto out = run_job(f.w.env(), f.plan, {});
  ASSERT_TRUE(out) << out.error().text;
  const auto undo = undo_plan(read_journal(f.journal()), std::nullopt);
  ASSERT_TRUE(undo);
  ASSERT_EQ(undo->steps.size(), 1u);
  const std::string before = testing::read_file(f.journal());
  std::uint64_t ran = 0;
  {
    // The disk is full: the journal can't grow.
    testing::FileSizeLimit disk(before.size());
    const auto failed = undo_job(f.w.env(), *undo, [&](const Step&, const Result<void>& r) { ran += r ? 1 : 0; });
    ASSERT_FALSE(failed) << "the undo answered " << *failed << " failed with nothing written down";
    EXPECT_EQ(failed.error().kind, JobError::Kind::Other);
    EXPECT_EQ(failed.error().text,
              "The commands ran, but DustPail couldn't write the undo into its history because the disk is full, so "
              "it may offer this undo again. Free some disk space before you undo anything else.");
  }
  EXPECT_EQ(ran, 1u);
  EXPECT_TRUE(fs::exists(f.shop / "node_modules" / "left-pad"));
  EXPECT_EQ(testing::read_file(f.journal()), before) << "no torn line";
  EXPECT_FALSE(runs(read_journal(f.journal())).front().undone);
}

}  // namespace
}  // namespace dustpail::clean
