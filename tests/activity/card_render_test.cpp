// Card rendering with the private fonts, the share step's rules, saving, and the dpcore card
// operations. Pictures are checked by their pixels, fonts through fontconfig.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/activity/card.h"
#include "core/activity/card_draw.h"
#include "core/activity/card_render.h"
#include "core/activity/card_svg.h"
#include "core/base/cache.h"
#include "core/base/time.h"
#include "tests/activity/svg_xml.h"
#include "tests/support/dpcore.h"
#include "tests/support/support.h"

namespace dustpail::card {
namespace {

using dustpail::testing::World;

// A decoded PNG: its header facts and its pixels (cairo's premultiplied ARGB).
struct Image {
  // Width, height and pixels come from cairo's decoded surface, while the bit depth and colour
  // type are read straight from the PNG header, because the surface no longer tells how the file
  // was encoded.
  int width = 0;
  int height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  // Rows lie end to end with no padding, so the length is width × height and `at` can index by
  // width alone.
  std::vector<std::uint32_t> px;

  // The row is widened before the multiplication. In a 1200-wide picture, (5, 300) is element 300
  // × 1200 + 5 = 360005. There is no range check, so x and y must lie inside the picture.
  std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
  // Pixels in the box that are not fully transparent.
  int inked(int x0, int y0, int x1, int y1) const {
    // The box is half-open: x1 and y1 are left out, so boxes that share an edge never count a
    // pixel twice. Alpha is the top byte, so even the faintest antialiased edge counts as ink.
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) n += (at(x, y) >> 24) != 0;
    }
    return n;
  }
};

// The read position that cairo's stream callback advances. It borrows the string, which must
// outlive the decoding call.
struct Reader {
  const std::string* bytes;
  std::size_t pos = 0;
};

// Cairo asks for an exact number of bytes and has no notion of a short read, so a request past the
// end is an error and copies nothing.
cairo_status_t read_chunk(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<Reader*>(closure);
  if (r->pos + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes->data() + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

// Turns PNG bytes into plain pixels that tests can compare. Its checks are non-fatal: bytes too
// short to hold the header facts give an empty 0 × 0 image along with the recorded failure.
Image decode(const std::string& png) {
  Image img;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  if (png.size() < 26) return img;
  // The signature takes 8 bytes, the IHDR length and type 8 more, then width and height 4 each,
  // which puts the bit depth at offset 24 and the colour type at 25.
  img.bit_depth = static_cast<unsigned char>(png[24]);
  img.colour_type = static_cast<unsigned char>(png[25]);
  Reader r{&png};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read_chunk, &r);
  EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  // Cairo chooses the loaded surface's format to suit the file, so the picture is repainted onto a
  // known ARGB32 surface. Without that, the top byte could not be relied on as alpha.
  cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s),
                                                     cairo_image_surface_get_height(s));
  cairo_t* cr = cairo_create(argb);
  cairo_set_source_surface(cr, s, 0, 0);
  // SOURCE replaces the target's pixels, alpha included, instead of blending over them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Cairo requires a flush before its pixel memory is read directly, so that pending drawing has
  // landed.
  cairo_surface_flush(argb);
  img.width = cairo_image_surface_get_width(argb);
  img.height = cairo_image_surface_get_height(argb);
  const int stride = cairo_image_surface_get_stride(argb);
  const unsigned char* data = cairo_image_surface_get_data(argb);
  for (int y = 0; y < img.height; ++y) {
    // The stride is in bytes and may be larger than width × 4, so each row is located by stride
    // and only its width pixels are copied.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    img.px.insert(img.px.end(), row, row + img.width);
  }
  cairo_surface_destroy(argb);
  cairo_surface_destroy(s);
  return img;
}

// A failed render is recorded and becomes an empty string, which `decode` then reports again as a
// bad signature.
std::string rendered(const std::string& doc, double scale = 1) {
  auto png = render(doc, scale);
  EXPECT_TRUE(png) << png.error();
  return png.value_or("");
}

