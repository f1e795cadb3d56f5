#include "core/safety/backup.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/base/text.h"

namespace dustpail::backup {
namespace {

// Endings of templates and documentation: such a file is never a secret file.
constexpr std::array<std::string_view, 7> kExcludedEndings = {
    ".example", ".sample", ".template", ".dist", ".defaults", ".schema", ".md"};

constexpr std::array<std::string_view, 10> kKeyFileEndings = {
    ".pem", ".key", ".p12", ".pfx", ".p8", ".jks", ".keystore", ".ppk", ".tfstate", ".kdbx"};

constexpr std::array<std::string_view, 12> kExactNames = {
    "id_rsa",  "id_dsa",    "id_ecdsa",    "id_ed25519",       ".netrc",           ".npmrc",
    ".pypirc", ".htpasswd", "credentials", ".git-credentials", "credentials.json", "terraform.tfvars"};

constexpr std::array<std::string_view, 5> kNameBeginnings = {
    "secrets.", "client_secret", "service-account", "service_account", "firebase-adminsdk"};

bool ends_with_any(std::string_view name, auto const& endings) {
  return std::ranges::any_of(endings, [&](std::string_view e) { return name.ends_with(e); });
}

}  // namespace

bool secret_name(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string name = text::lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (ends_with_any(name, kExcludedEndings)) return false;
  const std::string_view n = name;
  return n.ends_with(".env") || n.find(".env.") != std::string_view::npos || ends_with_any(n, kKeyFileEndings) ||
         std::ranges::find(kExactNames, n) != kExactNames.end() ||
         std::ranges::any_of(kNameBeginnings, [&](std::string_view b) { return n.starts_with(b); });
}

}  // namespace dustpail::backup
