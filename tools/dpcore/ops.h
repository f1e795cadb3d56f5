// dpcore: the developer driver over core operations. Each ops_*.cpp file registers its
// operations with DPCORE_OP; main() only dispatches. An operation returns JSON text for
// standard output or a sentence for standard error (exit status 1).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/env.h"
#include "core/base/result.h"

namespace dpcore {

using Args = std::vector<std::string>;
// Every operation gets the program's one Env, built at start-up.
using Op = std::function<dustpail::Result<std::string>(const dustpail::Env& env, const Args&)>;

struct OpInfo {
  std::string name;
  std::string usage;
  Op run;
};

std::vector<OpInfo>& registry();

struct Registrar {
  Registrar(std::string name, std::string usage, Op op) {
    registry().push_back(OpInfo{std::move(name), std::move(usage), std::move(op)});
  }
};

// Compact JSON text; invalid UTF-8 from the system is replaced rather than thrown on.
std::string json_text(const nlohmann::ordered_json& j);

// The usage sentence for an operation called with the wrong arguments.
std::unexpected<std::string> usage(const std::string& op);

// A job's failure as the driver reports it: its sentence.
inline std::unexpected<std::string> job_error(const dustpail::JobError& e) { return std::unexpected(e.text); }

// The Env and the arguments after a leading "--tools DIR", which makes DIR (made absolute)
// the only tool folder; without it the Env and the arguments unchanged.
struct WithTools {
  dustpail::Env env;
  Args rest;
};
dustpail::Result<WithTools> with_tools(const dustpail::Env& env, const Args& a, const std::string& op);

// The last component of a path as given, trailing slashes aside.
std::string name_of(const std::string& path);

// Reads a whole number argument, or a sentence.
dustpail::Result<unsigned long long> number_arg(const std::string& text);

}  // namespace dpcore

#define DPCORE_CONCAT_(a, b) a##b
#define DPCORE_CONCAT(a, b) DPCORE_CONCAT_(a, b)
// DPCORE_OP("name", "usage", [](const dustpail::Env& env, const dpcore::Args& a) -> dustpail::Result<std::string> { … });
#define DPCORE_OP(name, usage_text, ...) \
  static const ::dpcore::Registrar DPCORE_CONCAT(dpcore_op_, __COUNTER__)(name, usage_text, __VA_ARGS__)
