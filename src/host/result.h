#pragma once
// The result of a host call: its value, or the error that says which call
// failed, on what, and why (the errno, or the host's own rule that refused
// it), with the DOS error code the program goes by.
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "host/file_error.h"

namespace veldra {

class HostError {
 public:
  // A system call that failed with `errnum`.
  HostError(std::string call, std::string name, int errnum, FileError code = FileError::PathFileAccess)
      : call_(std::move(call)), name_(std::move(name)), errnum_(errnum), code_(code) {}
  // Refused by the host's own rule (errno 0), for the reason given.
  static HostError refused(std::string call, std::string name, std::string reason,
                           FileError code = FileError::PathFileAccess) {
    HostError e(std::move(call), std::move(name), 0, code);
    e.reason_ = std::move(reason);
    return e;
  }

  // A system call that failed with `errnum`, explained beyond the errno's
  // text: `reason` is said in its place.
  static HostError explained(std::string call, std::string name, int errnum, std::string reason,
                             FileError code = FileError::PathFileAccess) {
    HostError e(std::move(call), std::move(name), errnum, code);
    e.reason_ = std::move(reason);
    return e;
  }

  const std::string& call() const { return call_; }  // "open", "read", "cells"...
  const std::string& name() const { return name_; }  // what it was about
  int errnum() const { return errnum_; }             // 0 for a refusal by rule
  FileError code() const { return code_; }
  bool refusedByRule() const { return errnum_ == 0; }
  std::string reason() const { return reason_.empty() ? std::strerror(errnum_) : reason_; }

 private:
  std::string call_;
  std::string name_;
  int errnum_ = 0;
  FileError code_ = FileError::PathFileAccess;
  std::string reason_;
};

// A value, or the error that says why there is none. `E` is the error type
// of the layer that makes it: HostError at the seam, each program's own
// problem type above it.
template <class T, class E = HostError>
class [[nodiscard]] ErrorOr {
 public:
  ErrorOr(T value) : result_(std::in_place_index<0>, std::move(value)) {}
  ErrorOr(E error) : result_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return result_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(result_); }
  const T& value() const { return std::get<0>(result_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(result_); }

 private:
  std::variant<T, E> result_;
};

template <class E>
class [[nodiscard]] ErrorOr<void, E> {
 public:
  ErrorOr() = default;
  ErrorOr(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};

}  // namespace veldra
