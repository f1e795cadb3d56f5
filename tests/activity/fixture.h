// Session-log lines as the agents write them, for the AI-week tests. Claude Code lines keep the
// agent's own key order: a reply's message comes before the line's "type", so the first type
// marker of a reply line is the message's "message".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace dustpail::aiweek::fixture {

struct Tokens {
  std::uint64_t input = 3, output = 100, cache_creation = 10, cache_read = 20;
};

// A user line; `extra` holds whole members ("\"isMeta\":true,") put before "type".
inline std::string cc_user(const std::string& time, const std::string& cwd, const std::string& content,
                           const std::string& extra = "") {
  return fmt::format(R"({{"parentUuid":null,"isSidechain":false,"userType":"external","cwd":"{}","sessionId":"s",)"
                     R"("version":"2.0.0","gitBranch":"main",{}"type":"user","message":{{"role":"user","content":{}}},)"
                     R"("uuid":"u","timestamp":"{}"}})",
                     cwd, extra, content, time);
}

// A reply line; `content` is the message's content array.
inline std::string cc_reply(const std::string& time, const std::string& cwd, const std::string& id,
                            const std::string& model, const std::string& content, Tokens t = {}) {
  return fmt::format(R"({{"parentUuid":"u","isSidechain":false,"userType":"external","cwd":"{}","sessionId":"s",)"
                     R"("version":"2.0.0","gitBranch":"main","message":{{"id":"{}","type":"message","role":"assistant",)"
                     R"("model":"{}","content":{},"stop_reason":null,"stop_sequence":null,"usage":{{"input_tokens":{},)"
                     R"("cache_creation_input_tokens":{},"cache_read_input_tokens":{},"cache_creation":)"
                     R"({{"ephemeral_5m_input_tokens":{},"ephemeral_1h_input_tokens":0}},"output_tokens":{},)"
                     R"("service_tier":"standard"}}}},"requestId":"req_1","type":"assistant","uuid":"a",)"
                     R"("timestamp":"{}"}})",
                     cwd, id, model, content, t.input, t.cache_creation, t.cache_read, t.cache_creation, t.output,
                     time);
}

inline std::string cc_system(const std::string& time, const std::string& cwd = "/w") {
  return fmt::format(R"({{"type":"system","subtype":"info","cwd":"{}","timestamp":"{}"}})", cwd, time);
}

inline std::string cx(const std::string& type, const std::string& time, const std::string& payload) {
  return fmt::format(R"({{"timestamp":"{}","type":"{}","payload":{}}})", time, type, payload);
}

inline std::string lines(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& l : list) out += l + "\n";
  return out;
}

}  // namespace dustpail::aiweek::fixture
