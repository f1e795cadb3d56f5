// Card documents to PNG, and saving a card under a readable, free file name.
//
// Rendering sees exactly five fonts, compiled into the program: on first use they are placed
// in sealed in-memory files and added to a private fontconfig configuration (the process's
// current configuration, which GTK and WebKit use, is left alone). Each thread that renders
// gets a text font map of its own bound to that configuration as its default, so the system's
// fonts never reach a card and other windows keep them. Images load only from data URIs.
//
// Any thread may render; renders run one at a time, since every thread's font map shares the
// faces' one fontconfig configuration.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity/aiweek.h"
#include "core/activity/card.h"
#include "core/base/env.h"
#include "core/base/result.h"
#include "core/clean/review.h"

namespace dustpail::card {

namespace fs = std::filesystem;

// The document as an 8-bit RGBA PNG of floor(1200·scale) × floor(675·scale) pixels, drawn
// scaled by `scale`. The error is the SVG parser's or PNG encoder's text, or "bad size".
Result<std::string> render(std::string_view document, double scale);

// Drawing and rendering per family of cards.
Result<std::string> png(const CardData& d, Layout kind, bool hide_names, double scale);
Result<std::string> week_png(const review::Week& w, bool hide_names, double scale);
Result<std::string> ai_card_png(const aiweek::AiWeek& w, Layout kind, double scale);

// Writes the PNG into the folder as "DustPail {file word} {local time}.png" (then " 2" … " 99"
// before ".png" when taken), created exclusively, never through a link, mode 0666 before the
// umask; a partly written file is removed. Gives the file's path or a sentence.
Result<fs::path> save_png(const Env& env, const fs::path& folder, Layout kind, std::string_view png);

// The font the renderer picks on this thread for a family name (at the regular weight), as
// fontconfig describes it. `file` is the face's file name for one of the five faces, else the
// path fontconfig gives.
struct FontPick {
  std::string asked;
  std::string family;
  std::string style;
  int weight = 0;  // OpenType weight class (400 regular, 600 semibold, 800 extra bold)
  std::string file;
};
FontPick pick_font(std::string_view family);

// The five faces' family names, in loading order.
std::vector<std::string> face_families();

}  // namespace dustpail::card