// One line of text with its baseline at y 176. The text goes in unescaped, so it must already be
// valid inside XML. The pixel boxes in the tests below rely on this position and size.
std::string line_of(std::string_view family_attrs, std::string_view text = "Headline Hg") {
  return fmt::format(R"(<text x="64" y="176" {} font-size="62" fill="#17182C">{}</text>)", family_attrs, text);
}

// Wraps a body in the card's canvas size without going through `finish_svg`, so the family and
// weight written in the body reach font matching as they are.
std::string bare_doc(std::string_view body) {
  return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="675" viewBox="0 0 1200 675">{}</svg>)", body);
}

TEST(CardRender, SizeAndFormatAtBothScales) {
  const std::string doc = svg(CardData{}, Layout::Cooked, false);
  // At half scale 675 becomes 337.5, and the expected height of 337 pins the rounding down.
  for (const auto& [scale, w, h] : std::vector<std::tuple<double, int, int>>{{1, 1200, 675}, {2, 2400, 1350}, {0.5, 600, 337}}) {
    const Image img = decode(rendered(doc, scale));
    EXPECT_EQ(img.width, w);
    EXPECT_EQ(img.height, h);
    EXPECT_EQ(img.bit_depth, 8);
    EXPECT_EQ(img.colour_type, 6);  // RGBA
  }
  EXPECT_EQ(render(doc, 0).error(), "bad size");
  EXPECT_EQ(render(doc, -1).error(), "bad size");
  EXPECT_FALSE(render("<svg", 1));
}

