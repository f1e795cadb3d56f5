#include "core/scan/processes.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "core/base/text.h"

namespace dustpail::processes {
namespace {

constexpr std::string_view kMask = "***";

std::string_view last_part(std::string_view word) {
  const auto slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// ---- Redaction tables ----

// Looked for inside a lower-cased option or variable name.
constexpr std::array<std::string_view, 12> kSecretWords = {
    "key", "token", "secret", "pass", "pwd", "auth", "cred", "session", "cookie", "private", "bearer", "signature"};

// Authorization schemes whose next word is the credential.
constexpr std::array<std::string_view, 3> kSchemeWords = {"basic", "token", "bearer"};

constexpr std::array<std::string_view, 4> kMysqlPrograms = {"mysql", "mariadb", "mysqldump", "mysqladmin"};

// Issuers' published key and token prefixes, tested case-sensitively at a word's start:
// OpenAI/Anthropic secret keys, Stripe secret/publishable/restricted keys, Slack tokens,
// JSON Web Tokens ('{"' in Base64), GitHub personal/OAuth/server-to-server and
// fine-grained tokens, AWS access key ids, Google API keys.
constexpr std::array<std::string_view, 12> kCredentialPrefixes = {
    "sk-", "sk_", "pk_", "rk_", "xox", "eyJ", "ghp_", "gho_", "ghs_", "github_pat_", "AKIA", "AIza"};

bool has_secret_word(std::string_view lowered) {
  return std::ranges::any_of(kSecretWords, [&](std::string_view w) { return lowered.contains(w); });
}

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// ---- Name tables ----

constexpr std::array<std::string_view, 14> kRuntimes = {"node", "nodejs", "bun", "bunx", "deno", "npm",  "npx",
                                                        "pnpm", "yarn",   "tsx", "ts-node", "uv", "uvx", "pipx"};

// Package-runner subcommands that stand between the runner and the script it runs.
constexpr std::array<std::string_view, 6> kRunnerWords = {"x", "run", "dlx", "exec", "tool", "start"};

constexpr std::array<std::string_view, 5> kScriptEndings = {".js", ".mjs", ".cjs", ".ts", ".py"};

constexpr std::size_t kMaxPathTokens = 8;

struct Marker {
  std::string_view text;
  std::string_view label;
};

constexpr std::array<Marker, 6> kAgents = {{
    {"amp", "Amp"},
    {"codex", "Codex"},
    {"aider", "Aider"},
    {"claude", "Claude Code"},
    {"gemini", "Gemini CLI"},
    {"opencode", "opencode"},
}};

constexpr std::array<Marker, 14> kApps = {{
    {"/Claude.app/", "Claude"},
    {"/Cursor.app/", "Cursor"},
    {"/Visual Studio Code.app/", "VS Code"},
    {"/Windsurf.app/", "Windsurf"},
    {"/Zed.app/", "Zed"},
    {"/Codex.app/", "Codex"},
    {"/Terminal.app/", "Terminal"},
    {"/iTerm.app/", "iTerm"},
    {"/Warp.app/", "Warp"},
    {"/Ghostty.app/", "Ghostty"},
    {"/WezTerm.app/", "WezTerm"},
    {"/Alacritty.app/", "Alacritty"},
    {"/kitty.app/", "kitty"},
    {"/Xcode.app/", "Xcode"},
}};

constexpr int kMaxAncestors = 40;

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Words of a command line, with paths that hold spaces put back together.
std::vector<std::string> command_words(std::string_view command) {
  const auto tokens = text::split_white_space(command);
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < tokens.size()) {
    std::string word(tokens[i]);
    std::size_t used = 1;
    if (word.starts_with('/')) {
      std::string joined = word;
      for (std::size_t n = 2; n <= kMaxPathTokens && i + n <= tokens.size(); ++n) {
        joined += ' ';
        joined += tokens[i + n - 1];
        if (path_exists(joined)) {
          word = joined;
          used = n;
        }
      }
    }
    words.push_back(std::move(word));
    i += used;
  }
  return words;
}

// The script's name as shown: last path part, version after "@" dropped, one of each
// script ending removed.
std::string script_name(std::string_view word) {
  std::string_view s = last_part(word);
  const auto at = s.find('@');
  if (at != std::string_view::npos && at > 0) s = s.substr(0, at);
  for (std::string_view ending : kScriptEndings) {
    if (s.ends_with(ending)) s.remove_suffix(ending.size());
  }
  return std::string(s);
}

}  // namespace

// ---- Redaction ----

bool looks_secret(std::string_view word) {
  if (word.size() < 3) return false;
  if (std::ranges::any_of(kCredentialPrefixes, [&](std::string_view p) { return word.starts_with(p); })) return true;
  return word.size() >= 32 && std::ranges::all_of(word, token_char);
}

std::string redact(std::string_view command) {
  const auto words = text::split_white_space(command);
  const bool mysql =
      !words.empty() && std::ranges::find(kMysqlPrograms, last_part(words.front())) != kMysqlPrograms.end();
  std::string out;
  bool mask_next = false;
  for (const std::string_view word : words) {
    if (!out.empty()) out += ' ';
    if (mask_next) {
      out += kMask;
      mask_next = false;
      continue;
    }
    const std::string w = text::lower(word);
    const bool header = w.size() > 13 && w.ends_with("authorization:");
    if (header || std::ranges::find(kSchemeWords, w) != kSchemeWords.end()) {
      out += word;
      mask_next = !header;
      continue;
    }
    if (mysql && word.size() > 2 && word.starts_with("-p")) {
      out += "-p";
      out += kMask;
      continue;
    }
    if (const auto eq = word.find('='); eq != std::string_view::npos) {
      const std::string_view name = word.substr(0, eq);
      if (has_secret_word(text::lower(name)) || looks_secret(word.substr(eq + 1))) {
        out += name;
        out += '=';
        out += kMask;
        continue;
      }
    }
    if (const auto scheme = word.find("://"); scheme != std::string_view::npos) {
      const auto at = word.find('@', scheme + 3);
      if (at != std::string_view::npos) {
        out += word.substr(0, scheme + 3);
        out += kMask;
        out += word.substr(at);
        continue;
      }
    }
    if (w.starts_with('-') && has_secret_word(w)) {
      out += word;
      mask_next = true;
      continue;
    }
    out += looks_secret(word) ? kMask : word;
  }
  return out;
}

std::string stored_command(std::string_view command) { return text::take_scalars(redact(command), 300); }

// ---- Names ----

bool is_runtime(std::string_view program) {
  const std::string name = text::lower(program);
  return name.starts_with("python") || std::ranges::find(kRuntimes, name) != kRuntimes.end();
}

Parsed program_of(std::string_view command) {
  const auto words = command_words(command);
  Parsed p;
  if (words.empty()) return p;
  p.program = std::string(last_part(words.front()));
  if (!is_runtime(p.program)) {
    p.arguments.assign(words.begin() + 1, words.end());
    return p;
  }
  const bool python = text::lower(p.program).starts_with("python");
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (python && i > 1 && words[i - 1] == "-m") {
      p.script = word;  // a module name, kept as written
    } else if (word.starts_with('-') || std::ranges::find(kRunnerWords, word) != kRunnerWords.end()) {
      continue;
    } else {
      p.script = script_name(word);
    }
    p.arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
    return p;
  }
  return p;
}

