// Minimal value-or-error type for shell calls (no std::expected in C++20).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kvn_shell {

// The error text of a failed shell call.
struct Error {
  std::string message;
};

// A query's answer: either a value or an Error.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Precondition: ok().
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  // Precondition: !ok().
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Error> v_;
};

// Outcome of a request that returns nothing: empty on success, else the error text.
using Status = std::optional<Error>;

inline Status ok_status() { return std::nullopt; }
inline Status fail(std::string message) { return Error{std::move(message)}; }

}  // namespace kvn_shell