TEST(CardRender, InkWhereTheHeadlineIsAndNoneElsewhere) {
  const Image img = decode(rendered(finish_svg(line_of(face(Font::Heavy)))));
  // The text box must hold ink while the bands above y 110 and below y 200 stay empty, which
  // catches both a missing headline and a displaced one.
  EXPECT_GT(img.inked(64, 126, 400, 180), 2'000);
  EXPECT_EQ(img.inked(0, 0, 1200, 110), 0);
  EXPECT_EQ(img.inked(0, 200, 1200, 675), 0);
  // A whole card covers its canvas and draws its headline in its own colour.
  const Image card = decode(rendered(svg(CardData{}, Layout::Graveyard, false)));
  // The pixel is opaque, so its premultiplied value equals the plain background colour.
  EXPECT_EQ(card.at(5, 300), 0xFF15162Eu);
  int light = 0;
  for (int y = 126; y < 180; ++y) {
    // Only exact matches count, so antialiased edges are left out and the total reflects the solid
    // inside of the letters.
    for (int x = 64; x < 600; ++x) light += card.at(x, y) == 0xFFF7F6F1u;
  }
  EXPECT_GT(light, 500);
}

TEST(CardRender, ExtraBoldIsTheRealFaceNotASynthesisedBold) {
  const std::string by_weight = rendered(finish_svg(line_of(face(Font::Heavy))));
  const std::string by_name = rendered(bare_doc(line_of(R"(font-family="Bricolage Grotesque ExtraBold")")));
  // Even unmapped, family and weight find the ExtraBold file: nothing is synthesised.
  const std::string unmapped = rendered(bare_doc(line_of(face(Font::Heavy))));
  EXPECT_EQ(decode(by_weight).px, decode(by_name).px);
  EXPECT_EQ(decode(unmapped).px, decode(by_name).px);
  // The counter-check: if every request fell back to one file, the equalities above would still
  // hold, but this would fail.
  EXPECT_NE(decode(rendered(finish_svg(line_of(face(Font::Semi))))).px, decode(by_name).px);
}

TEST(CardRender, TheFiveFacesDrawDifferently) {
  std::vector<std::vector<std::uint32_t>> seen;
  for (const auto& family : face_families()) {
    seen.push_back(decode(rendered(bare_doc(line_of(fmt::format(R"(font-family="{}")", family))))).px);
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Starting j after i compares each pair once, 10 comparisons for five faces, so two names
    // resolving to the same file would show up.
    for (std::size_t j = i + 1; j < seen.size(); ++j) EXPECT_NE(seen[i], seen[j]) << i << " " << j;
  }
}

TEST(CardRender, FontconfigPicksOnlyTheCardFaces) {
  const std::vector<std::tuple<std::string, std::string, int>> faces{
      {"Bricolage Grotesque SemiBold", "BricolageGrotesque_600SemiBold.ttf", 600},
      {"Bricolage Grotesque ExtraBold", "BricolageGrotesque_800ExtraBold.ttf", 800},
      {"JetBrains Mono", "JetBrainsMono-Regular.ttf", 400},
      {"JetBrains Mono SemiBold", "JetBrainsMono-SemiBold.ttf", 600},
      {"Caveat SemiBold", "Caveat_600SemiBold.ttf", 600}};
  // Collects the five expected file names, so the fallback check accepts nothing outside them.
  std::set<std::string> files;
  for (const auto& [family, file, weight] : faces) {
    const FontPick p = pick_font(family);
    EXPECT_EQ(p.file, file) << family;
    EXPECT_EQ(p.weight, weight) << family;
    files.insert(file);
  }
  // Unknown families and the system's own fonts fall back to one of the five.
  for (const auto* other : {"No Such Family", "DejaVu Sans", "sans-serif", "Noto Color Emoji"}) {
    EXPECT_TRUE(files.contains(pick_font(other).file)) << other << ": " << pick_font(other).file;
  }
  // Font matching alone doesn't prove that anything is drawn, so an unavailable family is also
  // rendered and must leave ink.
  const Image img = decode(rendered(bare_doc(line_of(R"(font-family="DejaVu Sans")"))));
  EXPECT_GT(img.inked(64, 126, 400, 180), 500);
}

// Cards asked for at once from several threads (two share sheets, a save beside a preview),
// each thread's first render among them, come out as one thread alone draws them.
TEST(CardRender, CardsRenderedOnSeveralThreadsAtOnceComeOutAsAlone) {
  constexpr double kScale = 0.5;
  const std::vector<std::string> docs = {svg(CardData{}, Layout::Cooked, false), svg(CardData{}, Layout::Graveyard, true),
                                         bare_doc(line_of(R"(font-family="Caveat SemiBold")"))};
  std::vector<std::string> alone;
  // The reference renders finish on this thread before any worker starts, so nothing runs beside
  // them.
  for (const auto& d : docs) alone.push_back(rendered(d, kScale));
  constexpr std::size_t kThreads = 4;
  // Sized up front, and each worker appends only to its own element, so the outer vector never
  // moves and no lock is needed.
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  std::atomic<std::size_t> ready{0};
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A starting gate: each worker counts itself in and waits until all four have arrived, so
      // thread start-up doesn't spread the first renders apart.
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      for (std::size_t i = 0; i < docs.size(); ++i) {
        // Each thread starts at a different offset. With three documents, thread 1 draws 1, 2, 0,
        // while threads 0 and 3 both begin with 0, so different and identical cards overlap. The
        // check below must use the same formula.
        auto png = render(docs[(i + t) % docs.size()], kScale);
        // An error is stored as text and so fails the comparison below, keeping all the
        // expectations on the main thread.
        got[t].push_back(png ? *png : "error: " + png.error());
      }
    });
  }
  // Joining comes first because the results may only be read once no worker is writing them.
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < got[t].size(); ++i) {
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole PNGs; the thread and
      // render numbers identify it instead.
      EXPECT_TRUE(got[t][i] == alone[(i + t) % docs.size()]) << "thread " << t << ", render " << i;
    }
  }
}

// The system's colour emoji font (the interface needs it) never reaches a card: an emoji in a
// card's text is drawn from the card faces, in the text's own colour, so every card looks the
// same on a machine with or without that font.
TEST(CardRender, AnEmojiInACardsTextIsDrawnInTheTextsColour) {
  const Image img = decode(rendered(finish_svg(line_of(face(Font::Heavy), "Dug up 🚀🪦🔥 Hg"))));
  int solid = 0;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const std::uint32_t p = img.at(x, y);
      const unsigned a = p >> 24;
      // Faint edge pixels are skipped because undoing the premultiplication at low alpha magnifies
      // rounding errors.
      if (a < 200) continue;
      ++solid;
      // Undoes premultiplication, rounding to nearest. At alpha 200 the blue 0x2C (44) is stored
      // as about 35, and (35 × 255 + 100) / 200 gives 45, one off. The tolerance below absorbs
      // such errors.
      const auto un = [a](unsigned c) { return static_cast<int>((c * 255 + a / 2) / a); };
      const int r = un((p >> 16) & 0xFF), g = un((p >> 8) & 0xFF), b = un(p & 0xFF);
      // The fill is #17182C; a colour emoji would bring yellows, reds and greys of its own.
      ASSERT_LE(std::abs(r - 0x17) + std::abs(g - 0x18) + std::abs(b - 0x2C), 24) << x << "," << y;
    }
  }
  // Without this, a picture with no solid pixels would pass the loop untested.
  EXPECT_GT(solid, 2'000);
}

