// The newest release the update loop found, kept for the interface, and the reply of the
// "check for updates" button.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace dustpail::app::update {

struct Manifest;

// {version, notes}: the payload of "update://available" and the answer of `update_pending`.
struct PendingUpdate {
  std::string version;               // printable, at most 32 characters
  std::optional<std::string> notes;  // printable lines joined with "\n", at most 1,200 characters
};
json::Json to_json(const PendingUpdate& p);

// {available, current, version, notes}.
struct UpdateInfo {
  bool available = false;
  std::string current;
  std::optional<std::string> version;  // as the server gives it
  std::optional<std::string> notes;    // printable in one piece, at most 600 characters
};
json::Json to_json(const UpdateInfo& u);

// The notes' lines (a carriage return before a line feed goes with it), each made printable.
std::vector<std::string> release_notes_lines(std::string_view notes);

PendingUpdate pending_from(const Manifest& release);
UpdateInfo info_from(std::string_view current, const Manifest& release);

// One process-wide slot, locked only to replace or copy the record.
class PendingSlot {
 public:
  void put(PendingUpdate p);
  std::optional<PendingUpdate> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<PendingUpdate> value_;
};

}  // namespace dustpail::app::update
