// A command's refusal as the page receives it: the sentence shown to the person and, for the
// few refusals a page acts on, a kind beside it. The kind is set where the refusal is made
// (the busy flag, the token store, a declined question, core's job kinds) and travels with the sentence up to
// the reply, so nothing downstream ever has to recognise a sentence by its words.
//
// Any plain sentence converts into a refusal of no kind, so a function answering `Outcome<T>`
// can still `return fail("…")` and pass on a core `Result`'s sentence.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.h"

namespace dustpail::app {

enum class RefusalKind : std::uint8_t {
  none,         // any other refusal: the sentence says it all
  busy,         // the busy flag is held by another job; a preview's token stays usable
  cancelled,    // the person said no to the question
  used_token,   // the preview's token was used, replaced or never given
  stale_token,  // the preview is older than its life
  fault,        // the job thread failed partway; what it did so far stays done
};

// The reply's "kind" for it: "busy", "cancelled", "used_token", "stale_token"; "" for none.
constexpr std::string_view kind_name(RefusalKind kind) {
  switch (kind) {
    case RefusalKind::none: return "";
    case RefusalKind::busy: return "busy";
    case RefusalKind::cancelled: return "cancelled";
    case RefusalKind::used_token: return "used_token";
    case RefusalKind::stale_token: return "stale_token";
    case RefusalKind::fault: return "fault";
  }
  return "";
}

struct Refusal {
  std::string text;
  RefusalKind kind = RefusalKind::none;

  Refusal(std::string sentence) : text(std::move(sentence)) {}  // NOLINT(google-explicit-constructor)
  Refusal(RefusalKind k, std::string sentence) : text(std::move(sentence)), kind(k) {}
  bool operator==(const Refusal&) const = default;
};

// A value or the refusal of a command step that may carry a kind.
template <class T>
using Outcome = std::expected<T, Refusal>;

inline std::unexpected<Refusal> refuse(RefusalKind kind, std::string sentence) {
  return std::unexpected<Refusal>(Refusal(kind, std::move(sentence)));
}

// Core's failure of a job step as the page sees it: a held state lock is `busy`, a "no" to a
// question `cancelled`; any other failure only its sentence.
inline Refusal refusal_of(const JobError& error) {
  switch (error.kind) {
    case JobError::Kind::Busy: return Refusal(RefusalKind::busy, error.text);
    case JobError::Kind::Cancelled: return Refusal(RefusalKind::cancelled, error.text);
    case JobError::Kind::NothingToDo:
    case JobError::Kind::Other: break;
  }
  return Refusal(error.text);
}

}  // namespace dustpail::app

namespace dustpail {

// Passes a refusal on unchanged, its kind with it: `if (!busy) return fail(std::move(busy.error()));`.
// Beside core's `fail(std::string)`, so a sentence still picks that one.
inline std::unexpected<app::Refusal> fail(app::Refusal refusal) {
  return std::unexpected<app::Refusal>(std::move(refusal));
}

}  // namespace dustpail
