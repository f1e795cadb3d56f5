// Where updates come from and what checks them: the endpoint of the release manifest and the
// public key of the release signatures. Both are fixed when the program is built and are never
// settings: whoever can write the settings must not choose what gets installed. A build
// without them has no updater section and neither checks nor installs.
#pragma once

#include <optional>
#include <string>

namespace dustpail::app::update {

struct Section {
  std::string endpoint;  // https address of the manifest
  std::string pubkey;    // Base64 of the two-line minisign public-key file
  std::string ca_file;   // a PEM file of trusted certificates instead of the system's; tests only
  std::string target;    // the program file an install replaces
};

// The section this program was built with, its target being the running program; nothing in
// a build without one.
std::optional<Section> built_in();

// The running program's file, as it was when the program started.
std::string running_program();

// The manifest server as people read it: the endpoint's host (and port).
std::string site(const Section& section);

}  // namespace dustpail::app::update
