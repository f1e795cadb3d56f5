// Operations over the commit guard and the undo of an agent's changes.
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/safety/guard.h"
#include "core/safety/undo_agent.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
namespace guard = dustpail::guard;
namespace undo_agent = dustpail::undo_agent;

namespace {

// Turning the guard on and turning it off both return a status or an error, so they share this
// ending. guard-status doesn't need it, since its status comes without an error.
Result<std::string> status_text(const Result<guard::Status>& s) {
  if (!s) return dustpail::fail(s.error());
  return dpcore::json_text(guard::to_json(*s));
}

// Turns SINCE into whole seconds for the planning. "1700000000" passes as that number, while
// "yesterday" fails with a sentence that quotes it back, so the caller sees which argument was
// wrong.
Result<std::int64_t> since_arg(const std::string& text) {
  if (auto n = dustpail::text::parse_i64(text)) return *n;
  return dustpail::fail("\"" + text + "\" isn't a number of seconds since 1970.");
}

}  // namespace

DPCORE_OP("guard-status", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("guard-status");
  return dpcore::json_text(guard::to_json(guard::status(env)));
});

DPCORE_OP("guard-on", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("guard-on");
  return status_text(guard::turn_on(env));
});

DPCORE_OP("guard-off", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("guard-off");
  return status_text(guard::turn_off(env));
});

DPCORE_OP("guard-repair", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("guard-repair");
  const auto rewrote = guard::repair_if_needed(env);
  if (!rewrote) return dustpail::fail(rewrote.error());
  // Both words are successes: "true" says something was rewritten, "false" that no rewrite took
  // place. They are valid JSON as they stand, so json_text isn't needed.
  return std::string(*rewrote ? "true" : "false");
});

DPCORE_OP("agent-undo-plan", "DIR SINCE", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 2) return dpcore::usage("agent-undo-plan");
  // Parsed before anything looks at the folder, so a bad SINCE ends the operation with no plan
  // made.
  const auto since = since_arg(a[1]);
  if (!since) return dustpail::fail(since.error());
  return dpcore::json_text(undo_agent::to_json(undo_agent::plan(env, a[0], *since)));
});

// Plans, then carries that plan out at the Env's clock.
DPCORE_OP("agent-undo-apply", "DIR SINCE", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 2) return dpcore::usage("agent-undo-apply");
  const auto since = since_arg(a[1]);
  if (!since) return dustpail::fail(since.error());
  // The plan is made afresh, not taken from an earlier agent-undo-plan. Changes made in the folder
  // between the two operations can therefore alter what is applied.
  const auto kept = undo_agent::plan(env, a[0], *since);
  // This is the step that acts, and it gets the very plan made above, with no second look in
  // between that could differ.
  const auto record = undo_agent::apply(env, kept, dustpail::time::unix_seconds(env.now()));
  if (!record) return dustpail::fail(record.error());
  return dpcore::json_text(undo_agent::to_json(*record));
});

DPCORE_OP("agent-undo-restore", "DIR", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("agent-undo-restore");
  // Success brings a sentence to show, which is printed as a JSON string; a failure goes out as an
  // error instead.
  const auto sentence = undo_agent::restore(env, a[0]);
  if (!sentence) return dustpail::fail(sentence.error());
  return dpcore::json_text(*sentence);
});

DPCORE_OP("agent-undo-last", "DIR", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("agent-undo-last");
  const auto record = undo_agent::last(env, a[0]);
  // Having no record is a normal answer and prints null, not an error.
  return dpcore::json_text(record ? undo_agent::to_json(*record) : nlohmann::ordered_json(nullptr));
});
