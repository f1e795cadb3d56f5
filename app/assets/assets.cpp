/*
 * Finds compiled-in interface files by key and unpacks them. key_for turns a request path into a
 * key, load looks up that key with find and decompresses the entry, and mime_for picks the content
 * type from the same key. Nothing is kept between calls, so each load decompresses again.
 */
#include "app/assets/assets.h"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace dustpail::assets {

const Entry* find(std::string_view key) {
  const auto all = entries();
  // The binary search needs the table sorted by key. For a missing key it lands on the next larger
  // one or the end, which the next line rules out.
  auto it = std::ranges::lower_bound(all, key, {}, &Entry::key);
  return it != all.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string> load(std::string_view key) {
  const Entry* entry = find(key);
  if (!entry) return std::nullopt;
  std::string out(entry->plain_size, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written.
  std::size_t out_size = out.size();
  const auto status = BrotliDecoderDecompress(entry->size, entry->data, &out_size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream that unpacks to fewer bytes than the table records is refused too, so no zero-padded
  // content gets out.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry->plain_size) return std::nullopt;
  return out;
}

std::string_view key_for(std::string_view path) {
  // Without "?" or "#" the whole path is kept. "/?a=1" becomes "/" and then "/index.html".
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") return "/index.html";
  return path;
}

std::string_view mime_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes = {{
      {"css", "text/css; charset=utf-8"},
      {"gif", "image/gif"},
      {"html", "text/html; charset=utf-8"},
      {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"otf", "font/otf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  }};
  // Only the last segment is searched for a dot, so "/v1.2/readme" has no extension.
  const auto slash = key.rfind('/');
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const auto ext = name.substr(dot + 1);
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace dustpail::assets
