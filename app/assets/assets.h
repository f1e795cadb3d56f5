// The built web interface, compiled into the program: every file of the interface build keyed
// by its path ("/index.html", "/assets/…", "/quill/…"), each stored as one brotli stream and
// decompressed when served. The table is generated at build time and sorted by key.
//
// Read-only; safe to use from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dustpail::assets {

struct Entry {
  std::string_view key;
  const unsigned char* data;  // brotli stream
  std::size_t size;           // compressed bytes
  std::size_t plain_size;     // bytes once decompressed
};

// Every asset, sorted by key (byte order). Generated.
std::span<const Entry> entries();

// The entry of exactly that key; no allocation.
const Entry* find(std::string_view key);

// The decompressed content; nothing when the key is unknown (or the stream is damaged).
std::optional<std::string> load(std::string_view key);

// The key a request path names: "/" is the page; anything after "?" or "#" is dropped.
std::string_view key_for(std::string_view path);

// The MIME type we serve a key with, by its extension.
std::string_view mime_for(std::string_view key);

}  // namespace dustpail::assets
