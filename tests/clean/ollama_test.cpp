// The local model server's client against a fake server on a loopback port of the test's own:
// the exact request bytes, the listing rules, the unload fallback, and every kind of reply that
// counts as no answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/env.h"
#include "core/clean/speed.h"
#include "tests/clean/model_server.h"
#include "tests/support/background.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;
using speed::AppUse;
using t::FakeModelServer;
using t::Reply;

using t::ok;
// Adds the header, the blank line and the two-byte {} body, so Content-Length: 2 stays right
// whatever status line is passed.
Reply status(const std::string& line) { return {line + "\r\nContent-Length: 2\r\n\r\n{}"}; }

// Six entries, of which the one named 7 is dropped because its name isn't a string. The fraction,
// the negative, the missing and the quoted size each keep their model but count as 0 bytes.
const std::string kListing =
    R"({"models":[{"name":"llama3:8b","model":"llama3:8b","size":4661224676},)"
    R"({"name":7,"size":1},{"name":"big","size":1.5e9},{"name":"neg","size":-1},{"name":"bare"},)"
    R"({"name":"m1","size":"12"}]})";

Env env_on(std::uint16_t port) {
  Env env;
  env.model_port = port;
  return env;
}

TEST(ModelServer, ListingRequestBytesAndRules) {
  FakeModelServer server([](const std::string&, const std::string&) { return ok(kListing); });
  const auto models = speed::ollama_loaded(env_on(server.port()));
  const std::vector<AppUse> want = {{"llama3:8b", 4'661'224'676}, {"big", 0}, {"neg", 0}, {"bare", 0}, {"m1", 0}};
  EXPECT_EQ(models, want);
  // The server stores a request before it replies, so a client that has its answer finds the
  // request already here.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "GET /api/ps HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
}

TEST(ModelServer, ListingBodies) {
  // These go straight to the parser, with no server. A list of the wrong type, a missing list and
  // text without an object give no models, and a stray string between two models doesn't lose the
  // second.
  const std::pair<std::string, std::vector<AppUse>> cases[] = {
      // One chunk of chunked framing around the object.
      {"23\r\n" R"({"models":[{"name":"m1","size":10}]})" "\r\n0\r\n\r\n", {{"m1", 10}}},
      {R"({"models":{}})", {}},
      {R"({"other":[]})", {}},
      {"}{", {}},
      {"no json here", {}},
      {R"({"models":[{"name":"a","size":1},"x",{"name":"b","size":2}]})", {{"a", 1}, {"b", 2}}},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(speed::parse_loaded(body), want) << body;
}

TEST(ModelServer, RepliesThatCountAsNoAnswer) {
  // Each reply carries the same good listing, so an empty result comes from its head, its size or
  // its missing end. The held-open one has no Content-Length and no close to show where the body
  // stops.
  const std::vector<Reply> replies = {
      {"HTTP/1.0 200 OK\r\n\r\n" + kListing},
      {"HTTP/1.1 404 Not Found\r\n\r\n" + kListing},
      {"HTTP/1.1 200 OK\r\n" + kListing},  // no blank line after the head
      {"HTTP/1.1 200\r\n\r\n" + std::string(1'048'577, ' ') + kListing},  // more than 1 MiB
      {"HTTP/1.1 200 OK\r\n\r\n" + kListing, /*hold_open=*/true},
  };
  for (const auto& reply : replies) {
    // A new server for each reply. Its destructor joins the serving thread before the loop moves
    // on, so the captured reference stays valid while the handler can run.
    FakeModelServer server([&](const std::string&, const std::string&) { return reply; });
    EXPECT_TRUE(speed::ollama_loaded(env_on(server.port())).empty())
        << reply.bytes.substr(0, 40) << (reply.hold_open ? " (held open)" : "");
  }
}

TEST(ModelServer, ABodyIsGivenUnchanged) {
  // The body has a blank line of its own, so the head must be split off at the first one. The
  // status line here has no reason phrase and is still accepted.
  FakeModelServer server([](const std::string&, const std::string&) { return Reply{"HTTP/1.1 200\r\nX: y\r\n\r\nab\r\n\r\ncd"}; });
  EXPECT_EQ(speed::ollama(env_on(server.port()), "GET", "/api/ps", ""), "ab\r\n\r\ncd");
}

TEST(ModelServer, UnloadFallsBackToEmbed) {
  FakeModelServer server([](const std::string&, const std::string& path) {
    if (path == "/api/ps") return ok(kListing);
    if (path == "/api/generate") return status("HTTP/1.1 404 Not Found");
    return ok("{}");
  });
  // Three requests are expected in this order: the listing, generate, which gets the 404, and then
  // embed.
  const auto r = speed::ollama_unload(env_on(server.port()), "m1");
  EXPECT_TRUE(r) << r.error();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string head = " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  const std::string first = R"({"keep_alive":0,"model":"m1"})";
  EXPECT_EQ(first.size(), 29u);
  EXPECT_EQ(requests[1], "POST /api/generate" + head + "Content-Length: 29\r\nConnection: close\r\n\r\n" + first);
  // The extra "input":"", is 11 bytes, which takes the length from 29 to 40.
  EXPECT_EQ(requests[2], "POST /api/embed" + head + "Content-Length: 40\r\nConnection: close\r\n\r\n" +
                             R"({"input":"","keep_alive":0,"model":"m1"})");
}

TEST(ModelServer, UnloadAnswers) {
  const std::string weird = "we\"ird\\name";
  FakeModelServer server([&](const std::string&, const std::string& path) {
    if (path == "/api/ps") {
      return ok(R"({"models":[{"name":"we\"ird\\name","size":1},{"name":"stuck","size":1}]})");
    }
    return status("HTTP/1.1 500 Internal Server Error");
  });
  const Env env = env_on(server.port());

  const auto stuck = speed::ollama_unload(env, "stuck");
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), "Ollama didn't answer.");

  EXPECT_FALSE(speed::ollama_unload(env, weird));
  // Both unloads met a 500 on generate and on embed, so each made three requests. Index 4 is the
  // second unload's generate, where the quote and the backslash must be escaped again in the JSON.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_TRUE(requests[4].ends_with(R"({"keep_alive":0,"model":"we\"ird\\name"})")) << requests[4];

  // Names match by case, so STUCK isn't the listed stuck and the unload ends after the listing.
  const auto gone = speed::ollama_unload(env, "STUCK");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "That model isn't loaded any more.");
  EXPECT_EQ(server.requests().size(), 7u);  // only the listing
}

TEST(ModelServer, NoServerAtAll) {
  const std::uint16_t port = t::free_loopback_port();
  ASSERT_NE(port, 0);
  const Env env = env_on(port);
  EXPECT_TRUE(speed::ollama_loaded(env).empty());
  // With nothing listening the listing is empty, so the unload reports the model as not loaded
  // instead of saying that Ollama didn't answer.
  const auto r = speed::ollama_unload(env, "m1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "That model isn't loaded any more.");
}

}  // namespace
}  // namespace dustpail
