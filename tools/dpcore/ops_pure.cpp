// Operations over pure functions: command redaction, secret file names and key patterns.
#include "core/scan/keys.h"
#include "core/scan/processes.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
using nlohmann::ordered_json;
namespace backup = dustpail::backup;
namespace leaks = dustpail::leaks;
namespace processes = dustpail::processes;

// TEXT has to arrive as one argument, so a command with spaces needs quoting by the caller; two or
// more arguments give the usage error.
DPCORE_OP("redact", "TEXT", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("redact");
  return dpcore::json_text(processes::redact(a[0]));
});

DPCORE_OP("secret-name", "PATH", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("secret-name");
  const auto label = leaks::name_label(a[0]);
  // The two answers come from separate functions and are printed side by side. The label key is
  // there even when name_label finds nothing, with null as its value.
  return dpcore::json_text(ordered_json{{"secret", backup::secret_name(a[0])},
                                        {"label", label ? ordered_json(*label) : ordered_json(nullptr)}});
});

DPCORE_OP("key-patterns", "", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("key-patterns");
  ordered_json rows = ordered_json::array();
  for (const auto& p : leaks::PATTERNS) {
    // Severity is printed as one of two words: High gives "high", and whatever else the enum holds
    // gives "low".
    rows.push_back({{"kind", p.label},
                    {"severity", p.severity == leaks::Severity::High ? "high" : "low"},
                    {"expression", p.expression}});
  }
  return dpcore::json_text(ordered_json{{"patterns", rows}, {"combined", leaks::combined_pattern()}});
});
