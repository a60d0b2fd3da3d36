// The one error type of the program, and the result type that helpers return.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmark {

// A readable message, optionally wrapped by the context in which it happened.
// Its display form is the outermost text; full() also names the causes.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Wraps this error: the context becomes the displayed message.
  Error context(std::string context) const {
    Error outer(std::move(context));
    outer.cause_ = std::make_shared<Error>(*this);
    return outer;
  }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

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
};

// Ends the process: flushes what standard output already holds, writes the
// error to standard error and exits with status 101.
[[noreturn]] void fail(const Error& error);
[[noreturn]] inline void fail(std::string message) { fail(Error(std::move(message))); }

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

  const Error& error() const { return std::get<1>(v_); }

  // For commands: the value, or the end of the program with the error.
  T or_fail() && {
    if (!ok()) fail(error());
    return std::get<0>(std::move(v_));
  }
  // The value, or the end of the program with the error under a context.
  T or_fail(const std::string& context) && {
    if (!ok()) fail(error().context(context));
    return std::get<0>(std::move(v_));
  }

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
  const Error& error() const { return *error_; }
  void or_fail() const {
    if (!ok()) fail(*error_);
  }

 private:
  std::optional<Error> error_;
};

}  // namespace velmark
