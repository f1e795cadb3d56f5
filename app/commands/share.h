// Commands of the share sheet and the AI week screen: the week of AI activity (kept for 600
// seconds), the AI cards that suit it, and a card's preview, file, clipboard image and post.
// Cards are drawn here; nothing is uploaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/activity/aiweek.h"
#include "core/activity/card.h"
#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace dustpail::app {

struct App;

// {png, text, dead}: the PNG in standard Base64 (no "data:" prefix), its caption, and the
// card's count (dead projects, projects reviewed, or prompts).
struct SharePreview {
  std::string png;
  std::string text;
  std::uint64_t dead = 0;
};
json::Json to_json(const SharePreview& p);

// The week of AI activity of the last scan's projects, computed at most once per 600 seconds
// of the command layer's clock, on a thread of its own at background priority. Never fails.
aiweek::AiWeek ai_week_cached(App& app);

Result<aiweek::AiWeek> ai_week(App& app);
// The AI card layouts that suit the week, best first.
Result<json::Json> ai_week_layouts(App& app);

// The card at scale 1.
Result<SharePreview> share_preview(App& app, card::Layout layout, bool hide_names);
// The card at scale 2 saved in the download folder and shown in the file manager; the path.
Result<std::string> share_save(App& app, card::Layout layout, bool hide_names);
// The card at scale 2 on the clipboard.
Result<void> share_copy(App& app, card::Layout layout, bool hide_names);
// `share_copy`, then X's compose page with the caption as the post's text.
Result<void> share_post(App& app, card::Layout layout, bool hide_names);

// Where cards are saved: the desktop's download folder (XDG user dirs), else HOME/Downloads;
// nothing without a home folder.
std::optional<std::filesystem::path> download_folder(const Env& env);
// X's compose page with the text filled in.
std::string post_address(std::string_view caption);

}  // namespace dustpail::app
