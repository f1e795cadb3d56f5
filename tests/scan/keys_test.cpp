// The key pattern table: each row against key-shaped samples built here at run time (no
// key-looking text sits in this file), and the same expressions in every engine that reads
// them: RE2 (text and bytes), grep -E (the commit guard's hook) and git's -G and grep -E
// (the backup's history search).
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/scan/keys.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

using leaks::PATTERNS;
using leaks::Severity;
namespace t = dustpail::testing;

const std::string kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::string kLower = "abcdefghijklmnopqrstuvwxyz";
const std::string kDigits = "0123456789";
const std::string kAlnum = kUpper + kLower + kDigits;

// n characters drawn from the alphabet in a scattered but fixed order.
std::string run_of(const std::string& alphabet, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += alphabet[(i * 7 + 3) % alphabet.size()];
  return s;
}

std::string cat(std::initializer_list<std::string> parts) {
  std::string s;
  for (const auto& p : parts) s += p;
  return s;
}

struct Sample {
  std::size_t row;  // index into PATTERNS
  std::string positive;
  std::string negative;  // must not match this row
};

// One positive and one negative text per row. Prefixes are split so that no whole prefix is
// written here; the negatives miss by one thing: a count, a case, a type letter, a class.
std::vector<Sample> samples() {
  const std::string dash5 = "-----";
  const std::string begin = dash5 + "BEG" + "IN ";
  const std::string pk = std::string("PRI") + "VATE " + "KEY" + dash5;
  const std::string url = kAlnum + "_-";
  return {
      {0, cat({"text before ", begin, "OPENSSH ", pk, "\nMIIE"}), cat({begin, "openssh ", pk})},
      {1, cat({"id=", "AK", "IA", run_of(kUpper + kDigits, 16), "MORECAPS"}),
       cat({"AK", "IA", run_of(kUpper + kDigits, 15), "-x"})},
      {2, cat({"sk", "_live_", run_of(kAlnum, 24)}), cat({"sk", "_live_", run_of(kAlnum, 19), "_", run_of(kAlnum, 9)})},
      {3, cat({"rk", "_live_", run_of(kAlnum, 20)}), cat({"rk", "_live_", run_of(kAlnum, 10), "-", run_of(kAlnum, 10)})},
      {4, cat({"gh", "s_", run_of(kAlnum, 36)}), cat({"gh", "x_", run_of(kAlnum, 36)})},
      {5, cat({"github", "_pat_", run_of(kAlnum + "_", 82)}), cat({"github", "_pat_", run_of(kAlnum, 39), "."})},
      {6, cat({"xo", "xb-", run_of(kDigits, 11), "-", run_of(kAlnum, 24)}), cat({"xo", "xc-", run_of(kAlnum, 24)})},
      {7, cat({"sk", "-ant-", "api03-", run_of(url, 90)}), cat({"sk", "-ant-", run_of(url, 19), "!"})},
      {8, cat({"sk", "-proj-", run_of(url, 40)}), cat({"sk", "-Proj-", run_of(url, 40)})},
      {9, cat({"np", "m_", run_of(kAlnum, 36)}), cat({"NP", "M_", run_of(kAlnum, 36)})},
      {10, cat({"key: \"", "AI", "za", run_of(url, 35), "\""}), cat({"AI", "za", run_of(url, 34), " "})},
      {11, cat({"gl", "pat-", run_of(url, 20)}), cat({"gl", "pat_", run_of(url, 20)})},
      {12, cat({"AS", "IA", run_of(kUpper + kDigits, 16)}), cat({"AS", "IA", run_of(kLower + kDigits, 16)})},
      {13, cat({"sk", "-", run_of(kAlnum, 48)}), cat({"sk", "-", run_of(kAlnum, 47), "-"})},
      {14, cat({"sk", "_test_", run_of(kAlnum, 24)}), cat({"pk", "_test_", run_of(kAlnum, 24)})},
  };
}

