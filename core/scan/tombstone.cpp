/*
 * Works out why a project stopped and words a short epitaph for it. `tombstone` asks `cause` for a
 * number, uses it as the row of the epitaph table, picks one of that row's templates and fills in
 * the placeholders. `cause` is a chain of checks in a fixed order where the first match decides,
 * so moving a check changes results. The subject checks go through `mentions`, which matches
 * lower-cased text against the word lists.
 */
#include "core/scan/tombstone.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "core/base/text.h"
#include "core/base/util.h"

namespace dustpail::tombstone {
namespace {

using std::string_view_literals::operator""sv;

constexpr std::int64_t kDay = 86'400;
// Shortest span between birth and last activity, in seconds, that counts as a start for a project
// without git.
constexpr std::int64_t kTwoDays = 172'800;

struct Epitaphs {
  std::string_view name;
  std::vector<std::string_view> templates;
};

// The row index is the `Cause` value, so rows must stay in enum order. Each row needs at least one
// template, because `tombstone` takes the path hash modulo the number of templates.
const std::array<Epitaphs, 9>& epitaphs() {
  static const std::array<Epitaphs, 9> table = {{
      {"Died at birth", {"{name}. Scaffolded, never opened again.", "Here lies a README and a dream."}},
      {"Killed by auth",
       {"Born {born_day}. Died {died_day}. Killed by auth.", "Couldn't get past the login screen. Neither could we."}},
      {"Killed by payments", {"Almost took money. Almost.", "Died at checkout."}},
      {"Deploy hell", {"Worked on localhost. Rest in localhost.", "Fought the build. The build won."}},
      {"Died mid-sentence", {"Last words: \"{last_subject}\""}},
      {"Shinier idea", {"Left for a younger, shinier repo.", "Replaced by {sibling} within days."}},
      {"Scope creep", {"Wanted to be everything. Became {commits} commits."}},
      {"The agent gave up", {"Even the AI said no."}},
      {"Natural causes", {"{days} days of vibes. Then silence.", "Gone quiet after {commits} commits."}},
  }};
  return table;
}

// Whole seconds from `from` to `to`, rounded toward zero.
std::int64_t seconds_between(time::Timestamp from, time::Timestamp to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// Maximal runs of letters and digits of lower-cased text.
std::vector<std::string_view> tokens(std::string_view lowered) {
  // The results are views into `lowered`, so the caller has to keep that string alive while it
  // uses them.
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < lowered.size()) {
    // `next_scalar` moves `pos` past the character, so its start is kept here to end a token just
    // before the separator.
    const std::size_t at = pos;
    const char32_t c = text::next_scalar(lowered, pos);
    if (text::is_alphanumeric(c)) {
      if (start == std::string_view::npos) start = at;
    } else if (start != std::string_view::npos) {
      out.push_back(lowered.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  // A token at the end of the text has no separator to close it: "fix login" yields "fix" in the
  // loop and "login" here.
  if (start != std::string_view::npos) out.push_back(lowered.substr(start));
  return out;
}

// Floors to the day instead of truncating, so instants before 1970 also fall on their own day.
std::string_view weekday_of(time::Timestamp t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  return time::weekday_name(std::chrono::weekday(day).c_encoding());
}

std::string lower_trimmed(std::string_view subject) { return text::lower(text::trim(text::lossy(subject))); }

}  // namespace

// "auth" is short and matches only as a whole token, so "author" is no hit and "oauth" needs its
// own entry.
const std::vector<std::string_view> kAuthWords = {"auth",   "login",   "signin",    "sign in",
                                                  "signup", "clerk",   "nextauth",  "supabase.auth",
                                                  "oauth",  "session", "magic link"};
const std::vector<std::string_view> kPaymentWords = {"stripe", "checkout",     "billing", "lemonsqueezy",
                                                     "paddle", "subscription", "paywall", "payment"};
const std::vector<std::string_view> kDeployWords = {"deploy", "vercel",  "docker",  "build fix",  "ci",
                                                    "env",    "netlify", "railway", "dockerfile", "coolify"};
// "ship" has four letters and doesn't cover "shipped", so both are listed.
const std::vector<std::string_view> kLaunchWords = {"launch", "ship", "shipped", "deploy", "v1", "release", "live"};
const std::vector<std::string_view> kRevertWords = {"revert", "undo", "broken", "rollback", "restore"};

// Numbers past the last cause are clamped to natural causes, which keeps the index inside the
// table.
std::string_view cause_name(unsigned cause) { return epitaphs()[std::min<unsigned>(cause, kNaturalCauses)].name; }

// Only the subject is lower-cased, so the words passed in must already be in lower case.
bool mentions(std::string_view subject, std::span<const std::string_view> words) {
  const std::string lowered = text::lower(text::lossy(subject));
  const auto toks = tokens(lowered);
  for (const std::string_view word : words) {
    // Tokens hold neither spaces nor dots, so such a word can only be found in the full text.
    if (word.find_first_of(" .") != std::string_view::npos) {
      if (lowered.find(word) != std::string::npos) return true;
    } else if (word.size() >= 5) {
      if (std::ranges::any_of(toks, [&](std::string_view t) { return t.starts_with(word); })) return true;
    } else {
      if (std::ranges::any_of(toks, [&](std::string_view t) { return t == word; })) return true;
    }
  }
  return false;
}

std::int64_t lifespan_days(const Facts& facts) {
  if (!facts.born_at) return 0;
  // Integer division drops a started day: 47 hours give 1.
  const std::int64_t days = seconds_between(*facts.born_at, facts.last_activity_at) / kDay;
  return std::max<std::int64_t>(days, 0);
}

unsigned cause(const Facts& facts) {
  // A project without git and without a birth date can't show two days of life, so it counts as
  // died at birth.
  const bool took_off = facts.git
                            ? facts.commit_count >= 2
                            : (facts.born_at && seconds_between(*facts.born_at, facts.last_activity_at) >= kTwoDays);
  if (!took_off) return kDiedAtBirth;

  // Commits come newest first, so this is the latest ten, or an empty span when there are none.
  const std::span<const git::Commit> newest(facts.commits.data(), std::min<std::size_t>(facts.commits.size(), 10));
  const auto any_newest = [&](const std::vector<std::string_view>& words) {
    return std::ranges::any_of(newest, [&](const git::Commit& c) { return mentions(c.subject, words); });
  };
  if (any_newest(kAuthWords)) return kAuth;
  if (any_newest(kPaymentWords)) return kPayments;

  // With no commits the share test below would read 0 >= 0 and call everything deploy hell, and
  // `front()` would have nothing to return.
  if (!facts.commits.empty()) {
    const auto deploys = static_cast<std::size_t>(
        std::ranges::count_if(newest, [](const git::Commit& c) { return mentions(c.subject, kDeployWords); }));
    // At least 30% in whole numbers: 3 of 10 passes (30 >= 30), 2 of 10 doesn't (20 < 30), and 1
    // of 3 does (10 >= 9).
    if (deploys * 10 >= newest.size() * 3) return kDeployHell;

    static constexpr std::array kFiller = {"asdf"sv, "test"sv, "temp"sv, "save"sv, "stuff"sv, "update"sv, "changes"sv};
    const std::string last = lower_trimmed(facts.commits.front().subject);
    // The filler word must be the whole subject: "update" matches, "update readme" doesn't. Length
    // is counted in characters, so "wip" or an empty subject also ends here.
    if (text::scalar_count(last) < 4 || std::ranges::find(kFiller, std::string_view(last)) != kFiller.end()) {
      return kMidSentence;
    }
  }

  if (facts.successor) return kShinierIdea;

  // The launch words are looked for in all the commits held, not just the newest ten.
  if (lifespan_days(facts) >= 15 && facts.commit_count >= 41 &&
      std::ranges::none_of(facts.commits, [](const git::Commit& c) { return mentions(c.subject, kLaunchWords); })) {
    return kScopeCreep;
  }

  const std::size_t recent = std::min<std::size_t>(facts.commits.size(), 3);
  for (std::size_t i = 0; i < recent; ++i) {
    const std::string who = text::lower(text::lossy(facts.commits[i].co_authors));
    const bool agent = who.find("claude") != std::string::npos || who.find("cursor") != std::string::npos ||
                       who.find("copilot") != std::string::npos;
    // The agent and the revert word must be in the same commit.
    if (agent && mentions(facts.commits[i].subject, kRevertWords)) return kAgentGaveUp;
  }
  return kNaturalCauses;
}

model::Tombstone tombstone(const Facts& facts) {
  const unsigned c = cause(facts);
  const Epitaphs& e = epitaphs()[c];
  // Hashing the path gives a project the same epitaph on each run while its path and the templates
  // stay the same.
  const std::uint64_t hash = util::fnv1a(facts.path);
  std::string epitaph(e.templates[hash % e.templates.size()]);

  const std::int64_t days = lifespan_days(facts);
  std::string last_subject;
  if (!facts.commits.empty()) {
    last_subject = text::take_scalars(text::trim(text::lossy(facts.commits.front().subject)), 40);
  }
  // A count of one takes its noun in the singular: "1 day of vibes", "Became 1 commit".
  const std::int64_t shown_days = days == 0 ? 1 : days;
  // Must run before the numbers go in, since the pattern contains the placeholder itself.
  if (shown_days == 1) text::replace_all(epitaph, "{days} days", "{days} day");
  if (facts.commit_count == 1) text::replace_all(epitaph, "{commits} commits", "{commits} commit");
  text::replace_all(epitaph, "{name}", facts.name);
  text::replace_all(epitaph, "{days}", std::to_string(shown_days));
  text::replace_all(epitaph, "{commits}", std::to_string(facts.commit_count));
  // Two commits are enough to get past the birth check, so a git project can arrive here without a
  // birth date.
  text::replace_all(epitaph, "{born_day}", facts.born_at ? weekday_of(*facts.born_at) : std::string_view("someday"));
  text::replace_all(epitaph, "{died_day}", weekday_of(facts.last_activity_at));
  text::replace_all(epitaph, "{last_subject}", last_subject);
  text::replace_all(epitaph, "{sibling}", facts.successor ? std::string_view(*facts.successor) : "something new");

  model::Tombstone out;
  out.cause = std::string(e.name);
  out.epitaph = std::move(epitaph);
  // Keeps the real 0 for a project that lived less than a day, although the epitaph says 1.
  out.lifespan_days = days;
  return out;
}

}  // namespace dustpail::tombstone
