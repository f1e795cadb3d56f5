// Checking for a newer release and installing it.
//
// The check reads only the manifest, {"version","notes"?,"url","signature"}: `url` the https
// address of the new program file, `signature` the text of its minisign signature. Every
// signature check belongs to the install, and nothing is written beside the program before
// all of them pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/update/section.h"
#include "core/base/env.h"
#include "core/base/result.h"

namespace dustpail::app::update {

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// The manifest read by exact key, or a sentence.
Result<Manifest> parse_manifest(std::string_view text);

// The manifest when it names a version strictly newer than `current`; nothing when it does
// not; a sentence when it could not be fetched or read.
Result<std::optional<Manifest>> check(const Section& section, std::string_view current);

// The trusted comment a release's signature must carry: "DustPail {version}".
std::string trusted_comment(std::string_view version);

// Downloads the release into a private file of the state folder, checks its signature with
// the section's key against the manifest's version, then replaces the section's target: a
// new file beside it (created exclusively, not following links), flushed, mode 0755, renamed
// over the target, the folder flushed. The target is untouched unless every check passed. A
// sentence naming the failed step otherwise. The downloaded file is removed either way.
Result<void> install(const Env& env, const Section& section, const Manifest& release);

}  // namespace dustpail::app::update
