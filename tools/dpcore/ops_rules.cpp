// Operations over house rules and the command export of the saved snippet library.
#include <string>
#include <vector>

#include "core/agents/rules.h"
#include "core/agents/snippets.h"
#include "core/base/env.h"
#include "core/base/userfile.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
using nlohmann::ordered_json;
namespace snippets = dustpail::snippets;

// There is no usage check: an empty trigger list goes to chosen_prompts as it is, whereas
// rules-apply refuses an empty choice.
DPCORE_OP("rules-block", "TRIGGER...", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  return dpcore::json_text(snippets::rules_block(snippets::chosen_prompts(snippets::load(env), a)));
});

DPCORE_OP("rules-apply", "DIR TARGET TRIGGER...",
          [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
            // Only DIR and TARGET are required here. Leaving out the triggers passes this check
            // and ends at the "Pick at least one prompt." error below.
            if (a.size() < 2) return dpcore::usage("rules-apply");
            // The relative path serves the link check; write_rules is given the TARGET text
            // itself.
            const auto relative = snippets::rules_target(a[1]);
            if (!relative) return dustpail::fail("Unknown file.");
            const std::filesystem::path project = a[0];
            // This has to come before write_rules, so that a path refused by no_links ends the
            // operation with nothing written.
            if (auto ok = dustpail::userfile::no_links(project, project / *relative); !ok) {
              return dustpail::fail(ok.error());
            }
            const std::vector<std::string> triggers(a.begin() + 2, a.end());
            const auto chosen = snippets::chosen_prompts(snippets::load(env), triggers);
            // Triggers that select no prompt stop here; otherwise write_rules would be called with
            // a block made from no prompts.
            if (chosen.empty()) return dustpail::fail("Pick at least one prompt.");
            const auto written = snippets::write_rules(project, a[1], snippets::rules_block(chosen));
            if (!written) return dustpail::fail(written.error());
            return dpcore::json_text(ordered_json{{"file", written->file}, {"exists", written->exists}});
          });

DPCORE_OP("commands-export", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("commands-export");
  // Exports the library as loaded at this moment; there is no way to pick single snippets.
  const auto exported = snippets::export_claude(env, snippets::load(env));
  if (!exported) return dustpail::fail(exported.error());
  return dpcore::json_text(snippets::to_json(*exported));
});