// Every sample text, keyed by a file name that says where it came from.
std::map<std::string, std::string> sample_files() {
  std::map<std::string, std::string> files;
  for (const auto& s : samples()) {
    files["row" + std::to_string(s.row) + "-pos.txt"] = s.positive + "\n";
    files["row" + std::to_string(s.row) + "-neg.txt"] = s.negative + "\n";
  }
  return files;
}

bool re2_finds(const std::string& expression, const std::string& text, RE2::Options::Encoding enc) {
  RE2::Options o;
  o.set_encoding(enc);
  o.set_log_errors(false);
  const RE2 re(expression, o);
  EXPECT_TRUE(re.ok()) << expression << ": " << re.error();
  return RE2::PartialMatch(text, re);
}

// The files RE2 finds the expression in: what every other engine must agree with.
std::set<std::string> re2_hits(const std::string& expression, const std::map<std::string, std::string>& files) {
  std::set<std::string> hits;
  for (const auto& [name, content] : files) {
    if (re2_finds(expression, content, RE2::Options::EncodingUTF8)) hits.insert(name);
  }
  return hits;
}

std::set<std::string> lines_of(const std::string& out) {
  std::set<std::string> lines;
  std::size_t pos = 0;
  while (pos < out.size()) {
    const auto nl = out.find('\n', pos);
    const auto line = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty()) lines.insert(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return lines;
}

// All expressions worth checking: every row and the combined one.
std::vector<std::string> all_expressions() {
  std::vector<std::string> e;
  for (const auto& p : PATTERNS) e.emplace_back(p.expression);
  e.push_back(leaks::combined_pattern());
  return e;
}

TEST(KeyPatterns, TableShape) {
  const std::vector<std::string> labels = {
      "Private key",       "AWS key",    "Stripe live key",   "Stripe restricted key", "GitHub token",
      "GitHub token",      "Slack token", "Anthropic key",    "OpenAI key",            "npm token",
      "Google API key",    "GitLab token", "AWS temporary key", "OpenAI key",          "Stripe test key"};
  ASSERT_EQ(PATTERNS.size(), labels.size());
  std::string joined;
  for (std::size_t i = 0; i < PATTERNS.size(); ++i) {
    EXPECT_EQ(PATTERNS[i].label, labels[i]) << i;
    EXPECT_EQ(PATTERNS[i].severity, i == 14 ? Severity::Low : Severity::High) << i;
    // The hook script quotes expressions with single quotes; grep takes them after "--".
    EXPECT_EQ(PATTERNS[i].expression.find('\''), std::string_view::npos) << i;
    EXPECT_EQ(PATTERNS[i].expression.find_first_of("^$\\"), std::string_view::npos) << i;  // no anchors, no escapes
    joined += (i ? "|" : "") + std::string(PATTERNS[i].expression);
  }
  EXPECT_EQ(leaks::combined_pattern(), joined);
}

TEST(KeyPatterns, EachRowMatchesItsKeyAndNotItsNearMiss) {
  for (const auto& s : samples()) {
    const std::string expr(PATTERNS[s.row].expression);
    SCOPED_TRACE(std::string(PATTERNS[s.row].label) + " row " + std::to_string(s.row));
    EXPECT_TRUE(re2_finds(expr, s.positive, RE2::Options::EncodingUTF8));
    EXPECT_FALSE(re2_finds(expr, s.negative, RE2::Options::EncodingUTF8));
    // Blob content is searched as raw bytes: a key amid invalid UTF-8 is still found.
    EXPECT_TRUE(re2_finds(expr, "\xff\xfe " + s.positive + " \x80", RE2::Options::EncodingLatin1));
    EXPECT_FALSE(re2_finds(expr, "\xff" + s.negative + "\x80", RE2::Options::EncodingLatin1));
  }
}

TEST(KeyPatterns, CombinedMatchesExactlyWhenSomeRowDoes) {
  const std::string combined = leaks::combined_pattern();
  std::vector<std::string> texts = {"", "plain text with sk- and AKIA but nothing after", "ghp", "-----BEGIN"};
  for (const auto& s : samples()) {
    texts.push_back(s.positive);
    texts.push_back(s.negative);
  }
  for (const auto& text : texts) {
    bool any = false;
    for (const auto& p : PATTERNS) any = any || re2_finds(std::string(p.expression), text, RE2::Options::EncodingUTF8);
    EXPECT_EQ(re2_finds(combined, text, RE2::Options::EncodingUTF8), any) << text;
    EXPECT_EQ(re2_finds(combined, text, RE2::Options::EncodingLatin1), any) << text;
  }
}

// grep -E as the hook runs it, in the plain and the UTF-8 locale.
TEST(KeyPatterns, GrepAgreesWithRe2) {
  t::TempDir dir;
  const auto files = sample_files();
  std::vector<std::string> names;
  for (const auto& [name, content] : files) {
    t::write_file(dir / name, content);
    names.push_back(name);
  }
  for (const auto& expr : all_expressions()) {
    const auto expected = re2_hits(expr, files);
    for (const std::string locale : {"C", "C.UTF-8"}) {
      std::vector<std::string> argv = {"grep", "-Ea", "-l", "--", expr};
      argv.insert(argv.end(), names.begin(), names.end());
      const auto r = t::run_command(argv, dir.path(), {{"LC_ALL", locale}});
      ASSERT_LE(r.exit_code, 1) << expr << ": " << r.err;  // 1 means no file matched
      EXPECT_EQ(lines_of(r.out), expected) << expr << " in locale " << locale;
    }
  }
}

// git grep -E over the working tree and git log -G (always POSIX extended) over history.
TEST(KeyPatterns, GitAgreesWithRe2) {
  t::TempDir dir;
  t::GitRepo repo(dir.path());
  const auto files = sample_files();
  repo.commit("samples", 1700000000, files);
  for (const auto& expr : all_expressions()) {
    const auto expected = re2_hits(expr, files);
    const auto grep = t::run_command({"/usr/bin/git", "grep", "-E", "-l", "-e", expr}, repo.path(), t::git_env());
    ASSERT_LE(grep.exit_code, 1) << expr << ": " << grep.err;
    EXPECT_EQ(lines_of(grep.out), expected) << "git grep -E " << expr;
    const auto log = t::run_command({"/usr/bin/git", "log", "-G" + expr, "--name-only", "--format="}, repo.path(),
                                    t::git_env());
    ASSERT_EQ(log.exit_code, 0) << expr << ": " << log.err;
    EXPECT_EQ(lines_of(log.out), expected) << "git log -G " << expr;
  }
}

TEST(NameLabel, LabelsByFirstRuleThatHolds) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {".env", ".env file"},
      {"config/live.env", ".env file"},
      {"app.env.json", ".env file"},
      {"secrets.env", ".env file"},
      {"infra/terraform.tfstate", "Terraform state"},
      {"terraform.tfvars", "Terraform variables"},
      {"backup.kdbx", "Password database"},
      {".htpasswd", "Password file"},
      {"keys/site.key.pem", "Key file"},
      {"ID_RSA", "Key file"},
      {"/home/me/.ssh/Id_Ed25519", "Key file"},
      {"release.keystore", "Key file"},
      {"client_secret_1234.apps.json", "Service account key"},
      {"firebase-adminsdk-abc.json", "Service account key"},
      {"secrets.yml", "Secrets file"},
      {".netrc", "Credentials file"},
      {"aws/credentials", "Credentials file"},
      {"credentials.json", "Credentials file"},
      {"secrets", std::nullopt},
      {".env.example", std::nullopt},
      {"terraform.tfstate.backup", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, label] : cases) EXPECT_EQ(leaks::name_label(path), label) << path;
}

TEST(KeyPatterns, DpcoreOps) {
  const auto table = t::run_command({DUSTPAIL_DPCORE, "key-patterns"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_NE(table.out.find("\"kind\":\"Stripe test key\",\"severity\":\"low\""), std::string::npos) << table.out;
  const auto name = t::run_command({DUSTPAIL_DPCORE, "secret-name", "deploy/prod.env"});
  EXPECT_EQ(name.out, "{\"secret\":true,\"label\":\".env file\"}\n");
}

}  // namespace
}  // namespace dustpail
