#include "core/platform/words.h"

#include <utility>

#include <fmt/format.h>

#include "core/base/json.h"

namespace dustpail::platform {

namespace {

// This build's column of the table.
constexpr std::string_view kColumn = "linux";

}  // namespace

Result<Words> read_words(std::string_view table_json, std::string_view column) {
  auto table = json::parse(table_json);
  if (!table) return fail(fmt::format("The words table isn't valid JSON: {}", table.error()));
  if (!table->is_object()) return fail("The words table isn't an object.");
  Words out;
  const std::pair<std::string_view, std::string*> rows[] = {
      {"machine", &out.machine},
      {"system", &out.system},
      {"file_manager", &out.file_manager},
      {"terminal", &out.terminal},
      {"posting_service", &out.posting_service},
      {"settings_app", &out.settings_app},
      {"login_items", &out.login_items},
      {"notifier", &out.notifier},
      {"background_starters", &out.background_starters},
      {"secure_fields", &out.secure_fields},
      {"secure_caveat", &out.secure_caveat},
  };
  for (const auto& [name, field] : rows) {
    const auto row = table->find(name);
    if (row == table->end() || !row->is_object()) return fail(fmt::format("The words table has no row \"{}\".", name));
    const auto word = row->find(column);
    if (word == row->end() || !word->is_string()) {
      return fail(fmt::format("The words table's row \"{}\" has no text for {}.", name, column));
    }
    *field = word->get<std::string>();
  }
  return out;
}

const Words& words() {
  // The table is compiled in and its rows are checked by the tests, so a failure here is a
  // build fault; it would leave the words empty rather than stop the program.
  static const Words loaded = read_words(words_json(), kColumn).value_or(Words{});
  return loaded;
}

}  // namespace dustpail::platform