// The cooked card's headline names the machine; whatever its length, the headline ends before
// the judge's picture (x 790) begins.
TEST(CardRender, TheCookedHeadlineEndsBeforeTheJudge) {
  const std::string doc = svg(CardData{}, Layout::Cooked, false);
  const auto at = doc.find("How cooked is my ");
  ASSERT_NE(at, std::string::npos);
  // Searches backwards from the phrase to the opening of the element that holds it, so the whole
  // headline can be cut out.
  const auto start = doc.rfind("<text", at);
  const auto end = doc.find("</text>", at);
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // The 7 is the length of the closing tag. Drawing the headline alone means that ink to the right
  // of x 790 can't come from the judge or anything else on the card.
  const Image head = decode(rendered(bare_doc(doc.substr(start, end + 7 - start))));
  EXPECT_GT(head.inked(64, 100, 790, 200), 2'000);
  EXPECT_EQ(head.inked(790, 0, 1200, 675), 0);
}

TEST(CardRender, PicturesLoadOnlyFromDataUris) {
  dustpail::testing::TempDir dir;
  // A real card serves as the picture, so a blank result below can't be blamed on an unreadable
  // file.
  const std::string png = rendered(svg(CardData{}, Layout::Cooked, false));
  dustpail::testing::write_file(dir / "pic.png", png);
  const std::string path = (dir / "pic.png").string();
  for (const auto& href : {path, "file://" + path}) {
    const auto doc = bare_doc(fmt::format(R"(<image x="0" y="0" width="1200" height="675" href="{}"/>)", href));
    // The render itself must still succeed: a picture that isn't loaded leaves its place empty and
    // is not an error.
    const Image img = decode(rendered(doc));
    EXPECT_EQ(img.inked(0, 0, 1200, 675), 0) << href;
  }
  // The counterpart: a built-in picture does draw, so the blank results above don't come from
  // images failing altogether.
  const Image shown = decode(rendered(finish_svg(picture("judge", 0, 0, 400, 400))));
  EXPECT_GT(shown.inked(0, 0, 400, 400), 10'000);
}

TEST(CardSave, NamesInTurnAndTheTwoSentences) {
  World w;
  // The clock is pinned so that every save below falls in the same second and competes for the
  // same name.
  const Env env = dustpail::testing::at_time(w.env(), 1'780'000'000);
  const fs::path folder = w.home() / "Downloads";
  fs::create_directories(folder);
  const std::string stamp = time::local_format(env.now(), "%Y-%m-%d %H.%M.%S");
  const auto first = save_png(env, folder, Layout::AiWeek, "png-bytes");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->filename(), "DustPail ai-week " + stamp + ".png");
  EXPECT_EQ(dustpail::testing::read_file(*first), "png-bytes");
  // The umask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the expected mode is 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(dustpail::testing::mode_of(*first), 0666u & ~mask);
  const auto second = save_png(env, folder, Layout::AiWeek, "again");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->filename(), "DustPail ai-week " + stamp + " 2.png");
  EXPECT_EQ(dustpail::testing::read_file(*first), "png-bytes");  // never overwritten

  // A link in a candidate's place is taken as taken, never followed.
  fs::create_symlink(w.home() / "elsewhere.png", folder / ("DustPail ai-week " + stamp + " 3.png"));
  // The link's target doesn't exist, so a check that follows links would call the name free. The
  // save must move on to 4, and the next line confirms that nothing was written through the link.
  EXPECT_EQ(save_png(env, folder, Layout::AiWeek, "x")->filename(), "DustPail ai-week " + stamp + " 4.png");
  EXPECT_FALSE(fs::exists(w.home() / "elsewhere.png"));

  // The plain name and 2 to 4 are already taken, so filling 5 to 99 uses up every candidate, and
  // the next save must fail instead of trying 100.
  for (int i = 5; i <= 99; ++i) dustpail::testing::write_file(folder / fmt::format("DustPail ai-week {} {}.png", stamp, i), "");
  const auto full = save_png(env, folder, Layout::AiWeek, "x");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "Couldn't find a free file name in " + folder.string() + ". Try again in a second.");

  // A missing folder is reported with the system's own error text and not created.
  const auto missing = save_png(env, w.home() / "nope", Layout::Cooked, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Couldn't save the card in " + (w.home() / "nope").string() + " (" + os_error_text(ENOENT) + ").");
}

// ---- The share step --------------------------------------------------------------------------

aiweek::AiWeek busy_week() {
  aiweek::AiWeek w;
  w.start = std::chrono::year_month_day{std::chrono::year(2026), std::chrono::month(6), std::chrono::day(8)};
  w.end = std::chrono::year_month_day{std::chrono::year(2026), std::chrono::month(6), std::chrono::day(14)};
  // 150 against 120 is a ratio of 1.25: enough for the week and clock cards, too little for the
  // ratio card. Tests that need the ratio card raise the agent minutes.
  w.active_minutes = 120;
  w.agent_minutes = 150;
  w.verdict = "Weekend warrior";
  w.verdict_line = "steady";
  return w;
}

TEST(CardShare, RefusalsAndWhatTheNameFlagReaches) {
  World w;
  // Nothing has been scanned in this fresh world, so these refusals must be checked before the
  // report is cached further down.
  for (const auto kind : {Layout::Graveyard, Layout::Certificate, Layout::Cooked}) {
    EXPECT_EQ(share_svg(w.env(), kind, false, std::nullopt).error(), kScanFirst);
    EXPECT_EQ(share_text(w.env(), kind, std::nullopt).error(), kScanFirst);
  }
  aiweek::AiWeek idle;
  // A week with no activity and no week at all get the same refusal.
  EXPECT_EQ(share_svg(w.env(), Layout::AiWeek, false, idle).error(), kNoAiTime);
  EXPECT_EQ(share_svg(w.env(), Layout::AiClock, false, std::nullopt).error(), kNoAiTime);
  EXPECT_EQ(share_svg(w.env(), Layout::AiRatio, false, busy_week()).error(), kDoesNotFit);  // 150 < 1.5 × 120
  for (const auto kind : {Layout::AiWeek, Layout::AiClock}) {
    // These cards carry no project names, so turning name hiding on must leave the SVG identical
    // to the last byte.
    EXPECT_EQ(*share_svg(w.env(), kind, true, busy_week()), *share_svg(w.env(), kind, false, busy_week()));
  }
  // Week needs no scan.
  EXPECT_TRUE(share_svg(w.env(), Layout::Week, true, std::nullopt));

  model::ScanReport report;
  report.summary.projects = 4;
  report.summary.dead = 1;
  model::Project p;
  p.name = "secret-name";
  p.state = model::State::Dead;
  report.projects.push_back(p);
  // From here on the sharing calls find a scan in the cache, where the same kinds were refused
  // above.
  state::save_cache(w.env(), report);
  EXPECT_EQ(*share_svg(w.env(), Layout::Cooked, true, std::nullopt), *share_svg(w.env(), Layout::Cooked, false, std::nullopt));
  EXPECT_EQ(share_svg(w.env(), Layout::Graveyard, true, std::nullopt)->find("secret-name"), std::string::npos);
  const auto shared = share(w.env(), Layout::Graveyard, false, 2, std::nullopt);
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ(decode(shared->png).width, 2400);
  // Name hiding is off here, yet the caption still leaves the project's name out and gives only
  // the count.
  EXPECT_EQ(shared->caption.find("secret-name"), std::string::npos);
  EXPECT_TRUE(shared->caption.starts_with("My computer is a graveyard: 1 dead project."));
}

// ---- dpcore ----------------------------------------------------------------------------------

TEST(CardOps, DriverAnswersAndRefusals) {
  World w;
  std::string err;
  dustpail::testing::dpcore(w, {"card-data"}, 1, &err);
  EXPECT_NE(err.find("Scan your projects first, then try again."), std::string::npos);
  dustpail::testing::dpcore(w, {"card-svg", "nonsense"}, 1, &err);
  EXPECT_NE(err.find("Layout"), std::string::npos);
  dustpail::testing::dpcore(w, {"card-text", "ai_clock"}, 1, &err);
  EXPECT_NE(err.find("No AI time this week yet"), std::string::npos);

  const auto week_file = w.home() / "week.json";
  aiweek::AiWeek fits = busy_week();
  fits.agent_minutes = 200;  // 1.5 × 120 ≤ 200, below twice: the ratio card comes last
  dustpail::testing::write_file(week_file, json::compact(aiweek::to_json(fits)));
  // The order matters as well as the membership, since the JSON arrays are compared element by
  // element.
  EXPECT_EQ(dustpail::testing::dpcore(w, {"card-layouts", week_file.string()}),
            nlohmann::json::parse(R"(["ai_week","ai_clock","ai_ratio"])"));
  const auto caption = dustpail::testing::dpcore(w, {"card-text", "--week", week_file.string(), "ai_ratio"});
  // Only the fixed opening of 17 characters is compared, leaving the rest of the wording free.
  EXPECT_EQ(caption.get<std::string>().substr(0, 17), "My agents worked ");
  const auto doc = dustpail::testing::dpcore(w, {"card-svg", "--hide-names", "--week", week_file.string(), "ai_clock"});
  EXPECT_TRUE(testing::parse_svg(doc["svg"].get<std::string>()));

  const auto out = w.home() / "card.png";
  const auto png = dustpail::testing::dpcore(w, {"card-png", "week", "2", out.string()});
  EXPECT_EQ(png["width"], 2400);
  EXPECT_EQ(png["height"], 1350);
  const auto saved = dustpail::testing::dpcore(w, {"card-save", "week", w.home().string()});
  // The clock isn't pinned here, so only the part of the name before the time stamp can be
  // checked.
  EXPECT_TRUE(fs::path(saved["path"].get<std::string>()).filename().string().starts_with("DustPail week "));

  const auto body = w.home() / "body.svg";
  // The file holds a bare text element with no svg root, so the 1200 width reported below comes
  // from the canvas the command puts around it.
  dustpail::testing::write_file(body, line_of(face(Font::Hand)));
  EXPECT_EQ(dustpail::testing::dpcore(w, {"card-render", body.string(), "1", out.string()})["width"], 1200);

  const auto fonts = dustpail::testing::dpcore(w, {"card-fonts", "Comic Sans MS"});
  // The five card faces come first, followed by the family asked for, which therefore sits at
  // index 5.
  ASSERT_EQ(fonts.size(), 6u);
  EXPECT_EQ(fonts[1]["file"], "BricolageGrotesque_800ExtraBold.ttf");
  // Which face stands in for an unknown family is left open; the answer must be a font file's name
  // and not an absolute path.
  EXPECT_TRUE(fonts[5]["file"].get<std::string>().ends_with(".ttf"));
  EXPECT_FALSE(fonts[5]["file"].get<std::string>().starts_with("/"));

  const auto gallery = w.home() / "gallery";
  fs::create_directories(gallery);
  const auto files = dustpail::testing::dpcore(w, {"card-gallery", gallery.string()});
  // Seven layouts make eight files because the graveyard is drawn twice, with names and with them
  // hidden. No scan was cached in this world, so the gallery doesn't depend on one.
  EXPECT_EQ(files.size(), 8u);
  EXPECT_EQ(dustpail::testing::names_in(gallery),
            (std::vector<std::string>{"ai-clock.png", "ai-ratio.png", "ai-week.png", "certificate.png", "cooked.png",
                                      "graveyard-hidden.png", "graveyard.png", "week.png"}));
}

}  // namespace
}  // namespace dustpail::card
