// Words people see for raw values of the AI week: short model names and durations.
//
// Pure functions; safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dustpail::aiweek {

// A model id as the agents log it turned into a short display name ("claude-sonnet-4-5" →
// "Sonnet 4.5", "gpt-5.1-codex-mini" → "GPT-5.1 Codex Mini"); an id it doesn't recognise comes
// back unchanged.
std::string friendly_model(std::string_view id);

// Minutes as a short duration: "45 min", "1.5 h", "2 h", "17 h".
std::string duration_label(std::uint32_t minutes);

}  // namespace dustpail::aiweek
