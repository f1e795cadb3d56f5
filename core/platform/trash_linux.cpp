// The Trash through GIO's local file trash (freedesktop Trash specification).
#include <gio/gio.h>

#include <string>

#include "core/platform/platform.h"

namespace dustpail::platform {

Result<void> move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean ok = g_file_trash(file, nullptr, &error);
  // The file object is released before the result is looked at, so both ways out are covered. The
  // error is separate: it is freed only after its message has been copied into why.
  g_object_unref(file);
  if (ok) return {};
  std::string why = error && error->message ? error->message : "The Trash refused it.";
  if (error) g_error_free(error);
  return fail(why);
}

std::filesystem::path trash_home() { return std::filesystem::path(g_get_home_dir()); }

}  // namespace dustpail::platform
