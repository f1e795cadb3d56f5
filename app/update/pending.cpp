/*
 * Shapes a release for the interface: texts are made printable, cut to length and turned into
 * JSON. pending_from cleans the notes line by line and so keeps their line breaks, while info_from
 * cleans them as one text. PendingSlot passes the newest record between threads by copy.
 */
#include "app/update/pending.h"

#include "app/update/updater.h"
#include "core/base/text.h"
#include "core/base/util.h"

namespace dustpail::app::update {

json::Json to_json(const PendingUpdate& p) {
  return json::Json{{"version", p.version}, {"notes", json::nullable(p.notes)}};
}

json::Json to_json(const UpdateInfo& u) {
  return json::Json{{"available", u.available},
                    {"current", u.current},
                    {"version", json::nullable(u.version)},
                    {"notes", json::nullable(u.notes)}};
}

// Empty notes give one empty line, and "a\nb\n" gives "a", "b" and an empty last line.
std::vector<std::string> release_notes_lines(std::string_view notes) {
  std::vector<std::string> out;
  for (;;) {
    const auto nl = notes.find('\n');
    auto line = notes.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(util::printable(line));
    if (nl == std::string_view::npos) return out;
    notes.remove_prefix(nl + 1);
  }
}

PendingUpdate pending_from(const Manifest& release) {
  PendingUpdate p{text::take_scalars(util::printable(release.version), 32), std::nullopt};
  if (release.notes) {
    std::string joined;
    const auto lines = release_notes_lines(*release.notes);
    for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
    // Cut after joining, so the line feeds count towards the 1,200.
    p.notes = text::take_scalars(joined, 1200);
  }
  return p;
}

UpdateInfo info_from(std::string_view current, const Manifest& release) {
  UpdateInfo u{true, std::string(current), release.version, std::nullopt};
  if (release.notes) u.notes = text::take_scalars(util::printable(*release.notes), 600);
  return u;
}

void PendingSlot::put(PendingUpdate p) {
  std::lock_guard lock(mutex_);
  value_ = std::move(p);
}

std::optional<PendingUpdate> PendingSlot::get() const {
  std::lock_guard lock(mutex_);
  // The copy is made while the lock is held, so a `put` on another thread can't change it midway.
  return value_;
}

}  // namespace dustpail::app::update
