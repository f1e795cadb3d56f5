/*
 * Downloads with libcurl into a string or a file descriptor. Both public functions build a
 * FetchSink saying where the bytes go and hand it to transfer, which runs one curl handle to its
 * end on the calling thread and turns the outcome into a Result. Curl passes each piece of the
 * body to write_body, which counts it against the cap before the sink stores it. After a failure
 * the descriptor may hold part of the body, which the caller must discard.
 */
#include "app/update/fetch.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>

#include "core/base/text.h"

namespace dustpail::app::update {
namespace {

struct FetchSink {
  std::size_t max_bytes = 0;
  std::size_t got = 0;
  bool too_big = false;
  std::function<bool(const char*, std::size_t)> put;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<FetchSink*>(user);
  const std::size_t n = size * count;
  // `got` never passes `max_bytes`, so the subtraction can't wrap, as adding could. With a cap of
  // 100 and 90 received, 10 more bytes pass and 11 end the transfer.
  if (n > sink.max_bytes - sink.got) {
    sink.too_big = true;
    return 0;  // ends the transfer
  }
  sink.got += n;
  // Any count other than n makes curl stop with a write error.
  return sink.put(data, n) ? n : 0;
}

Result<void> transfer(const Fetch& how, const std::string& url, FetchSink& sink) {
  if (!is_https(url)) return fail("Only https addresses are fetched.");
  static std::once_flag once;
  // The global set-up runs a single time, even when two threads fetch at once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return fail("The downloader didn't start.");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!how.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, how.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A status of 400 or above becomes an error, so an error page isn't taken for the body.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(how.time_limit.count()));
  // Stops early when the server declares a larger size; write_body catches a body whose length
  // wasn't declared.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(how.max_bytes));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "DustPail updater");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // Tested before `code`, because a stop by write_body reaches here as an ordinary write error.
  if (sink.too_big || code == CURLE_FILESIZE_EXCEEDED) return fail("The download is larger than allowed.");
  if (code != CURLE_OK) return fail(std::string("The download failed: ") + curl_easy_strerror(code) + ".");
  return {};
}

}  // namespace

bool is_https(std::string_view url) { return text::starts_with_ci_ascii(url, "https://") && url.size() > 8; }

Result<std::string> fetch_text(const Fetch& how, const std::string& url) {
  std::string body;
  FetchSink sink{how.max_bytes, 0, false, [&](const char* data, std::size_t n) {
              body.append(data, n);
              return true;
            }};
  if (auto done = transfer(how, url, sink); !done) return fail(std::move(done.error()));
  return body;
}

Result<void> fetch_to_fd(const Fetch& how, const std::string& url, int fd) {
  FetchSink sink{how.max_bytes, 0, false, [fd](const char* data, std::size_t n) {
              while (n > 0) {
                const auto w = ::write(fd, data, n);
                // An interrupted write stored nothing and is tried again; a short one moves on by
                // what it stored.
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return false;
                data += w;
                n -= static_cast<std::size_t>(w);
              }
              return true;
            }};
  return transfer(how, url, sink);
}

}  // namespace dustpail::app::update
