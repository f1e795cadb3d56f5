// What a leaked secret looks like: the key pattern table, its combined expression, the names
// of files that usually hold secrets and their labels. Scanning, the leak checks, the commit
// guard and backups all read them from here.
//
// Everything here is pure and may be called from any number of threads at once.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace dustpail::backup {
// True when the last '/'-separated component of the path, lower-cased, is the name of a
// file that usually holds secrets (".env", "id_rsa", "secrets.yml", "prod.pem", …).
// Names with an example-like ending (".example", ".sample", ".template", ".dist",
// ".defaults", ".schema", ".md") never are. Pure; safe on any thread.
bool secret_name(std::string_view path);

}  // namespace dustpail::backup

namespace dustpail::leaks {


enum class Severity { High, Low };

// One kind of key: the label a finding carries, its regular expression and its severity.
//
// Every expression is written so that RE2 (text or Latin-1 bytes), `grep -E` and git's
// `-G`/`grep -E` (POSIX ERE) read it alike: ASCII bracket classes, counted repetitions and
// nothing else; no anchors, no word boundaries, no single quote (the commit guard puts the
// expressions into a shell script between single quotes). Matching is case-sensitive.
struct Pattern {
  std::string_view label;
  std::string_view expression;
  Severity severity;
};

// The fifteen key patterns in their fixed order. Labels repeat ("GitHub token",
// "OpenAI key"); only "Stripe test key" is Low.
extern const std::array<Pattern, 15> PATTERNS;

// The expressions of PATTERNS in table order joined with "|" (no groups added): a text
// matches it exactly when some row matches.
std::string combined_pattern();

// The label of a secret file name ("…/.env" gives ".env file"), or nothing when
// `backup::secret_name` refuses the path.
std::optional<std::string> name_label(std::string_view path);

}  // namespace dustpail::leaks
