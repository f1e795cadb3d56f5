/*
 * Reads minisign keys and signature files and checks them with libsodium. parse_public_key decodes
 * the outer Base64, then the key line inside it. verify takes that key and tests layout,
 * algorithm, key id, file signature, global signature and trusted comment in this order, ending at
 * the first that fails. The data must be in memory as a whole, since it is hashed in one call.
 */
#include "app/update/minisign.h"

#include <sodium.h>

#include <optional>
#include <vector>

#include "core/base/text.h"

namespace dustpail::app::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// No character is skipped, so a space or line break inside the text fails, as does anything left
// after the Base64. Decoded bytes are fewer than the characters, so the text's size is room
// enough.
std::optional<std::string> from_base64(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The file's lines without their line ends ("\r\n" or "\n"); a last line without one counts.
std::vector<std::string_view> file_lines(std::string_view text) {
  std::vector<std::string_view> out;
  // A line feed at the end adds no empty line: "a\r\nb\n" gives "a" and "b".
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_of_file) {
  const auto file = from_base64(text::trim(base64_of_file));
  if (!file) return fail("The update key isn't Base64.");
  const auto lines = file_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("The update key isn't a minisign public key.");
  const auto raw = from_base64(lines[1]);
  // The size must be tested before the copies below, which put bytes 2 to 9 and 10 to 41 into
  // arrays of 8 and 32 without a check of their own.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return fail("The update key isn't a minisign public key.");
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

Result<void> verify(const PublicKey& key, std::string_view data, std::string_view signature_file,
                    std::string_view trusted_comment) {
  if (sodium_init() < 0) return fail("The signature checker didn't start.");
  const auto lines = file_lines(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("The signature isn't in the minisign format.");
  }
  const auto sig = from_base64(lines[1]);
  const auto global = from_base64(lines[3]);
  // 74 is 2 + 8 + 64, so the 64 signature bytes read from offset 10 further down are there.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return fail("The signature isn't in the minisign format.");
  }
  // Capitals matter: "ED" marks a signature over the hash, while the key itself carries "Ed".
  if (sig->compare(0, 2, "ED") != 0) return fail("The signature doesn't use the prehashed algorithm.");
  if (sig->compare(2, 8, std::string_view(reinterpret_cast<const char*>(key.id.data()), key.id.size())) != 0) {
    return fail("The signature was made with another key.");
  }
  // 64 bytes, the hash length minisign signs; with another length no signature would match.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  if (crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data()) != 0) {
    return fail("The signature doesn't match the file.");
  }
  // The global signature covers the 64 signature bytes followed directly by the comment without
  // its prefix, so a comment can't be moved to another signature.
  const auto comment = lines[2].substr(kTrusted.size());
  std::string signed_text(sig->data() + 10, crypto_sign_BYTES);
  signed_text += comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(),
                                  key.key.data()) != 0) {
    return fail("The trusted comment isn't signed.");
  }
  // Compared once the comment is known to be signed. This ties the file to its release: a
  // correctly signed older file fails here when offered under another version.
  if (comment != trusted_comment) return fail("The signature is for another release.");
  return {};
}

}  // namespace dustpail::app::update
