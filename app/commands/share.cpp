/*
 * Makes the share cards and hands them out as a preview, a saved file, a clipboard image or a
 * post. Each of these commands draws its card anew through one helper, at single scale for the
 * preview and double for the rest. Only the AI layouts need the week's figures, which come from a
 * cache in the app's state, so the logs aren't read for other cards. A card that can't be made
 * ends the command before anything is saved, copied or opened.
 */
#include "app/commands/share.h"

#include <sodium.h>

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/jobs/utility.h"
#include "core/activity/card_render.h"
#include "core/base/cache.h"
#include "core/base/text.h"
#include "core/platform/places.h"
#include "core/platform/platform.h"
#include "core/platform/words.h"

namespace dustpail::app {
namespace {

constexpr double kSharePreviewScale = 1.0;
constexpr double kShareExportScale = 2.0;
constexpr std::string_view kXComposePage = "https://x.com/intent/post?text=";

std::string share_base64(std::string_view bytes) {
  // The length macro counts the terminating NUL that libsodium writes: 3 bytes need 5 here, and 4
  // characters remain after the resize. A buffer any smaller would make libsodium abort the
  // program.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Reads the logs for the projects of the saved report; with no report the project list is simply
// empty. The work runs at utility priority because it may go through many logs.
aiweek::AiWeek week_of_logs(const Env& env) {
  std::vector<aiweek::ProjectPath> projects;
  if (const auto report = state::read_cache(env)) {
    for (const auto& p : report->projects) projects.push_back({p.name, p.path});
  }
  return at_utility_priority(env.background, [&] { return aiweek::week(env, projects); });
}

// A new layout that draws from the AI week must be added here, or its card is asked for without a
// week.
bool is_ai_layout(card::Layout layout) {
  return layout == card::Layout::AiWeek || layout == card::Layout::AiClock || layout == card::Layout::AiRatio;
}

// The card of the layout at that scale; only the AI cards read the week.
Result<card::Shared> share_card_png(App& app, card::Layout layout, bool hide_names, double scale) {
  // Stays empty for the other layouts, which spares them the wait for the logs.
  std::optional<aiweek::AiWeek> week;
  if (is_ai_layout(layout)) week = ai_week_cached(app);
  return card::share(app.env, layout, hide_names, scale, week);
}

}  // namespace

json::Json to_json(const SharePreview& p) {
  return json::Json{{"png", p.png}, {"text", p.text}, {"dead", p.dead}};
}

// The one way to the week in this code: the reading is passed as a callback, for the cache to call
// when it needs a value.
aiweek::AiWeek ai_week_cached(App& app) {
  return app.state.ai_week().get([&] { return week_of_logs(app.env); });
}

Result<aiweek::AiWeek> ai_week(App& app) { return ai_week_cached(app); }

Result<json::Json> ai_week_layouts(App& app) {
  json::Json out = json::Json::array();
  for (const auto l : card::ai_week_layouts(ai_week_cached(app))) out.push_back(card::to_json(l));
  return out;
}

Result<SharePreview> share_preview(App& app, card::Layout layout, bool hide_names) {
  auto card = share_card_png(app, layout, hide_names, kSharePreviewScale);
  if (!card) return fail(std::move(card.error()));
  return SharePreview{share_base64(card->png), std::move(card->caption), card->count};
}

// The lookup lets the platform code consult environment variables through `env` and not the
// process directly. Without a home folder there is no answer, and `share_save` turns that into an
// error.
std::optional<std::filesystem::path> download_folder(const Env& env) {
  if (!env.home) return std::nullopt;
  return platform::downloads_dir(*env.home, [&env](std::string_view name) { return env.var(name); });
}

Result<std::string> share_save(App& app, card::Layout layout, bool hide_names) {
  auto card = share_card_png(app, layout, hide_names, kShareExportScale);
  if (!card) return fail(std::move(card.error()));
  const auto folder = download_folder(app.env);
  if (!folder) return fail("DustPail couldn't find your home folder.");
  // From here on the card is on disk, so a file manager that fails to show it doesn't fail the
  // command.
  auto saved = card::save_png(app.env, *folder, layout, card->png);
  if (!saved) return fail(std::move(saved.error()));
  (void)app.services.opener.reveal(saved->string());  // showing it is a courtesy
  return saved->string();
}

Result<void> share_copy(App& app, card::Layout layout, bool hide_names) {
  auto card = share_card_png(app, layout, hide_names, kShareExportScale);
  if (!card) return fail(std::move(card.error()));
  return app.services.clipboard.set_png(card->png);
}

// The caption sits inside a query, so it has to be encoded: a bare "&" would end the text early
// and a "#" would cut off the rest.
std::string post_address(std::string_view caption) {
  return std::string(kXComposePage) + text::percent_encode(caption);
}

Result<void> share_post(App& app, card::Layout layout, bool hide_names) {
  auto card = share_card_png(app, layout, hide_names, kShareExportScale);
  if (!card) return fail(std::move(card.error()));
  // The address carries only the caption, so the image goes to the clipboard for the person to
  // paste. Copying comes first: if it fails, no page opens for a post without its picture. If the
  // browser fails instead, the image stays on the clipboard.
  if (auto copied = app.services.clipboard.set_png(card->png); !copied) return copied;
  if (auto opened = app.services.opener.open_uri(post_address(card->caption)); !opened) {
    return fail(plain(opened.error(), fmt::format("open {}", platform::words().posting_service)));
  }
  return {};
}

}  // namespace dustpail::app
