// A release server for the update tests: a key pair of the test's own that signs files in the
// minisign format, a self-signed certificate for 127.0.0.1 and an HTTPS server on loopback
// that serves a folder.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/base/json.h"
#include "tests/support/background.h"
#include "tests/support/support.h"

namespace dustpail::app::update::fixture {

namespace fs = std::filesystem;

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

inline std::string hex_id(const std::array<unsigned char, 8>& id) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out += digits[id[static_cast<std::size_t>(i)] >> 4];
    out += digits[id[static_cast<std::size_t>(i)] & 15];
  }
  return out;
}

// An Ed25519 key pair with a random 8-byte key id.
struct KeyPair {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  KeyPair() {
    if (sodium_init() < 0) ADD_FAILURE() << "libsodium didn't start";
    randombytes_buf(id.data(), id.size());
    crypto_sign_keypair(pk.data(), sk.data());
  }

  // The two-line public-key file.
  std::string public_file() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(id.data()), id.size());
    raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return "untrusted comment: minisign public key " + hex_id(id) + "\n" + base64(raw) + "\n";
  }
  // The form the program is built with: Base64 of that file.
  std::string public_base64() const { return base64(public_file()); }

  std::string sign_bytes(std::string_view message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
    return sig;
  }

  // A signature file of `data`: "ED" signs the file's BLAKE2b-512, "Ed" (the legacy form) the
  // file itself. `id_override` puts another key id into it.
  std::string signature(std::string_view data, std::string_view trusted, std::string_view algorithm = "ED",
                        const std::array<unsigned char, 8>* id_override = nullptr) const {
    std::string message;
    if (algorithm == "ED") {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
    } else {
      message = std::string(data);
    }
    const std::string sig = sign_bytes(message);
    const auto& key_id = id_override ? *id_override : id;
    std::string raw(algorithm);
    raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    raw += sig;
    const std::string global = sign_bytes(sig + std::string(trusted));
    return "untrusted comment: signature from minisign secret key\n" + base64(raw) + "\ntrusted comment: " +
           std::string(trusted) + "\n" + base64(global) + "\n";
  }
};

// An HTTPS server on 127.0.0.1 with a fresh self-signed certificate, serving `root`.
class ReleaseServer {
 public:
  explicit ReleaseServer(const fs::path& dir) : root_(dir / "www"), cert_(dir / "cert.pem"), key_(dir / "key.pem") {
    fs::create_directories(root_);
    const auto made = dustpail::testing::run_command(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         key_.string(), "-out", cert_.string(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
         "subjectAltName=IP:127.0.0.1"});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    // The port the server itself was given by the system, so no other program's server is
    // taken for it.
    const fs::path port_file = dir / "port";
    server_ = std::make_unique<dustpail::testing::RunningProgram>(std::vector<std::string>{
        "/usr/bin/python3", DUSTPAIL_HTTPS_SERVER, root_.string(), cert_.string(), key_.string(), port_file.string()});
    const auto port = dustpail::testing::wait_for_file(port_file, std::chrono::seconds(60));
    EXPECT_TRUE(port) << "the release server didn't start";
    if (port) port_ = static_cast<std::uint16_t>(std::stoul(*port));
  }

  std::string url(std::string_view path) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path); }
  const fs::path& root() const { return root_; }
  const fs::path& cert() const { return cert_; }

  // Puts a program file and a manifest naming it.
  void publish(const std::string& version, const std::string& program, const std::string& signature,
               const json::Json& notes = nullptr, const std::string& file_url = "") const {
    dustpail::testing::write_file(root_ / "program.bin", program);
    json::Json manifest{{"version", version}, {"notes", notes}, {"url", file_url.empty() ? url("program.bin") : file_url},
                        {"signature", signature}};
    dustpail::testing::write_file(root_ / "latest.json", json::compact(manifest));
  }

 private:
  fs::path root_, cert_, key_;
  std::uint16_t port_ = 0;
  std::unique_ptr<dustpail::testing::RunningProgram> server_;
};

}  // namespace dustpail::app::update::fixture
