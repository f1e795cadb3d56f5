#include "core/scan/tombstone.h"

#include <gtest/gtest.h>

#include "core/base/util.h"

namespace dustpail::tombstone {
namespace {

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kBorn = 1'714'521'600;  // 2024-05-01T00:00:00Z, a Wednesday

// A git project with the given subjects (newest first) that lived `days`.
Facts git_facts(std::vector<std::string> subjects, std::int64_t days = 20) {
  Facts f;
  f.name = "proj";
  f.path = "/p/proj";
  f.git = true;
  f.born_at = time::from_unix(kBorn);
  f.last_activity_at = time::from_unix(kBorn + days * kDay);
  std::int64_t t = kBorn + days * kDay;
  for (auto& s : subjects) f.commits.push_back(git::Commit{t--, std::move(s), ""});
  f.commit_count = static_cast<std::uint32_t>(f.commits.size());
  return f;
}

// A path whose epitaph template index (hash modulo 2) is `parity`.
std::string path_with_parity(unsigned parity) {
  for (int i = 0;; ++i) {
    std::string p = "/p/x" + std::to_string(i);
    if (util::fnv1a(p) % 2 == parity) return p;
  }
}

TEST(TombstoneMentions, Table) {
  const struct {
    const char* subject;
    const std::vector<std::string_view>* words;
    bool expected;
  } cases[] = {
      {"Fix authentication flow", &kAuthWords, false},
      {"Signing in works", &kAuthWords, true},
      {"Design in progress", &kAuthWords, true},
      {"AUTH: tidy", &kAuthWords, true},
      {"use Supabase.Auth now", &kAuthWords, true},
      {"Deployed to prod", &kDeployWords, true},
      {"deployment notes", &kDeployWords, true},
      {"ci-fix", &kDeployWords, true},
      {"circle back", &kDeployWords, false},
      {"shipping soon", &kLaunchWords, false},
      {"Shipped v1", &kLaunchWords, true},
      {"", &kRevertWords, false},
  };
  for (const auto& c : cases) EXPECT_EQ(mentions(c.subject, *c.words), c.expected) << c.subject;
}

TEST(TombstoneCause, Rules) {
  // One commit: died at birth, whatever it says.
  auto f = git_facts({"Add login with stripe"});
  EXPECT_EQ(cause(f), kDiedAtBirth);

  // Without git: one day of life is died at birth, no birth time too; twenty days is natural.
  Facts plain;
  plain.born_at = time::from_unix(kBorn);
  plain.last_activity_at = time::from_unix(kBorn + kDay);
  EXPECT_EQ(cause(plain), kDiedAtBirth);
  plain.last_activity_at = time::from_unix(kBorn + 2 * kDay - 1);
  EXPECT_EQ(cause(plain), kDiedAtBirth);
  plain.last_activity_at = time::from_unix(kBorn + 20 * kDay);
  EXPECT_EQ(cause(plain), kNaturalCauses);
  plain.born_at.reset();
  EXPECT_EQ(cause(plain), kDiedAtBirth);

  EXPECT_EQ(cause(git_facts({"Wire up stripe", "Add login page"})), kAuth);
  EXPECT_EQ(cause(git_facts({"stripe checkout", "Initial commit"})), kPayments);
  EXPECT_EQ(cause(git_facts({"Add vercel config", "Initial commit"})), kDeployHell);

  std::vector<std::string> ten(8, "Tidy the header");
  ten.insert(ten.begin(), {"deploy again", "deploy"});
  EXPECT_EQ(cause(git_facts(ten)), kNaturalCauses);

  EXPECT_EQ(cause(git_facts({"  Update  ", "Initial commit"})), kMidSentence);
  EXPECT_EQ(cause(git_facts({"Updates", "Initial commit"})), kNaturalCauses);
  EXPECT_EQ(cause(git_facts({"abc", "Initial commit"})), kMidSentence);

  f = git_facts({"wip", "Initial commit"});
  f.successor = "proj-next";
  EXPECT_EQ(cause(f), kMidSentence);
  f.commits[0].subject = "Tidy the header";
  EXPECT_EQ(cause(f), kShinierIdea);
}

TEST(TombstoneCause, ScopeCreepAndAgent) {
  std::vector<std::string> many(30, "More things");
  auto f = git_facts(many, 15);
  f.commit_count = 41;
  EXPECT_EQ(cause(f), kScopeCreep);
  f.commits[20].subject = "Shipped v1";
  EXPECT_EQ(cause(f), kNaturalCauses);
  f.commit_count = 40;
  f.commits[20].subject = "More things";
  EXPECT_EQ(cause(f), kNaturalCauses);

  f = git_facts({"Revert the last change", "b thing", "c thing", "d thing"});
  f.commits[0].co_authors = "Claude <noreply@anthropic.com>";
  EXPECT_EQ(cause(f), kAgentGaveUp);
  f.commits[0].co_authors.clear();
  f.commits[0].subject = "Tidy the header";
  f.commits[3].subject = "Revert the last change";
  f.commits[3].co_authors = "Claude <noreply@anthropic.com>";
  EXPECT_EQ(cause(f), kNaturalCauses);
}

TEST(Tombstone, EpitaphsAndLifespan) {
  auto f = git_facts({"WIP", "Initial commit"});
  auto t = tombstone(f);
  EXPECT_EQ(t.cause, "Died mid-sentence");
  EXPECT_EQ(t.epitaph, "Last words: \"WIP\"");
  EXPECT_EQ(t.lifespan_days, 20);

  // The quoted subject is trimmed and keeps its case.
  f.commits[0].subject = "  Changes\t";
  EXPECT_EQ(tombstone(f).epitaph, "Last words: \"Changes\"");

  // "{name}" is replaced first, so a name holding "{commits}" gets the count too.
  f = git_facts({"Initial commit"});
  f.name = "n{commits}";
  f.path = path_with_parity(0);
  t = tombstone(f);
  EXPECT_EQ(t.cause, "Died at birth");
  EXPECT_EQ(t.epitaph, "n1. Scaffolded, never opened again.");
  f.path = path_with_parity(1);
  EXPECT_EQ(tombstone(f).epitaph, "Here lies a README and a dream.");

  // "{sibling}" is replaced last: a successor's "{days}" stays as it is.
  f = git_facts({"Tidy the header", "Initial commit"});
  f.successor = "new{days}";
  f.path = path_with_parity(1);
  EXPECT_EQ(tombstone(f).epitaph, "Replaced by new{days} within days.");

  // Weekdays in UTC: born on a Wednesday, died 19 days later on a Monday.
  f = git_facts({"Add login", "Initial commit"}, 19);
  f.path = path_with_parity(0);
  EXPECT_EQ(tombstone(f).epitaph, "Born Wednesday. Died Monday. Killed by auth.");
  f.born_at.reset();
  t = tombstone(f);
  EXPECT_EQ(t.epitaph, "Born someday. Died Monday. Killed by auth.");
  EXPECT_EQ(t.lifespan_days, 0);

  // Born after its last activity: lifespan 0, shown as 1.
  f = git_facts({"Tidy the header", "Initial commit"});
  f.born_at = f.last_activity_at + std::chrono::seconds(kDay * 3);
  f.path = path_with_parity(0);
  t = tombstone(f);
  EXPECT_EQ(t.cause, "Natural causes");
  EXPECT_EQ(t.lifespan_days, 0);
  EXPECT_EQ(t.epitaph, "1 day of vibes. Then silence.");
}

}  // namespace
}  // namespace dustpail::tombstone
