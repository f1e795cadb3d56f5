// The words of this system that the program's texts use: the machine's name, the file
// manager, the settings app, the package hint, the permission and secure-input sentences, the
// key caps. The texts were written for macOS; every word of them that would be false here comes
// from this table, so the rest of each text stays as written and a macOS build gets its words
// back from the table's other column. The table is one data file, core/platform/words.json,
// which the interface imports too (ui/src/lib/platform.ts).
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dustpail::platform {

// The rows the native side uses. Each holds this system's word or sentence.
struct Words {
  std::string machine;              // "computer": "this {}", "my {}"
  std::string system;               // "Linux": "{} didn't allow it"
  std::string file_manager;         // "Files": "show it in {}"
  std::string terminal;             // "a terminal": "From {}: dustpail guard off"
  std::string posting_service;      // "x.com": "Couldn't open {}."
  std::string settings_app;         // "Settings": "Couldn't open {}."
  std::string login_items;          // where a person adds a program started at login
  std::string notifier;             // what shows notifications, at the start of a sentence
  std::string background_starters;  // what starts programs in the background
  std::string secure_fields;        // " that …": which password fields the expander recognises
  std::string secure_caveat;        // " …" or nothing: the password prompts it can't recognise
};

// This system's words, read once from the embedded table. Safe for concurrent use.
const Words& words();

// The embedded table's text (core/platform/words.json as built in).
std::string_view words_json();

// The words of one column ("linux", "macos") of a table in words.json's format; a sentence
// when a row the native side uses is missing or not text.
Result<Words> read_words(std::string_view table_json, std::string_view column);

}  // namespace dustpail::platform
