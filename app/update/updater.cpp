/*
 * Finds a newer release and puts it in place of the program file. check fetches and parses the
 * manifest and answers it only when its version is newer than the current one. install takes such
 * a manifest, downloads the program into the private state folder, verifies it, writes the
 * verified bytes beside the target and renames them over it. A failure before the rename leaves
 * the old program as it was. Nothing here restarts: the new file runs from the next start.
 */
#include "app/update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "app/update/fetch.h"
#include "app/update/minisign.h"
#include "app/update/version.h"
#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/state.h"
#include "core/base/util.h"

namespace dustpail::app::update {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kManifestCap = 64 * 1024;
// Bounds memory as well as the download, since install reads the whole file in to verify it.
constexpr std::size_t kProgramCap = std::size_t{512} * 1024 * 1024;
constexpr std::chrono::seconds kManifestTime{30};
constexpr std::chrono::seconds kDownloadTime{900};

Result<std::string> text_field(const json::Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fail(std::string("The manifest has no \"") + key + "\" text.");
  return it->get<std::string>();
}

// write may take only part of the bytes, so this goes on until none are left; an interrupted call
// is repeated.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

// A rename is sure to outlast a power cut only when the folder holding the name is synced, not
// just the file.
bool sync_folder(const fs::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.valid() && ::fsync(dir.get()) == 0;
}

// A file that only this run knows: created exclusively under a random name, never through a
// link. Removed when the holder goes, unless `keep()` was called.
class FreshFile {
 public:
  // A constructor can't answer a Result, so callers must ask ok() before using the descriptor or
  // path. Up to four names are tried, whatever made the open fail; without a token it gives up at
  // once.
  FreshFile(const fs::path& folder, std::string_view stem, mode_t mode) {
    for (int attempt = 0; attempt < 4 && !fd_.valid(); ++attempt) {
      auto token = util::new_token();
      if (!token) return;
      path_ = folder / (std::string(stem) + token->substr(0, 12));
      fd_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    }
  }
  ~FreshFile() {
    // Without a valid descriptor this object created nothing, and path_ may name a file that was
    // there before, so it isn't removed.
    if (fd_.valid() && !kept_) ::unlink(path_.c_str());
  }
  FreshFile(const FreshFile&) = delete;
  FreshFile& operator=(const FreshFile&) = delete;
  bool ok() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  UniqueFd fd_;
  bool kept_ = false;
};

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return fail("The manifest isn't a JSON object.");
  Manifest m;
  auto version = text_field(*parsed, "version");
  auto url = text_field(*parsed, "url");
  auto signature = text_field(*parsed, "signature");
  if (!version) return fail(std::move(version.error()));
  if (!url) return fail(std::move(url.error()));
  if (!signature) return fail(std::move(signature.error()));
  m.version = std::move(*version);
  m.url = std::move(*url);
  m.signature = std::move(*signature);
  // Missing and null notes both mean none; a value of another type refuses the whole manifest.
  if (const auto notes = parsed->find("notes"); notes != parsed->end() && !notes->is_null()) {
    if (!notes->is_string()) return fail("The manifest's \"notes\" isn't a text.");
    m.notes = notes->get<std::string>();
  }
  return m;
}

Result<std::optional<Manifest>> check(const Section& section, std::string_view current) {
  auto body = fetch_text(Fetch{section.ca_file, kManifestCap, kManifestTime}, section.endpoint);
  if (!body) return fail(std::move(body.error()));
  auto manifest = parse_manifest(*body);
  if (!manifest) return fail(std::move(manifest.error()));
  // An empty optional in a successful Result means there is nothing newer; an error means it
  // couldn't be found out.
  if (!is_newer(manifest->version, current)) return std::optional<Manifest>();
  return std::optional<Manifest>(std::move(*manifest));
}

// The text the release must be signed with, to the letter: version "1.2.3" needs the trusted
// comment "DustPail 1.2.3". A change here makes verify refuse releases signed with the old
// wording.
std::string trusted_comment(std::string_view version) { return "DustPail " + std::string(version); }

Result<void> install(const Env& env, const Section& section, const Manifest& release) {
  // The key, the address and the target are tested before anything is stored or downloaded.
  auto key = parse_public_key(section.pubkey);
  if (!key) return fail(std::move(key.error()));
  if (!is_https(release.url)) return fail("The release isn't offered over https.");
  if (section.target.empty()) return fail("The program's own file isn't known.");
  auto folder = state::secure_dir(env);
  if (!folder) return fail(std::move(folder.error()));

  // Downloaded into the private folder; what was checked is what gets written. The process id
  // in the name lets a later sweep remove what a killed install left.
  state::sweep_leftovers(*folder);
  FreshFile download(*folder, fmt::format(".update-{}-", static_cast<std::uint32_t>(::getpid())), 0600);
  if (!download.ok()) return fail("The download couldn't be stored.");
  if (auto got = fetch_to_fd(Fetch{section.ca_file, kProgramCap, kDownloadTime}, release.url, download.fd()); !got) {
    return fail(std::move(got.error()));
  }
  // The download left the offset at the end of the file, so it goes back to the start first. From
  // here on the bytes in memory are used, not the file.
  const auto bytes = ::lseek(download.fd(), 0, SEEK_SET) == 0 ? files::read_all(download.fd(), 0, kProgramCap)
                                                                : std::nullopt;
  if (!bytes) return fail("The download couldn't be read back.");
  if (auto ok = verify(*key, *bytes, release.signature, trusted_comment(release.version)); !ok) {
    return fail(std::move(ok.error()));
  }

  const fs::path target(section.target);
  // rename can't cross filesystems, so the new file is made in the target's own folder. A bare
  // file name has an empty parent, which stands for the current folder.
  const fs::path beside = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  FreshFile fresh(beside, "." + target.filename().string() + ".new-", 0700);
  if (!fresh.ok()) return fail("The new program file couldn't be created.");
  // Synced before the rename, or a crash could leave the target's name on an incomplete file.
  // fchmod sets the final mode whatever the umask is, and only once the content is whole.
  if (!write_all(fresh.fd(), *bytes) || ::fsync(fresh.fd()) != 0 || ::fchmod(fresh.fd(), 0755) != 0) {
    return fail("The new program file couldn't be written.");
  }
  // The name changes over in one step, so a start finds either the old file or the new one, whole.
  // Writing into the target instead would fail while it is running.
  if (::rename(fresh.path().c_str(), target.c_str()) != 0) return fail("The new program file couldn't replace the old one.");
  // The random name is gone after the rename, so the destructor must not unlink it.
  fresh.keep();
  // The answer is ignored: the new file is already in place, so a failed sync doesn't make the
  // install fail.
  sync_folder(beside);
  return {};
}

}  // namespace dustpail::app::update
