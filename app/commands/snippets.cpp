/*
 * Runs the snippet library's commands, the pack files and the emoji lists. Commands that need the
 * library load it from its file, and saving it or installing a pack reloads the expander once the
 * file is written, so the triggers it matches follow what was saved. A pack file comes in by two
 * steps: the import reads it, tries it against the library and remembers it under a token, and the
 * apply installs that remembered pack. Text typed by the person is cut to a fixed number of
 * characters before it is used in a search or a file name.
 */
#include "app/commands/snippets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/app.h"
#include "core/agents/matcher.h"
#include "core/agents/rules.h"
#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/settings.h"
#include "core/base/text.h"
#include "core/base/userfile.h"

namespace dustpail::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotAPack = "That isn't a pack file.";

// The one filter both pack dialogs show.
std::vector<FileFilter> pack_filters() { return {FileFilter{"DustPail pack", {"*.json"}}}; }

// After every successful change of the library: the expander matches the new triggers at once.
void library_changed(App& app) { app.state.expander()->reload(); }

PackResult pack_result(snippets::Installed installed) {
  // What the installer calls skipped, the page receives as `kept`.
  return PackResult{std::move(installed.library), std::move(installed.added), std::move(installed.skipped)};
}

Result<PackResult> install_and_reload(App& app, const snippets::Pack& pack) {
  auto installed = snippets::install_saved(app.env, pack);
  // A failed install returns before the reload, so the expander goes on with the triggers it had.
  if (!installed) return fail(std::move(installed.error()));
  library_changed(app);
  return pack_result(std::move(*installed));
}

std::string first_chars(std::string_view text, std::size_t n) {
  // Invalid bytes are replaced before the cut, and the cut counts Unicode scalars, not bytes, so
  // it can't split a character in the middle.
  return text::take_scalars(text::lossy(text), n);
}

}  // namespace

json::Json to_json(const PackPreview& p) {
  json::Json out = json::Json::object();
  out["token"] = p.token;
  out["pack"] = snippets::to_json(p.pack);
  out["kept"] = p.kept;
  return out;
}

json::Json to_json(const PackResult& r) {
  json::Json out = json::Json::object();
  out["library"] = snippets::to_json(r.library);
  out["added"] = r.added;
  out["kept"] = r.kept;
  return out;
}

json::Json to_json(const EmojiBook& b) {
  json::Json out = json::Json::object();
  out["popular"] = emoji::to_json(b.popular);
  out["all"] = emoji::to_json(b.all);
  return out;
}

std::string pack_name(std::string_view name) {
  // Trimmed twice: first so that leading blanks don't use up the 40 characters, then again because
  // the cut can end on a blank. A name whose 40th character is a space, with more text after it,
  // comes out 39 characters long or shorter.
  const std::string cut = first_chars(text::trim(text::lossy(name)), kPackNameChars);
  const auto trimmed = text::trim(cut);
  return trimmed.empty() ? std::string("My snippets") : std::string(trimmed);
}

Result<snippets::Pack> read_pack_file(const std::string& path) {
  // One descriptor for every check and the read, so the file looked at is the file read. Not
  // waiting on open: a FIFO or a device put in the file's place can't hold the command.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return fail(plain(FileError::from_errno(errno), "read that file"));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(plain(FileError::from_errno(errno), "read that file"));
  // The size is only meaningful for a regular file, so the kind is tested first. A file of exactly
  // kMaxPackBytes is still accepted.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > snippets::kMaxPackBytes) {
    return fail(std::string(kNotAPack));
  }
  // The limit is one byte above the largest pack. A file that grew after fstat then shows up as
  // too big in the next check, instead of being cut at the limit and parsed as if it were whole.
  auto bytes = files::read_all(fd.get(), static_cast<std::uint64_t>(st.st_size), snippets::kMaxPackBytes + 1);
  if (!bytes) return fail(plain(FileError::other("read failed"), "read that file"));
  if (bytes->size() > snippets::kMaxPackBytes) return fail(std::string(kNotAPack));  // grew meanwhile
  if (!text::valid_utf8(*bytes)) return fail("That file isn't text.");
  return snippets::read_pack(*bytes);
}

Result<json::Json> snippets_get(App& app) {
  auto loaded = snippets::load_checked(app.env);
  auto out = snippets::to_json(loaded.library);
  // The key is there only when there is something to tell, so the page can test for its presence.
  if (!loaded.notice.empty()) out["notice"] = std::move(loaded.notice);
  return out;
}

Result<snippets::Library> snippets_save(App& app, snippets::Library library) {
  auto saved = snippets::save(app.env, library);
  // A refused save goes back as it is and skips the reload, so the expander keeps matching the
  // library it had.
  if (!saved) return saved;
  library_changed(app);
  return saved;
}

Result<snippets::Library> snippets_used(App& app, std::string trigger) { return snippets::mark_used(app.env, trigger); }

