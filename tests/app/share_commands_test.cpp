// The share sheet's and AI week's commands through cmdhost, on agent logs written into the
// test HOME and on saved scans.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "app/commands/share.h"
#include "app/services/services.h"
#include "core/base/cache.h"
#include "core/base/model.h"
#include "tests/activity/fixture.h"
#include "tests/app/cmdhost.h"
#include "tests/app/rig.h"
#include "tests/clean/fixture.h"
#include "tests/support/support.h"

namespace dustpail::app {
namespace {

namespace fs = std::filesystem;
namespace t = dustpail::testing;
namespace fx = dustpail::aiweek::fixture;

// Noon UTC of yesterday: inside this week whatever the hour, and never late at night here.
std::chrono::sys_seconds log_day_noon() {
  // Flooring to days drops the time of day, so at 00:05 or at 23:55 UTC the result is the same:
  // midnight today, back one day, forward 12 hours.
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return std::chrono::sys_seconds(today - std::chrono::days(1) + std::chrono::hours(12));
}

// The time has whole-second precision, so `%S` prints no fraction; the `Z` is literal text and is
// true because the input is system-clock time, which is UTC.
std::string log_time_text(std::chrono::sys_seconds at) { return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", at); }

// A Claude Code session with a prompt and then a line every 4 minutes for `minutes` minutes.
void write_claude_session(const t::World& world, const std::string& name, std::chrono::sys_seconds start, int minutes) {
  // The raw string keeps its inner quotes, so the prompt goes in as a JSON string literal and not
  // as bare text.
  std::vector<std::string> lines = {fx::cc_user(log_time_text(start), "/w/shop", R"("build the thing")")};
  // With 40 minutes this writes ten lines, the last exactly at start + 40. A length that is no
  // multiple of 4 ends early: 42 would also stop at 40.
  for (int m = 4; m <= minutes; m += 4) lines.push_back(fx::cc_system(log_time_text(start + std::chrono::minutes(m)), "/w/shop"));
  // The name picks the file, so two names give two sessions of the same project.
  t::write_file(world.home() / ".claude" / "projects" / "-w-shop" / (name + ".jsonl"), fx::lines(lines));
}

// Collects 6 bits per character and emits a byte once 8 are held. "TWFu" goes through 6, 12, 10
// and 8 bits and yields "Man"; bits left over at the end are dropped.
std::string base64_bytes(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const auto at = kAlphabet.find(c);
    if (at == std::string::npos) break;  // padding
    // `acc` is never cleared: old bits shift out of the unsigned 32-bit value, and the 0xff mask
    // below picks out just the newest whole byte.
    acc = (acc << 6) | static_cast<std::uint32_t>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// {width, height} from a PNG's header, or {0, 0} when the bytes are no PNG.
std::pair<std::uint32_t, std::uint32_t> png_header_size(const std::string& png) {
  // 24 bytes are the 8-byte signature, the chunk's length and type at 4 each, then width and
  // height at 4 each. Checking the size first keeps the reads at 16 to 23 in range.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // The cast to unsigned char matters for bytes above 0x7f. 1200 is stored as 00 00 04 B0, and a
    // sign-extended B0 would set all the higher bits.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

// Undoes percent-encoding byte by byte, so a multi-byte UTF-8 character comes back from several
// escapes. A `+` stays a `+`, and a `%` without two characters after it is copied as is.
std::string caption_of_address(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Holds the test HOME apart from the host, so a test can write logs, folders or a saved scan
// before `start()`. `host` is null until then, so `call` and `advance` need `start()` first.
// `world` is declared first and therefore outlives the host built on it.
struct ShareWorld {
  t::World world;
  std::unique_ptr<CmdHost> host;
  int id = 0;
  void start() { host = std::make_unique<CmdHost>(world); }
  // The id goes up before the request is built, so after a call `id` is still that call's id and
  // `ok(s.id)` can be compared with its reply.
  Json call(const char* cmd, Json args = Json::object()) { return host->call(request(++id, "main", cmd, std::move(args))); }
  Json advance(int seconds) { return host->call(CmdHost::control("a", "advance", {{"seconds", seconds}})); }
};

TEST(ShareCommands, TheWeekIsReadOncePer600SecondsOfTheClock) {
  ShareWorld s;
  write_claude_session(s.world, "first", log_day_noon(), 40);
  s.start();
  const auto first = s.call("ai_week");
  ASSERT_TRUE(first["ok"].get<bool>()) << first;
  EXPECT_EQ(first["value"]["active_minutes"], 40);
  EXPECT_EQ(first["value"]["prompts"], 1);
  EXPECT_EQ(s.call("ai_week_layouts")["value"], Json::array({"ai_week", "ai_clock"}));

  // A new session written now is not seen until the kept week has aged 600 seconds.
  write_claude_session(s.world, "second", log_day_noon() + std::chrono::hours(2), 20);
  // 599 and then 1 more second test both sides of the limit: the kept week still answers at 599
  // and is read again at 600.
  s.advance(599);
  EXPECT_EQ(s.call("ai_week")["value"]["active_minutes"], 40);
  s.advance(1);
  const auto fresh = s.call("ai_week")["value"];
  // The second session runs from 14:00 to 14:20, well clear of the first one's 12:00 to 12:40, so
  // the minutes simply add up: 40 + 20.
  EXPECT_EQ(fresh["active_minutes"], 60);
  EXPECT_EQ(fresh["prompts"], 2);
}

TEST(ShareCommands, ParallelSessionsOfferTheRatioCardFirst) {
  ShareWorld s;
  // Both sessions run from 12:00 to 13:12, so they overlap for their full length. The single
  // session in the test above gets no `ai_ratio`.
  write_claude_session(s.world, "one", log_day_noon(), 72);
  write_claude_session(s.world, "two", log_day_noon(), 72);
  s.start();
  EXPECT_EQ(s.call("ai_week_layouts")["value"], Json::array({"ai_ratio", "ai_week", "ai_clock"}));
}

TEST(ShareCommands, RefusalsAndDecoding) {
  ShareWorld s;
  s.start();
  // HOME is empty here, so the AI cards fail for lack of AI time and the cleaning cards for lack
  // of a scan, while listing the layouts still succeeds.
  expect_rows(*s.host,
              {
                  {"main", "share_preview", {{"layout", "ai_week"}, {"hideNames", false}}, nullptr,
                   "No AI time this week yet, so there's no card to make."},
                  {"main", "share_copy", {{"layout", "ai_clock"}, {"hideNames", true}}, nullptr,
                   "No AI time this week yet, so there's no card to make."},
                  {"main", "share_preview", {{"layout", "graveyard"}, {"hideNames", false}}, nullptr,
                   "Scan your projects first, then try again."},
                  {"main", "share_save", {{"layout", "cooked"}, {"hideNames", false}}, nullptr,
                   "Scan your projects first, then try again."},
                  {"main", "share_post", {{"layout", "certificate"}, {"hideNames", false}}, nullptr,
                   "Scan your projects first, then try again."},
                  {"main", "ai_week_layouts", {}, Json::array({"ai_week", "ai_clock"})},
              });
  // Differs from the accepted "graveyard" only in its capital, so layout names are matched by
  // case.
  const auto bad_layout = s.call("share_preview", {{"layout", "Graveyard"}, {"hideNames", false}});
  EXPECT_FALSE(bad_layout["ok"].get<bool>());
  EXPECT_TRUE(bad_layout["error"].get<std::string>().starts_with("invalid args `layout` for command `share_preview`"))
      << bad_layout;
  const auto bad_choice = s.call("review_decide", {{"path", "/p"}, {"choice", "Snooze"}, {"snoozeDays", nullptr}});
  EXPECT_EQ(bad_choice["error"], "invalid args `choice` for command `review_decide`: Unknown choice.");
  // Nothing was copied or opened by the refused commands.
  const auto log = s.host->log();
  EXPECT_EQ(log["clipboard"], Json::array());
  EXPECT_EQ(log["opened"], Json::array());
}

TEST(ShareCommands, APostingPageThatWontOpenIsNamedAsTheSiteNotAsX) {
  // "Couldn't open X." reads as the X Window System on this desktop.
  testing::Rig rig;
  // The share function is called directly on the rig, whose opener can be told to refuse.
  rig.doubles.opener.set_refusing(true);
  const auto posted = share_post(rig.app, card::Layout::Week, true);
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error(), "Couldn't open x.com.");
  // The copy comes before the opening, so a failed opening still leaves the image on the
  // clipboard.
  EXPECT_EQ(rig.doubles.log()["clipboard"].size(), 1u);  // the image was copied first
}

TEST(ShareCommands, AiCardsAtBothScalesIgnoreHideNamesAndRefuseAStyleThatDoesNotFit) {
  ShareWorld s;
  write_claude_session(s.world, "first", log_day_noon(), 40);
  s.start();
  const auto shown = s.call("share_preview", {{"layout", "ai_week"}, {"hideNames", false}});
  ASSERT_TRUE(shown["ok"].get<bool>()) << shown;
  EXPECT_EQ(png_header_size(base64_bytes(shown["value"]["png"])), (std::pair<std::uint32_t, std::uint32_t>{1200, 675}));
  EXPECT_FALSE(shown["value"]["png"].get<std::string>().starts_with("data:"));
  EXPECT_EQ(shown["value"]["dead"], 1);  // the week's prompts
  EXPECT_FALSE(shown["value"]["text"].get<std::string>().empty());
  const auto hidden = s.call("share_preview", {{"layout", "ai_week"}, {"hideNames", true}});
  // Compares the whole value, encoded image included, so both renders must match byte for byte.
  EXPECT_EQ(hidden["value"], shown["value"]);
  // One session alone has no parallel time, so the ratio style is known but refused for this week.
  EXPECT_EQ(s.call("share_preview", {{"layout", "ai_ratio"}, {"hideNames", false}})["error"],
            "That card doesn't fit this week. Pick another style.");

  const auto copied = s.call("share_copy", {{"layout", "ai_clock"}, {"hideNames", false}});
  // The call sits on its own line because it changes `s.id`; inside one expression with `ok(s.id)`
  // the order would not be certain.
  EXPECT_EQ(copied, ok(s.id));
  // The copied image is twice the preview's 1200 by 675 in each direction.
  EXPECT_EQ(s.host->log()["clipboard"], Json::parse(R"([{"kind":"image","width":2400,"height":1350}])"));
}

TEST(ShareCommands, TheWeekCardNeedsNoScanAndPostsItsCaption) {
  ShareWorld s;
  s.start();
  const auto preview = s.call("share_preview", {{"layout", "week"}, {"hideNames", true}});
  ASSERT_TRUE(preview["ok"].get<bool>()) << preview;
  const std::string caption = preview["value"]["text"];
  EXPECT_EQ(preview["value"]["dead"], 0);

  // Uses the same layout and `hideNames` as the preview, so the two captions can be compared at
  // the end.
  const auto posted = s.call("share_post", {{"layout", "week"}, {"hideNames", true}});
  EXPECT_EQ(posted, ok(s.id));
  const auto log = s.host->log();
  ASSERT_EQ(log["clipboard"].size(), 1u);
  EXPECT_EQ(log["clipboard"][0]["width"], 2400);
  ASSERT_EQ(log["opened"].size(), 1u);
  EXPECT_EQ(log["opened"][0]["kind"], "uri");
  const std::string address = log["opened"][0]["target"];
  const std::string prefix = "https://x.com/intent/post?text=";
  ASSERT_TRUE(address.starts_with(prefix)) << address;
  const std::string encoded = address.substr(prefix.size());
  // Only unreserved characters and `%` may appear. A bare `&` or `#` in the caption would end the
  // `text` parameter early, and a space has to be `%20`, since the decoder above leaves `+` alone.
  EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
            std::string::npos)
      << encoded;
  EXPECT_EQ(caption_of_address(encoded), caption);
}

TEST(ShareCommands, CleaningCardsFromTheLastScan) {
  ShareWorld s;
  const fs::path project = s.world.home() / "code" / "gone";
  fs::create_directories(project);
  model::ScanReport report;
  report.projects.push_back(t::project_record(project, model::State::Dead));
  // The summary counts are set by hand to agree with the one dead project record.
  report.summary.projects = 1;
  report.summary.dead = 1;
  // The scan is saved before the host starts, and no scan command is run, so the cards can only
  // draw on this saved report.
  state::save_cache(s.world.env(), report);
  s.start();
  for (const char* layout : {"graveyard", "certificate", "cooked"}) {
    const auto got = s.call("share_preview", {{"layout", layout}, {"hideNames", false}});
    ASSERT_TRUE(got["ok"].get<bool>()) << layout << got;
    EXPECT_EQ(png_header_size(base64_bytes(got["value"]["png"])), (std::pair<std::uint32_t, std::uint32_t>{1200, 675})) << layout;
    EXPECT_EQ(got["value"]["dead"], 1) << layout;
  }
}

TEST(ShareCommands, SavingPicksTheDownloadFolderAndNeverReusesAName) {
  // The desktop's own download folder, named in user-dirs.dirs.
  {
    ShareWorld s;
    // `$HOME` is written literally, so the save passes only if it is expanded to the test's own
    // home.
    t::write_file(s.world.home() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    fs::create_directories(s.world.home() / "Fetched");
    s.start();
    const auto saved = s.call("share_save", {{"layout", "week"}, {"hideNames", false}});
    ASSERT_TRUE(saved["ok"].get<bool>()) << saved;
    const fs::path path = saved["value"].get<std::string>();
    EXPECT_EQ(path.parent_path(), s.world.home() / "Fetched");
    EXPECT_TRUE(path.filename().string().starts_with("DustPail week ")) << path;
    // The saved file holds raw PNG bytes at the full size, so there is no base64 step here.
    EXPECT_EQ(png_header_size(t::read_file(path)), (std::pair<std::uint32_t, std::uint32_t>{2400, 1350}));
    // Doubled braces are fmt's escape for single ones, and `json::compact` supplies the quotes and
    // escaping around the path.
    EXPECT_EQ(s.host->log()["opened"], Json::parse(fmt::format(R"([{{"kind":"reveal","target":{}}}])",
                                                               json::compact(Json(path.string())))));
  }
  // None named: HOME's "Downloads"; two saves give two files.
  {
    ShareWorld s;
    s.start();
    // The folder doesn't exist yet, and the save reports that instead of creating it. The cause in
    // the parentheses is not compared.
    const auto missing = s.call("share_save", {{"layout", "week"}, {"hideNames", false}});
    EXPECT_TRUE(missing["error"].get<std::string>().starts_with(
        fmt::format("Couldn't save the card in {} (", (s.world.home() / "Downloads").string())))
        << missing;
    EXPECT_EQ(s.host->log()["opened"], Json::array());
    // The same host goes on to succeed, so the earlier failure is not remembered.
    fs::create_directories(s.world.home() / "Downloads");
    const auto one = s.call("share_save", {{"layout", "week"}, {"hideNames", false}});
    const auto two = s.call("share_save", {{"layout", "week"}, {"hideNames", false}});
    ASSERT_TRUE(one["ok"].get<bool>() && two["ok"].get<bool>()) << one << two;
    EXPECT_NE(one["value"], two["value"]);
    EXPECT_EQ(fs::path(one["value"].get<std::string>()).parent_path(), s.world.home() / "Downloads");
    EXPECT_TRUE(fs::exists(one["value"].get<std::string>()));
    // Both files still exist after the second save, so it didn't replace or rename the first.
    EXPECT_TRUE(fs::exists(two["value"].get<std::string>()));
  }
}

}  // namespace
}  // namespace dustpail::app
