/*
 * Prepares text for a project's agent files and writes it once the person has agreed. A preview
 * checks the project and the target, builds the text and stores it in an action under a token; the
 * write command takes that action back through `run_here`, which asks with the confirmation built
 * here and then calls the matching `write_*_now`. Time passes between the two, so the write
 * functions look at the disk again and don't rely on what the preview saw.
 */
#include "app/commands/rules.h"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "app/app.h"
#include "app/commands/texts.h"
#include "app/state/guards.h"
#include "core/agents/instructions.h"
#include "core/agents/rules.h"
#include "core/agents/snippets.h"
#include "core/base/text.h"
#include "core/base/userfile.h"
#include "core/base/util.h"

namespace dustpail::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOnlyWritesFound = "DustPail only writes into projects it found.";
constexpr std::size_t kShownRules = 8;
constexpr std::size_t kShownRuleChars = 110;
Result<json::Json> write_rules_now(App& app, const RulesAction& action) {
  // The project the preview was for must still be in the last walk, at the same folder.
  if (!known_project(app.env, action.project)) return fail("That project is no longer in the last walk.");
  const fs::path project(action.project);
  if (auto ok = userfile::no_links(project, fs::path(action.target)); !ok) return fail(std::move(ok.error()));

  auto written = snippets::write_rules(project, action.target_name, action.block);
  if (!written) return fail(std::move(written.error()));
  return json::Json(action.file_text);
}

Result<json::Json> write_instructions_now(App& app, const InstructionsAction& action) {
  (void)app;
  const fs::path folder(action.folder);
  if (instructions::has_instructions(folder)) return fail("Instructions appeared in the meantime, so nothing was written.");
  if (auto ok = userfile::no_links(folder, folder / "CLAUDE.md"); !ok) return fail(std::move(ok.error()));
  if (action.folder.find('\0') != std::string::npos) return fail("Odd folder name.");
  // Also covers a CLAUDE.md that appears after the check above: the create step fails and the
  // sentence says so. Mode 0644 lets the owner write and others read.
  auto made = userfile::create_new(folder, "CLAUDE.md", action.draft, 0644);
  if (!made) {
    switch (made.error().step) {
      case userfile::Step::Folder: return fail("Couldn't open the project folder.");
      case userfile::Step::Create: return fail("Couldn't create CLAUDE.md: a file by that name may have appeared.");
      default: return fail("Couldn't write CLAUDE.md. Nothing was left behind.");
    }
  }
  return json::Json(fmt::format("Added CLAUDE.md to {}.", action.project_name));
}

// `false` leaves the busy flag alone, so these writes can run beside a job that holds it.
constexpr HereSpec<RulesAction, json::Json> kRulesWrite{false, ask_with<rules_confirmation>, kCancelledNothingWritten,
                                                        write_rules_now};
constexpr HereSpec<InstructionsAction, json::Json> kInstructionsWrite{
    false, ask_with<instructions_confirmation>, kCancelledNothingWritten, write_instructions_now};

}  // namespace

json::Json to_json(const RulesPreview& p) {
  return json::Json{{"token", json::nullable(p.token)}, {"file", p.file}, {"exists", p.exists}, {"block", p.block}};
}

json::Json to_json(const InstructionsPreview& p) {
  return json::Json{{"token", json::nullable(p.token)}, {"content", p.content}};
}

Result<RulesPreview> rules_preview(App& app, std::string project, std::string target,
                                   std::vector<std::string> triggers) {
  auto found = known_project(app.env, project, kOnlyWritesFound);
  if (!found) return fail(std::move(found.error()));
  const auto relative = snippets::rules_target(target);
  if (!relative) return fail("Unknown file.");
  const fs::path folder(found->path);
  const fs::path file = folder / *relative;
  // Refused here already, so the person isn't asked about a write that would fail on the same
  // check.
  if (auto ok = userfile::no_links(folder, file); !ok) return fail(std::move(ok.error()));

  const auto chosen = snippets::chosen_prompts(snippets::load(app.env), triggers);
  if (chosen.empty()) return fail("Pick at least one prompt.");
  // Two layers: the result fails when the file can't be read, and the optional inside is empty
  // when there is no file, which counts as empty text for the block below.
  auto existing = snippets::read_rules_file(file);
  if (!existing) return fail(std::move(existing.error()));

  const bool cursor = target == "cursor";
  // Two texts come from the choice: the bare block, kept in the action for the write, and what
  // `block_for` makes of it for the page. The move into the action has to come after `block_for`
  // has read it.
  std::string block = snippets::rules_block(chosen);
  RulesPreview out{.token = std::nullopt,
                   .file = text::path_text(*relative),
                   .exists = existing->has_value(),
                   // What the write adds: a new or blank cursor file gets its head too.
                   .block = snippets::block_for(block, cursor, existing->value_or(""))};
  RulesAction action{file.string(), std::move(block), found->name, out.file, cursor, found->path, target};
  return remember_preview(app, std::move(out), true, std::move(action));
}

Confirmation rules_confirmation(const RulesAction& action) {
  std::vector<std::string> shown;
  std::size_t non_empty = 0;
  std::string_view rest = action.block;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view raw = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::string_view line = text::trim(raw);
    if (line.empty()) continue;
    // Counted before the skips, so comment lines and rules past the eighth are in the total that
    // `more` is worked out from.
    ++non_empty;
    if (line.starts_with("<!--") || shown.size() >= kShownRules) continue;
    shown.push_back(text::take_scalars(util::printable(line), kShownRuleChars));
  }
  std::string lines;
  for (const auto& l : shown) lines += (lines.empty() ? "" : "\n") + l;
  // The 2 allows for two comment lines, counted but not shown. With those and 8 rules the count is
  // 10, not above 8 + 2, so no dots; a ninth rule makes it 11 and adds them.
  const std::string more = non_empty > shown.size() + 2 ? "\n…" : "";
  return {fmt::format("Add house rules to {}?", util::printable(action.file_text)),
          fmt::format("In {}. Agents will read:\n\n{}{}\n\nOnly the house rules block DustPail wrote is replaced; "
                      "everything else in the file stays exactly as it is.",
                      util::printable(action.project_name), lines, more),
          "Add them"};
}

// The token is spent before the question, so after a "no" the person needs a new preview.
Outcome<json::Json> rules_write(App& app, std::string token) { return run_here(app, token, kRulesWrite); }

Result<InstructionsPreview> instructions_preview(App& app, std::string path) {
  auto found = known_project(app.env, path, kOnlyWritesFound);
  if (!found) return fail(std::move(found.error()));
  const fs::path folder(found->path);
  if (instructions::has_instructions(folder)) return fail("This project already has instructions for agents.");
  // The draft is copied into the action as well, so the text written later is the text the page
  // was given, even if the project has changed since.
  InstructionsPreview out{.token = std::nullopt, .content = instructions::draft(folder, found->name, found->kind)};
  InstructionsAction action{found->path, out.content, found->name};
  return remember_preview(app, std::move(out), true, std::move(action));
}

Confirmation instructions_confirmation(const InstructionsAction& action) {
  return {fmt::format("Add CLAUDE.md to {}?", util::printable(action.project_name)),
          "A new file at the top of the project. Edit it any time: agents read it at the start of every session.",
          "Add it"};
}

Outcome<json::Json> instructions_write(App& app, std::string token) { return run_here(app, token, kInstructionsWrite); }

}  // namespace dustpail::app
