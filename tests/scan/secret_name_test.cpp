#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/scan/keys.h"

namespace dustpail {
namespace {

TEST(SecretName, NamesOfSecretFiles) {
  const std::vector<std::string> secret = {
      ".env", ".env.local", "config/live.env", "app.env.json", "/abs/path/.ENV.production",
      "id_rsa", "ID_RSA", "Id_Ed25519", "id_dsa", "id_ecdsa",
      "server.pem", "keys/site.key.pem", "cert.p12", "a.pfx", "AuthKey_ABC.p8", "release.jks", "app.keystore",
      "putty.ppk", "terraform.tfstate", "backup.kdbx",
      ".netrc", ".npmrc", ".pypirc", ".htpasswd", "credentials", ".git-credentials", "credentials.json",
      "terraform.tfvars", "secrets.yml", "client_secret_1234.apps.json", "service-account.json",
      "service_account_prod.json", "firebase-adminsdk-abc.json",
      // Full Unicode lower-casing: the Kelvin sign lower-cases to an ASCII "k".
      "server.\xE2\x84\xAA" "ey",
  };
  for (const auto& p : secret) EXPECT_TRUE(backup::secret_name(p)) << p;
}

TEST(SecretName, OtherNames) {
  const std::vector<std::string> plain = {
      // An example-like ending wins over every other rule.
      ".env.example", "service-account.json.example", "secrets.md", "credentials.template", "id_rsa.dist",
      ".env.sample", "config.pem.defaults", "settings.env.schema",
      // Near misses.
      ".envrc", "env", "id_rsa.pub", "secrets", "terraform.tfstate.backup", "credentials.txt", "my_id_rsa",
      "key", "pem", "readme.md", "environment.ts",
      // The last component is empty.
      "", "/", "dir/", "secrets.yml/",
  };
  for (const auto& p : plain) EXPECT_FALSE(backup::secret_name(p)) << p;
}

}  // namespace
}  // namespace dustpail