Result<json::Json> snippets_find(App& app, std::string query) {
  // A longer query is shortened to 60 characters, not refused.
  const auto found = snippets::find(snippets::load(app.env), first_chars(query, kFindQueryChars), kFindHits);
  json::Json out = json::Json::array();
  for (const auto& s : found) out.push_back(snippets::to_json(s));
  return out;
}

Result<snippets::Export> snippets_export(App& app) { return snippets::export_claude(app.env, snippets::load(app.env)); }

Result<json::Json> packs_builtin(App&) {
  json::Json out = json::Json::array();
  for (const auto& p : snippets::builtin_packs()) out.push_back(snippets::to_json(p));
  return out;
}

Result<PackResult> pack_add(App& app, std::string name) {
  for (const auto& pack : snippets::builtin_packs()) {
    // The name must match exactly. An unknown one falls through to the refusal without touching
    // the library.
    if (pack.name == name) return install_and_reload(app, pack);
  }
  return fail("Unknown pack.");
}

Result<json::Json> pack_export(App& app, std::vector<std::string> triggers, std::string name) {
  const auto library = snippets::load(app.env);
  std::vector<snippets::Snippet> chosen;
  // The pack follows the library's order, not the order of `triggers`. A trigger the library
  // doesn't hold is passed over, and one named twice still adds its snippet once.
  for (const auto& s : library.snippets) {
    if (std::ranges::find(triggers, s.trigger) != triggers.end()) chosen.push_back(s);
  }
  // Checked before the dialog, so nobody picks a place for a pack with nothing in it.
  if (chosen.empty()) return fail("Pick at least one snippet.");
  const std::string pack = pack_name(name);

  const auto place = app.services.dialogs.save_file("", fmt::format("{}.dustpail.json", pack), pack_filters());
  if (!place) return json::Json(nullptr);
  const fs::path file(*place);
  // A path such as "/home/me/" ends in a slash and has no file name, so it is refused here.
  if (!file.is_absolute() || !file.has_filename()) return fail("That place isn't a file.");

  // The folder the person chose may be reached through a link (a linked Downloads folder); the
  // file itself is never written through one. Replaced whole through a temp file beside it: a
  // failed write leaves the old file as it was.
  std::error_code ec;
  // canonical needs the folder to exist. When it fails, the folder is used as chosen, and a
  // failure to write there is reported by the replace below.
  fs::path folder = fs::canonical(file.parent_path(), ec);
  if (ec) folder = file.parent_path();
  // The process id keeps two running copies of the program from sharing one temp file.
  const std::string temp = fmt::format(".dustpail-pack-{}.tmp", static_cast<long>(::getpid()));
  if (auto written = userfile::replace(folder, file.filename(), snippets::write_pack(pack, chosen), temp); !written) {
    return fail(plain(written.error().error, "save the pack"));
  }
  // The answer is the path as chosen, not the one with its links resolved.
  return json::Json(text::path_text(file));
}

Result<json::Json> pack_import(App& app) {
  const auto place = app.services.dialogs.open_file("", pack_filters());
  if (!place) return json::Json(nullptr);
  auto pack = read_pack_file(*place);
  if (!pack) return fail(std::move(pack.error()));
  // A trial on a freshly loaded library: it finds a pack that can't be installed before a token is
  // given out, and which of its entries would be skipped. The trial's library is dropped, and
  // nothing is saved.
  auto trial = snippets::install(snippets::load(app.env), *pack);
  if (!trial) return fail(std::move(trial.error()));
  // The action gets its own copy of the pack, made before the original is moved into the preview
  // below. The apply uses this copy, so a later change to the file doesn't alter what gets
  // installed.
  auto token = app.state.remember(PackImportAction{std::make_shared<const snippets::Pack>(*pack)});
  if (!token) return fail(std::move(token.error()));
  return to_json(PackPreview{std::move(*token), std::move(*pack), std::move(trial->skipped)});
}

Outcome<PackResult> pack_import_apply(App& app, std::string token) {
  auto action = app.state.take_as<PackImportAction>(token);
  if (!action) return fail(std::move(action.error()));
  // Installs into the library as it is saved now. If that changed since the preview, the kept list
  // here can differ from the one shown there.
  return install_and_reload(app, *action->pack);
}

Result<EmojiBook> emoji_all(App& app) {
  // The skin tone is read from the settings on each call, so a change of tone shows in the next
  // answer with nothing to refresh.
  const auto tone = state::load_settings(app.env).skin_tone;
  return EmojiBook{emoji::favorites(tone), emoji::all(tone)};
}

Result<json::Json> emoji_search(App& app, std::string query) {
  const auto tone = state::load_settings(app.env).skin_tone;
  return emoji::to_json(emoji::search(first_chars(query, kEmojiQueryChars), kEmojiHits, tone, true));
}

}  // namespace dustpail::app
