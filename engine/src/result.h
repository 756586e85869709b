// Result<T, E>: a value or an error, the return type of every fallible engine
// operation. Errors are plain values; nothing is thrown across layers.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quarnet {

// Marks the error alternative when constructing a Result, so that a Result
// whose value and error types coincide stays unambiguous.
template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Success without a value.
struct Unit {};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Err<F> e) : e_(E(std::move(e.error))) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  E& error() & { return *e_; }
  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }

 private:
  std::optional<E> e_;
};

template <class E>
using Status = Result<void, E>;

}  // namespace quarnet

// Returns the error of `expr` (converted to the caller's error type) when it
// failed; otherwise evaluates to nothing.
#define QN_TRY_STATUS(expr)                              \
  do {                                                   \
    auto qn_try_r_ = (expr);                             \
    if (!qn_try_r_.ok())                                 \
      return ::quarnet::err(std::move(qn_try_r_).error()); \
  } while (0)

// Declares `var` from the value of `expr`, or returns its error.
#define QN_TRY_CONCAT_(a, b) a##b
#define QN_TRY_NAME_(line) QN_TRY_CONCAT_(qn_try_v_, line)
#define QN_TRY_ASSIGN(var, expr)                                    \
  auto QN_TRY_NAME_(__LINE__) = (expr);                             \
  if (!QN_TRY_NAME_(__LINE__).ok())                                 \
    return ::quarnet::err(std::move(QN_TRY_NAME_(__LINE__)).error()); \
  var = std::move(QN_TRY_NAME_(__LINE__)).value()
