/*
 * Puts a library's prompts where coding agents read them, in two ways. For a project,
 * `rules_block` turns the prompts picked by `chosen_prompts` into a marked block, and
 * `write_rules` reads the target file, swaps or appends the block through `apply_rules` and
 * replaces the file. For the home folder, `export_claude` writes one command file per prompt and
 * deletes its own leftovers. Both recognise earlier output in the files themselves, by marker
 * lines or by a header line, so no separate record is kept.
 */
#include "core/agents/rules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/userfile.h"
#include "core/scan/bulk.h"

namespace dustpail::snippets {
namespace {

constexpr std::string_view kNotOurs = "already there and not made by DustPail";
// 70 characters are at most 280 bytes of UTF-8, so the description cannot push the
// `dustpail-snippet` line past the 2048 bytes that `ours` reads.
constexpr std::size_t kDescriptionChars = 70;
constexpr std::uint64_t kOursPrefixBytes = 2048;

void remove_all(std::string& text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// The rule line's text of one prompt: placeholders and markers gone, one line, no colon at
// the end.
std::string rule_of(std::string_view prompt) {
  // For "Explain this:", a line break and "{clipboard}", the placeholder goes, the break becomes a
  // space and is trimmed, and the colon is cut, leaving "Explain this". A prompt that is just a
  // placeholder ends up empty, and `rules_block` skips it.
  std::string t(prompt);
  remove_all(t, "{clipboard}");
  remove_all(t, "{cursor}");
  remove_all(t, kRulesStart);
  remove_all(t, kRulesEnd);
  std::ranges::replace(t, '\n', ' ');
  std::ranges::replace(t, '\r', ' ');
  std::string_view v = text::trim(t);
  while (v.ends_with(':')) v.remove_suffix(1);
  return std::string(text::trim(v));
}

// The command name of a checked snippet's trigger.
std::string name_of(const Snippet& s) { return std::string(command_name(s.trigger).value_or("")); }

}  // namespace

// ---- House rules ---------------------------------------------------------------------------

std::string rules_block(const std::vector<Snippet>& snippets) {
  // `apply_rules` finds the block again by its markers, so each must stand alone on its line. The
  // newline after the end marker pairs with the one `apply_rules` removes, so repeated writes add
  // no blank lines.
  std::string out = fmt::format("{}\n## House rules\n\n", kRulesStart);
  for (const auto& s : snippets) {
    if (s.kind != Kind::Prompt) continue;
    const std::string rule = rule_of(s.text);
    if (!rule.empty()) out += fmt::format("- {}\n", rule);
  }
  out += fmt::format("\n{}\n", kRulesEnd);
  return out;
}

std::optional<std::size_t> marker_line(std::string_view text, std::string_view marker, std::size_t from) {
  // A marker quoted within a sentence is passed over; it counts only when it fills its whole line.
  for (std::size_t at = text.find(marker, from); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    const bool line_start = at == 0 || text[at - 1] == '\n';
    const std::string_view after = text.substr(at + marker.size());
    const bool line_end = after.empty() || after.starts_with('\n') || after.starts_with("\r\n");
    if (line_start && line_end) return at;
  }
  return std::nullopt;
}

std::string apply_rules(std::string_view existing, std::string_view block) {
  if (const auto start = marker_line(existing, kRulesStart, 0)) {
    // The search for the end begins at the start marker, so an end marker standing earlier is not
    // paired with it. A replacement needs both.
    if (const auto end = marker_line(existing, kRulesEnd, *start)) {
      std::string_view after = existing.substr(*end + kRulesEnd.size());
      if (after.starts_with('\n')) after.remove_prefix(1);
      return fmt::format("{}{}{}", existing.substr(0, *start), block, after);
    }
  }
  if (text::trim(existing).empty()) return std::string(block);
  return fmt::format("{}{}\n{}", existing, existing.ends_with('\n') ? "" : "\n", block);
}

// The result follows the library's order, not that of `triggers`, and triggers that match no
// prompt are ignored.
std::vector<Snippet> chosen_prompts(const Library& library, const std::vector<std::string>& triggers) {
  std::vector<Snippet> out;
  for (const auto& s : library.snippets) {
    if (s.kind == Kind::Prompt && std::ranges::find(triggers, s.trigger) != triggers.end()) out.push_back(s);
  }
  return out;
}

std::optional<fs::path> rules_target(std::string_view target) {
  if (target == "claude") return fs::path("CLAUDE.md");
  if (target == "agents") return fs::path("AGENTS.md");
  if (target == "cursor") return fs::path(".cursor/rules/dustpail.mdc");
  return std::nullopt;
}

Result<std::optional<std::string>> read_rules_file(const fs::path& file) {
  struct stat st{};
  // Absence is a success without text, unlike the failures below. `lstat` looks at a link itself,
  // so a link is refused as not regular.
  if (::lstat(file.c_str(), &st) != 0) return std::optional<std::string>();
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kRulesFileBytes) {
    return fail("That file is too big or not a regular file.");
  }
  auto bytes = userfile::read_bounded(file, kRulesFileBytes, userfile::Links::Refuse);
  if (!bytes || !text::valid_utf8(*bytes)) return fail("That file isn't text.");
  return bytes;
}

std::string block_for(const std::string& block, bool cursor, std::string_view existing) {
  // Front matter has to open the file, so it is added only while the file holds nothing. It lies
  // outside the markers, so later writes replace the block and leave it in place.
  if (cursor && text::trim(existing).empty()) return fmt::format("{}{}", kCursorFrontmatter, block);
  return block;
}

Result<RulesWritten> write_rules(const fs::path& project, std::string_view target, const std::string& block) {
  const auto relative = rules_target(target);
  if (!relative) return fail("Unknown file.");
  const fs::path file = project / *relative;
  // Checked before the folders are made, so that none is made through a link, and again once they
  // exist.
  if (auto ok = userfile::no_links(project, file); !ok) return fail(ok.error());
  if (!file.has_parent_path()) return fail("No folder.");
  if (auto made = userfile::make_folders(project, relative->parent_path()); !made) {
    return fail(plain(made.error(), "make the folder"));
  }
  if (auto ok = userfile::no_links(project, file); !ok) return fail(ok.error());

  auto existing = read_rules_file(file);
  if (!existing) return fail(existing.error());
  const std::string old_text = existing->value_or("");
  const std::string text = apply_rules(old_text, block_for(block, target == "cursor", old_text));

  // The process id keeps two running instances from sharing a temporary file.
  const std::string temp = fmt::format(".dustpail-rules-{}.tmp", static_cast<long>(::getpid()));
  if (auto written = userfile::replace(project, *relative, text, temp); !written) {
    const auto& e = written.error();
    return fail(e.step == userfile::Step::Rename ? e.error.text : plain(e.error, "write the rules"));
  }
  return RulesWritten{.file = text::path_text(*relative), .exists = existing->has_value()};
}

// ---- Command export ------------------------------------------------------------------------

json::Json to_json(const Export& result) {
  json::Json skipped = json::Json::array();
  for (const auto& [file, reason] : result.skipped) skipped.push_back(json::Json::array({file, reason}));
  json::Json j = json::Json::object();
  j["folder"] = result.folder;
  j["written"] = result.written;
  j["removed"] = result.removed;
  j["skipped"] = std::move(skipped);
  return j;
}

std::optional<fs::path> export_folder(const Env& env) {
  // An empty HOME would put the folder below the working folder.
  if (!env.home || env.home->empty()) return std::nullopt;
  return *env.home / ".claude/commands/dustpail";
}

std::string command_file(const Snippet& snippet) {
  const std::string_view first_line = std::string_view(snippet.text).substr(0, snippet.text.find('\n'));
  std::string description =
      text::take_scalars(first_line.ends_with('\r') ? first_line.substr(0, first_line.size() - 1) : first_line,
                         kDescriptionChars);
  // The description stands in a double-quoted YAML string, where a backslash starts an escape and
  // a double quote would end it.
  std::erase(description, '\\');
  std::ranges::replace(description, '"', '\'');

  std::string body(text::trim(snippet.text));
  remove_all(body, "{cursor}");
  // Claude Code replaces $ARGUMENTS with what the user types after the command. It stands in for
  // the clipboard where the prompt uses one, and otherwise goes at the end.
  std::string_view suffix = "\n\n$ARGUMENTS";
  if (body.find("{clipboard}") != std::string::npos) {
    text::replace_all(body, "{clipboard}", "$ARGUMENTS");
    suffix = "";
  }
  return fmt::format(
      "---\ndescription: \"{}\"\nargument-hint: \"[what to work on]\"\ndustpail-snippet: \"{}\"\n---\n\n{}{}\n",
      description, name_of(snippet), body, suffix);
}

Result<Export> export_claude(const Env& env, const Library& library) {
  const auto folder = export_folder(env);
  if (!folder) return fail("No home folder.");
  // Names become file names below, so the library is validated before anything is created.
  if (auto problem = validate(library)) return fail(std::move(*problem));

  std::error_code ec;
  fs::create_directories(folder->parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));
  // The last folder is looked at before it is made or used, so a link in its place is refused
  // instead of followed, as is a folder of another user.
  struct stat st{};
  if (::lstat(folder->c_str(), &st) != 0) {
    if (::mkdir(folder->c_str(), 0777) != 0) return fail(os_error_text(errno));
  } else if (!S_ISDIR(st.st_mode)) {
    return fail(fmt::format("{} isn't a real folder.", text::path_text(*folder)));
  } else if (st.st_uid != ::geteuid()) {
    return fail(fmt::format("{} belongs to another user.", text::path_text(*folder)));
  }