namespace {

std::string short_name_of(const Parsed& p, std::string_view command) {
  const std::string& k = p.script ? *p.script : p.program;
  const std::string kl = text::lower(k);
  const auto arg = [&](std::string_view a) { return std::ranges::find(p.arguments, a) != p.arguments.end(); };

  if (kl.starts_with("next-server")) return "next dev";
  if (kl == "next" && arg("dev")) return "next dev";
  if (kl == "vite") return "vite";
  if ((kl == "nuxt" || kl == "nuxi") && arg("dev")) return "nuxt dev";
  if (kl == "expo" && arg("start")) return "expo";
  if (kl == "astro" && arg("dev")) return "astro dev";
  if (kl == "remix" && arg("dev")) return "remix dev";
  if (kl == "flask") return "flask";
  if (kl == "rails" && (arg("server") || arg("s"))) return "rails";
  if (kl == "manage" && arg("runserver")) return "django";
  if (kl == "ollama") return "ollama";
  if (kl == "uvicorn") return "uvicorn";
  if (kl == "wrangler" && arg("dev")) return "wrangler dev";
  if (p.program.starts_with("next-server")) return "next dev";
  if (kl.contains("mcp")) return k;
  if (p.program.contains("chrome-headless-shell")) return "headless Chrome";
  const std::string cl = text::lower(command);
  if ((p.program.contains("chrom") || cl.contains("for testing")) && cl.contains("--headless"))
    return "headless Chrome";
  return p.program;
}

}  // namespace

std::string short_name(std::string_view command) { return short_name_of(program_of(command), command); }

std::string display_name(std::string_view command) {
  const Parsed p = program_of(command);
  std::string s = short_name_of(p, command);
  if (s == p.program && is_runtime(p.program) && p.script && !p.script->empty()) return *p.script;
  return s;
}

std::optional<std::pair<std::string, std::uint32_t>> started_by(std::uint32_t pid, const Table& table) {
  auto current = table.find(pid);
  if (current == table.end()) return std::nullopt;
  for (int step = 0; step < kMaxAncestors; ++step) {
    const std::uint32_t q = current->second.ppid;
    if (q < 2) return std::nullopt;
    const auto parent = table.find(q);
    if (parent == table.end()) return std::nullopt;
    const std::string_view d = parent->second.command;
    if (d.contains("/claude-code/")) return std::pair{std::string("Claude Code"), q};
    const auto words = text::split_white_space(d);
    if (!words.empty()) {
      const std::string n = text::lower(last_part(words.front()));
      for (const Marker& agent : kAgents) {
        if (n == agent.text) return std::pair{std::string(agent.label), q};
      }
    }
    const std::string_view head = d.substr(0, d.find(" -"));
    for (const Marker& app : kApps) {
      if (head.contains(app.text)) return std::pair{std::string(app.label), q};
    }
    current = parent;
  }
  return std::nullopt;
}

}  // namespace dustpail::processes
