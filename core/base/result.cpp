/*
 * Turns errno values into error records, and those records into sentences for the user. The number
 * is sorted into a kind once, and from then on the kind alone picks the wording; the system's own
 * text reaches the sentence only for the general kind.
 */
#include "core/base/result.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/platform/words.h"

namespace dustpail {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message pointer, which may or may not be buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  // The message is copied into the result here, while `buf`, which it may point into, still
  // exists.
  return fmt::format("{} (os error {})", msg, err);
}

FileError FileError::from_errno(int err) {
  // A number without a case below, such as ENOSPC, stays Other, and only its text tells it apart.
  Kind kind = Kind::Other;
  switch (err) {
    case EACCES:
    case EPERM:
      kind = Kind::PermissionDenied;
      break;
    case EEXIST:
      kind = Kind::AlreadyExists;
      break;
    case ENOENT:
      kind = Kind::NotFound;
      break;
    default:
      break;
  }
  return FileError{kind, os_error_text(err)};
}

std::string plain(const FileError& error, std::string_view action) {
  switch (error.kind) {
    case FileError::Kind::PermissionDenied:
      return fmt::format("Couldn't {}: {} didn't allow it. Check the folder's permissions.", action,
                         platform::words().system);
    case FileError::Kind::AlreadyExists:
      return fmt::format("Couldn't {}: that file already exists.", action);
    case FileError::Kind::NotFound:
      return fmt::format("Couldn't {}: the file or folder is gone.", action);
    case FileError::Kind::Other:
      break;
  }
  return fmt::format("Couldn't {}.", action);
}

std::string plain_with_reason(const FileError& error, std::string_view action) {
  // The specific kinds already say their reason, and an empty text would leave bare parentheses.
  if (error.kind != FileError::Kind::Other || error.text.empty()) return plain(error, action);
  return fmt::format("Couldn't {} ({}).", action, text::clause(error.text));
}

}  // namespace dustpail