  Export result{.folder = text::path_text(*folder)};
  std::set<std::string> ours_now;
  for (const auto& s : library.snippets) {
    if (s.kind != Kind::Prompt) continue;
    const std::string name = name_of(s);
    const std::string file_name = name + ".md";
    ours_now.insert(file_name);
    const fs::path path = *folder / file_name;
    if (::lstat(path.c_str(), &st) == 0 && !ours(path)) {
      result.skipped.emplace_back(file_name, kNotOurs);
      continue;
    }
    // A failed write ends the export with an error; files written before it stay.
    if (auto w = state::write_private(path, command_file(s)); !w) return fail(w.error().text);
    result.written.push_back("/" + name);
  }

  std::vector<bulk::Entry> entries;
  // Removes what earlier exports left: a file goes if it ends in ".md", belongs to no current
  // prompt and passes `ours`. If the folder can't be listed, nothing is removed and the export
  // still succeeds.
  if (bulk::list_into(*folder, entries, [](std::string_view, bulk::Kind) { return false; })) {
    std::ranges::sort(entries, {}, &bulk::Entry::name);
    for (const auto& e : entries) {
      const std::string name = text::lossy(e.name);
      if (!name.ends_with(".md") || ours_now.contains(name)) continue;
      const fs::path path = *folder / e.name;
      if (!ours(path)) continue;
      if (::unlink(path.c_str()) == 0) result.removed.push_back("/" + name.substr(0, name.size() - 3));
    }
  }
  return result;
}

// A file is ours when its front matter has a line starting with the key that `command_file`
// writes; the same words after the closing "---" do not count. A link or an unreadable file is not
// ours, so `export_claude` neither overwrites nor deletes it.
bool ours(const fs::path& path) {
  const auto bytes =
      userfile::read_bounded(path, kOursPrefixBytes, userfile::Links::Refuse, userfile::Oversize::Prefix);
  if (!bytes) return false;
  // The cut at 2048 bytes can split a character, so the text is decoded leniently.
  const std::string text = text::lossy(*bytes);
  if (!text.starts_with("---\n")) return false;
  const std::string_view head = std::string_view(text).substr(0, text.find("\n---"));
  const auto lines = text::lines(head);
  return std::any_of(lines.begin(), lines.end(),
                     [](std::string_view line) { return line.starts_with("dustpail-snippet:"); });
}

}  // namespace dustpail::snippets
