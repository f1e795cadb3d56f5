// Readable failure messages for the leak records.
#pragma once

#include <ostream>

#include "core/safety/leaks.h"

namespace dustpail::leaks {

// Prints leak findings and remotes in braces; GoogleTest finds PrintTo by argument-dependent
// lookup, so the functions belong in the namespace of their types.
inline void PrintTo(const Finding& f, std::ostream* os) {
  *os << "{" << f.file << ", " << f.kind << ", " << (f.severity == Severity::High ? "high" : "low") << ", "
      << (f.in_current_files ? "current" : "history") << "}";
}

inline void PrintTo(const Remote& r, std::ostream* os) {
  *os << "{" << r.host << ", " << r.owner.value_or("(none)") << ", " << r.repo.value_or("(none)") << "}";
}

}  // namespace dustpail::leaks
