// HTTPS downloads for the updater: https only, redirects included; certificate checks always
// on; a time limit and a size cap on every transfer.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "core/base/result.h"

namespace dustpail::app::update {

struct Fetch {
  std::string ca_file;  // empty: the system's trusted certificates
  std::size_t max_bytes = 0;
  std::chrono::seconds time_limit{30};
};

// The body of a 200 answer, or a sentence (for logs and tests; the commands word their own).
Result<std::string> fetch_text(const Fetch& how, const std::string& url);

// The body written to `fd` from its current offset.
Result<void> fetch_to_fd(const Fetch& how, const std::string& url, int fd);

// Only "https://" addresses are fetched.
bool is_https(std::string_view url);

}  // namespace dustpail::app::update
