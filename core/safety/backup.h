// Backing a repository up to the hosting service.
#pragma once

#include <string_view>

namespace dustpail::backup {

// True when the last '/'-separated component of the path, lower-cased, is the name of a
// file that usually holds secrets (".env", "id_rsa", "secrets.yml", "prod.pem", …).
// Names with an example-like ending (".example", ".sample", ".template", ".dist",
// ".defaults", ".schema", ".md") never are. Pure; safe on any thread.
bool secret_name(std::string_view path);

}  // namespace dustpail::backup
