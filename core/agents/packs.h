// Snippet packs: named, shareable sets of snippets. The four built-in packs, the pack file
// format (reading with its checks, writing), and the merge of a pack into a library.
//
// Packs are plain values; every function here is pure and safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/agents/snippets.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace dustpail::snippets {

struct Pack {
  std::string name;         // installed snippets take it as their group
  std::string description;  // one line
  std::vector<Snippet> snippets;

  bool operator==(const Pack&) const = default;
};

// The file form of a pack.
struct PackFile {
  std::uint32_t dustpail_pack = 1;  // format version
  std::string name;
  std::string description;  // empty when the file has none
  std::vector<Snippet> snippets;
};

inline constexpr std::size_t kMaxPackBytes = 1'000'000;
inline constexpr std::size_t kMaxPackSnippets = 200;
inline constexpr std::size_t kMaxPackNameChars = 40;
inline constexpr std::size_t kMaxPackDescriptionChars = 200;

// `name`, `description`, `snippets` in this order.
json::Json to_json(const Pack& p);

// The four built-in packs.
std::vector<Pack> builtin_packs();

// The bytes of a pack file, checked and cleaned (names trimmed and cut, invisible characters
// removed, control characters shown as "?", use counts zeroed), or why it can't be used.
Result<Pack> read_pack(std::string_view bytes);

// A pack file with the name as given, an empty description and the snippets with no uses.
std::string write_pack(std::string_view name, const std::vector<Snippet>& snippets);

// The library with the pack's snippets appended, less those whose name the library already
// has, all grouped under the pack's name; or why nothing can be installed.
Result<Installed> install(const Library& library, const Pack& pack);

}  // namespace dustpail::snippets
