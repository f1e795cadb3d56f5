// The embedded interface: a sorted table of brotli streams, served by key with its MIME type.
#include <gtest/gtest.h>

#include "app/assets/assets.h"

namespace dustpail::assets {
namespace {

// Walks the whole embedded table once, then probes the lookups around it: exact keys, request
// paths turned into keys, and types by extension. A request path goes through key_for first,
// because find and load match a key literally. The table walk also ties load and find back to the
// same entries.
TEST(Assets, EveryEntryIsKeyedSortedAndDecompressesToItsSize) {
  const auto all = entries();
  ASSERT_FALSE(all.empty());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_TRUE(all[i].key.starts_with('/')) << all[i].key;
    if (i > 0) {
      // Strictly less, so a duplicate key fails here as well as a misplaced one.
      EXPECT_LT(all[i - 1].key, all[i].key);
    }
    const auto plain = load(all[i].key);
    ASSERT_TRUE(plain) << all[i].key;
    EXPECT_EQ(plain->size(), all[i].plain_size);
    // Compares addresses, not contents: find has to point into the storage that entries() views,
    // never at a copy.
    EXPECT_EQ(find(all[i].key), &all[i]);
  }
  const auto page = load("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);
}

TEST(Assets, AKeyOutsideTheTableGivesNothing) {
  // Near misses of a real key: no leading slash, a trailing slash, other case, a bare directory.
  // The empty string misses here, though key_for turns it into "/index.html".
  for (const char* key : {"/nope.js", "", "index.html", "/index.html/", "/INDEX.HTML", "/assets"}) {
    EXPECT_EQ(find(key), nullptr) << key;
    EXPECT_FALSE(load(key)) << key;
  }
}

TEST(Assets, RequestPathsNameKeys) {
  EXPECT_EQ(key_for("/"), "/index.html");
  EXPECT_EQ(key_for(""), "/index.html");
  EXPECT_EQ(key_for("/index.html"), "/index.html");
  EXPECT_EQ(key_for("/assets/a.js?v=1"), "/assets/a.js");
  EXPECT_EQ(key_for("/index.html#picker"), "/index.html");
}

// The last dot of the last segment decides, case included: "/quill/cards.webp.json" is JSON, while
// "/dir.js/file" and "/a.JS" fall back to application/octet-stream.
TEST(Assets, MimeTypesByExtension) {
  struct {
    const char* key;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-OVjd5zBJ.js", "text/javascript; charset=utf-8"},
      {"/assets/x.mjs", "text/javascript; charset=utf-8"},
      {"/assets/index-CiankqNz.css", "text/css; charset=utf-8"},
      {"/assets/bricolage-grotesque-latin-wght-normal-DLoelf7F.woff2", "font/woff2"},
      {"/assets/jetbrains-mono-latin-400-normal-6-qcROiO.woff", "font/woff"},
      {"/quill/head.svg", "image/svg+xml"},
      {"/quill/judge.png", "image/png"},
      {"/quill/cards.webp", "image/webp"},
      {"/quill/cards.webp.json", "application/json"},
      {"/app-icon.png", "image/png"},
      {"/a.ttf", "font/ttf"},
      {"/a.otf", "font/otf"},
      {"/a.ico", "image/x-icon"},
      {"/a.txt", "text/plain; charset=utf-8"},
      {"/a.wasm", "application/wasm"},
      {"/assets/index.js.map", "application/json"},
      {"/a.jpg", "image/jpeg"},
      {"/a.gif", "image/gif"},
      {"/noextension", "application/octet-stream"},
      {"/a.JS", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_for(c.key), c.type) << c.key;
}

}  // namespace
}  // namespace dustpail::assets
