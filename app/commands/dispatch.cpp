#include "app/commands/dispatch.h"

#include <algorithm>
#include <memory>

#include "app/app.h"
#include "app/config.h"

namespace dustpail::app {

std::string not_found(std::string_view cmd) { return fmt::format("Command {} not found", cmd); }

std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reason);
}

std::string missing_key(std::string_view cmd, std::string_view key) {
  return fmt::format("command {} missing required key {}", cmd, key);
}

std::string bytes_payload(std::string_view cmd, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", cmd, key);
}

json::Json reply_json(Outcome<json::Json> reply, const json::Json* id) {
  json::Json out = json::Json::object();
  if (id) out["id"] = *id;
  out["ok"] = reply.has_value();
  if (reply) {
    out["value"] = std::move(*reply);
  } else {
    out["error"] = std::move(reply.error().text);
    if (reply.error().kind != RefusalKind::none) out["kind"] = kind_name(reply.error().kind);
  }
  return out;
}

const Command* find_command(std::span<const Command> table, std::string_view name) {
  auto it = std::ranges::find(table, name, &Command::name);
  return it == table.end() ? nullptr : &*it;
}

namespace {

// Runs the body and sends its one reply; a body that throws anything still gets an answer.
void run_and_reply(App& app, const Command& command, const Payload& args, const Reply& reply) {
  Outcome<json::Json> result = fail(std::string(kFaultSentence));
  try {
    result = command.body->run(app, args, command);
  } catch (...) {
  }
  reply(std::move(result));
}

}  // namespace

bool dispatch(App& app, std::span<const Command> table, Request& request) {
  const Command* command = find_command(table, request.cmd);
  if (!command || !command->body) return false;
  if (command->mode == Mode::sync) {
    run_and_reply(app, *command, request.args, request.reply);
    return true;
  }
  // The task holds a copy of the reply; when no thread can take it, the request still gets
  // its one answer here.
  auto task = [&app, command, args = std::move(request.args), reply = request.reply] {
    run_and_reply(app, *command, args, reply);
  };
  const bool posted = command->mode == Mode::ordered ? app.executor.post_in_order(std::move(task))
                                                     : app.executor.post(std::move(task));
  if (!posted) request.reply(fail(std::string(kFaultSentence)));
  return true;
}

void route(App& app, std::span<const Command> table, Request request) {
  if (!granted(request.window, request.cmd)) {
    request.reply(fail(acl_refusal(request.cmd)));
    return;
  }
  if (request.cmd == kStartDragging) {
    app.services.windows.start_dragging(request.window);
    request.reply(json::Json(nullptr));
    return;
  }
  // Pages subscribe to events on their own side; the host sends every event to its targets.
  if (request.cmd == kListen || request.cmd == kUnlisten) {
    request.reply(json::Json(nullptr));
    return;
  }
  if (!dispatch(app, table, request)) request.reply(fail(not_found(request.cmd)));
}

}  // namespace dustpail::app
