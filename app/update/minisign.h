// Signatures in the minisign format, checked with libsodium.
//
// The public key is given as Base64 of the two-line key file ("untrusted comment: …" and the
// Base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key). A signature file has four
// lines: an untrusted comment; the Base64 of the algorithm ("ED": the file's BLAKE2b-512 is
// signed), the key id and the 64-byte signature; "trusted comment: " and its text; the Base64
// of the global signature over the signature and the trusted comment's text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dustpail::app::update {

struct PublicKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

// The key from the Base64 of its two-line file, or a sentence naming what is wrong.
Result<PublicKey> parse_public_key(std::string_view base64_of_file);

// Checks that `signature_file` is a prehashed signature of `data` by `key`, that its global
// signature holds, and that its trusted comment is exactly `trusted_comment`. A sentence
// naming the first check that failed otherwise. The legacy algorithm ("Ed", the whole file
// signed) is refused.
Result<void> verify(const PublicKey& key, std::string_view data, std::string_view signature_file,
                    std::string_view trusted_comment);

}  // namespace dustpail::app::update
