// The one error type of the program, and the result type that helpers return.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmark {

// A readable message, optionally wrapped by the context in which it happened.
// Its display form is the outermost text; full() also names the causes.
// Commands return it up to `main`, which prints it and ends the process with
// exit_status().
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Standard output is a pipe whose reader has gone: the process ends at once,
  // silently, with the status a shell gives a process killed by SIGPIPE.
  static Error closed_pipe() {
    Error e("Could not write to standard output: Broken pipe");
    e.status_ = 141;
    e.quiet_ = true;
    return e;
  }

  // A question about names answered in full, but some name was known to
  // nothing it read: status 1, as git's, with the suggestions already said.
  static Error unknown_name() {
    Error e("Some names given are not known");
    e.status_ = 1;
    e.quiet_ = true;
    return e;
  }

  // Whether this is closed_pipe() (or wraps it).
  bool is_closed_pipe() const { return quiet_ && status_ == 141; }

  // The same failure, said: `message` is printed, the status stays. For a
  // closed pipe whose consequence the user must hear of.
  Error said(std::string message) const {
    Error e(std::move(message));
    e.status_ = status_;
    return e;
  }

  // A run stopped by a signal that it caught: the message is printed, and the
  // process ends with the status a shell gives a process killed by it.
  static Error interrupted(std::string message, int signal) {
    Error e(std::move(message));
    e.status_ = 128 + signal;
    return e;
  }

  // The same failure with another exit status: 2 for a usage error that only
  // the command can find, once it has read its input.
  Error with_status(int status) const {
    Error e = *this;
    e.status_ = status;
    return e;
  }

  // Wraps this error: the context becomes the displayed message.
  Error context(std::string context) const {
    Error outer(std::move(context));
    outer.cause_ = std::make_shared<Error>(*this);
    outer.status_ = status_;
    outer.quiet_ = quiet_;
    return outer;
  }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  int exit_status() const { return status_; }
  // Whether the process ends without printing the message.
  bool quiet() const { return quiet_; }

  // "context: cause: root cause", for messages that end the program.
  std::string full() const {
    std::string text = message_;
    for (const Error* e = cause(); e != nullptr; e = e->cause()) {
      text += ": ";
      text += e->message_;
    }
    return text;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  int status_ = 101;
  bool quiet_ = false;
};

// A value or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Throws std::bad_variant_access on a value.
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success without a value, or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}
  static Status Ok() { return Status(); }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Throws std::bad_optional_access on a success.
  const Error& error() const { return error_.value(); }

 private:
  std::optional<Error> error_;
};

}  // namespace velmark
