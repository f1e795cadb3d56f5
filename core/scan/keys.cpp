#include "core/scan/keys.h"

#include <algorithm>
#include <initializer_list>

#include "core/base/text.h"

namespace dustpail {
namespace {

bool ends_with_any(std::string_view name, auto const& endings) {
  return std::ranges::any_of(endings, [&](std::string_view e) { return name.ends_with(e); });
}

}  // namespace

namespace backup {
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

}  // namespace backup

namespace leaks {

// Prefixes are the issuers' published key formats. Bracket classes spell out ASCII ranges
// so that every engine (and every locale of grep) reads them the same way.
const std::array<Pattern, 15> PATTERNS = {{
    {"Private key", "-----BEGIN [A-Z ]*PRIVATE KEY-----", Severity::High},
    {"AWS key", "AKIA[0-9A-Z]{16}", Severity::High},
    {"Stripe live key", "sk_live_[0-9a-zA-Z]{20,}", Severity::High},
    {"Stripe restricted key", "rk_live_[0-9a-zA-Z]{20,}", Severity::High},
    {"GitHub token", "gh[pousr]_[0-9a-zA-Z]{30,}", Severity::High},
    {"GitHub token", "github_pat_[0-9a-zA-Z_]{40,}", Severity::High},
    {"Slack token", "xox[abprs]-[0-9a-zA-Z-]{10,}", Severity::High},
    {"Anthropic key", "sk-ant-[0-9a-zA-Z_-]{20,}", Severity::High},
    {"OpenAI key", "sk-proj-[0-9a-zA-Z_-]{20,}", Severity::High},
    {"npm token", "npm_[0-9a-zA-Z]{30,}", Severity::High},
    {"Google API key", "AIza[0-9a-zA-Z_-]{35}", Severity::High},
    {"GitLab token", "glpat-[0-9a-zA-Z_-]{20}", Severity::High},
    {"AWS temporary key", "ASIA[0-9A-Z]{16}", Severity::High},
    {"OpenAI key", "sk-[0-9a-zA-Z]{48}", Severity::High},
    {"Stripe test key", "sk_test_[0-9a-zA-Z]{20,}", Severity::Low},
}};

std::string combined_pattern() {
  std::string out;
  for (const Pattern& p : PATTERNS) {
    if (!out.empty()) out += '|';
    out += p.expression;
  }
  return out;
}

namespace {

bool starts_with_any(std::string_view name, std::initializer_list<std::string_view> beginnings) {
  return std::ranges::any_of(beginnings, [&](std::string_view b) { return name.starts_with(b); });
}

}  // namespace

std::optional<std::string> name_label(std::string_view path) {
  if (!backup::secret_name(path)) return std::nullopt;
  const auto slash = path.rfind('/');
  const std::string lowered = text::lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  const std::string_view name = lowered;
  // The first rule that holds gives the label; order matters (secrets.env is an .env file).
  if (name.ends_with(".env") || name.find(".env.") != std::string_view::npos) return ".env file";
  if (name.ends_with(".tfstate")) return "Terraform state";
  if (name == "terraform.tfvars") return "Terraform variables";
  if (name.ends_with(".kdbx")) return "Password database";
  if (name == ".htpasswd") return "Password file";
  constexpr std::array<std::string_view, 8> key_endings = {".pem", ".key", ".p12", ".pfx", ".p8", ".jks", ".keystore", ".ppk"};
  if (ends_with_any(name, key_endings) ||
      name.starts_with("id_"))
    return "Key file";
  if (starts_with_any(name, {"client_secret", "service-account", "service_account", "firebase-adminsdk"}))
    return "Service account key";
  if (name.starts_with("secrets.")) return "Secrets file";
  return "Credentials file";
}

}  // namespace leaks
}  // namespace dustpail
