// Operations over project discovery, the sizer and the regenerable-folder classifier.
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/scan/discover.h"
#include "core/scan/regen.h"
#include "core/scan/size.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
using nlohmann::ordered_json;
namespace fs = std::filesystem;
namespace discover = dustpail::discover;
namespace regen = dustpail::regen;
namespace size = dustpail::size;
namespace text = dustpail::text;

namespace {

template <class Map>
ordered_json path_map(const Map& m) {
  ordered_json out = ordered_json::object();
  for (const auto& [p, v] : m) out[text::path_text(p)] = v;
  return out;
}

// The nearest folder above `dir` that looks like a project root; the parent when none does.
fs::path project_root_of(const fs::path& dir) {
  const fs::path parent = dir.parent_path();
  for (fs::path p = parent; !p.empty(); p = p.parent_path()) {
    if (discover::is_project_root(p)) return p;
    if (p == p.parent_path()) break;
  }
  return parent;
}

}  // namespace

// discover [--except DIR]... ROOT...
DPCORE_OP("discover", "[--except DIR]... ROOT...", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  std::vector<fs::path> roots;
  std::vector<fs::path> except;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--except") {
      if (i + 1 == a.size()) return dpcore::usage("discover");
      except.emplace_back(a[++i]);
    } else {
      roots.emplace_back(a[i]);
    }
  }
  if (roots.empty()) return dpcore::usage("discover");
  ordered_json out = ordered_json::array();
  for (const auto& p : discover::discover_except(env, roots, except)) out.push_back(text::path_text(p));
  return dpcore::json_text(out);
});

// One sizer measures every path, so a file hard-linked into two of them counts once.
DPCORE_OP("size", "PATH...", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (a.empty()) return dpcore::usage("size");
  const size::Sizer sizer;
  ordered_json items = ordered_json::array();
  for (const auto& arg : a) {
    const auto t = sizer.walk(arg);
    items.push_back(ordered_json{{"path", text::path_text(arg)},
                                 {"total", t.total},
                                 {"files", t.files},
                                 {"newest", t.newest ? ordered_json(*t.newest) : ordered_json(nullptr)},
                                 {"regen", path_map(t.regen)},
                                 {"regen_mtime", path_map(t.regen_mtime)}});
  }
  return dpcore::json_text(ordered_json{{"paths", items}, {"bytes_seen", sizer.bytes_seen()}});
});

// Classifies with the git-ignore state unknown (no git is asked); the project root is the
// nearest folder above DIR that looks like a project, else DIR's parent.
DPCORE_OP("classify", "DIR", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("classify");
  std::string t = a[0];
  while (t.size() > 1 && t.ends_with('/')) t.pop_back();
  const fs::path dir(t);
  const fs::path root = project_root_of(dir);
  const std::string name = text::path_text(dir.filename());
  const auto c = regen::classify(dir, root, regen::IgnoreState::unknown);
  ordered_json verdict = nullptr;
  if (c) verdict = ordered_json{{"restore", c->restore ? ordered_json(*c->restore) : ordered_json(nullptr)}, {"note", c->note}};
  return dpcore::json_text(ordered_json{{"dir", text::path_text(dir)},
                                        {"root", text::path_text(root)},
                                        {"candidate", regen::is_candidate(name)},
                                        {"dependency", regen::is_dependency_dir(dir, name)},
                                        {"regenerable", verdict}});
});
