// Value-or-sentence results and OS error texts shared by every module.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dustpail {

// An operation either gives its value or a finished English sentence for the user.
template <class T>
using Result = std::expected<T, std::string>;

// The answer of an operation that failed in a way nobody planned for (a thrown exception, a
// thread that could not start): nothing after the fault was changed.
inline constexpr std::string_view kFaultSentence = "Something went wrong. Nothing more was changed.";

// Convenience for building the error side: `return fail("Couldn't …");`
inline std::unexpected<std::string> fail(std::string sentence) {
  return std::unexpected<std::string>(std::move(sentence));
}

// The operating system's description of an error number: "{strerror} (os error N)".
std::string os_error_text(int err);

// A file error that callers turn into a sentence by kind.
struct FileError {
  enum class Kind { PermissionDenied, AlreadyExists, NotFound, Other };
  Kind kind = Kind::Other;
  std::string text;

  static FileError from_errno(int err);
  static FileError other(std::string text) { return FileError{Kind::Other, std::move(text)}; }
};

template <class T>
using FileResult = std::expected<T, FileError>;

// The sentence shown for a file error met while doing `action` ("write the rules"), chosen by
// the error's kind: not allowed, already there, gone, or anything else.
std::string plain(const FileError& error, std::string_view action);

// The same, naming the reason of an error of the general kind as the other saves do:
// "Couldn't save your settings (No space left on device (os error 28))."
std::string plain_with_reason(const FileError& error, std::string_view action);

// A job's failure: the sentence for the user and the kind callers branch on. `Busy`: another
// clean, undo, cache clearing or stop holds the state lock. `Cancelled`: the Env's stop token
// fired. `NothingToDo`: there was nothing to run. `Other`: anything else; the sentence says it.
struct JobError {
  enum class Kind { Busy, Cancelled, NothingToDo, Other };
  Kind kind = Kind::Other;
  std::string text;

  static JobError other(std::string text) { return JobError{Kind::Other, std::move(text)}; }
};

template <class T>
using JobResult = std::expected<T, JobError>;

inline std::unexpected<JobError> job_fail(JobError::Kind kind, std::string sentence) {
  return std::unexpected<JobError>(JobError{kind, std::move(sentence)});
}

}  // namespace dustpail
