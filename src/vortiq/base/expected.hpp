// A minimal expected<T, E> until the toolchain moves to C++23 (same names and shape as std::expected).
// A result that can fail is [[nodiscard]]; VQ_TRY and friends pass its error on to the caller.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vortiq {

template <class E>
class unexpected {
 public:
  explicit unexpected(E error) : error_(std::move(error)) {}
  const E& error() const& { return error_; }
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class [[nodiscard]] expected {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T, class = std::enable_if_t<std::is_default_constructible_v<U>>>
  expected() : state_(std::in_place_index<0>) {}
  expected(const T& value) : state_(std::in_place_index<0>, value) {}
  expected(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class G>
  expected(const unexpected<G>& error) : state_(std::in_place_index<1>, error.error()) {}
  template <class G>
  expected(unexpected<G>&& error) : state_(std::in_place_index<1>, std::move(error).error()) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> state_;
};

// expected<void, E>: success carries nothing.
template <class E>
class [[nodiscard]] expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  expected() = default;
  template <class G>
  expected(const unexpected<G>& error) : error_(std::in_place, error.error()) {}
  template <class G>
  expected(unexpected<G>&& error) : error_(std::in_place, std::move(error).error()) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(has_value()); }

  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace vortiq

// Passing an error on. Plain macros rather than statement expressions: the same form works in coroutines
// (with co_return), needs no compiler extension, and keeps `var` the checked result, so `*var` and `var->`
// read as before.
//   VQ_TRY(var, expr);       declares `auto var = expr;` and returns its error from the enclosing function
//   VQ_TRY_VOID(expr);       returns the error of `expr`, if any; a value on success is not wanted
//   VQ_CO_TRY / VQ_CO_TRY_VOID: the same with co_return, for coroutines
#define VQ_TRY(var, ...)    \
  auto var = (__VA_ARGS__); \
  if (!var) return ::vortiq::unexpected(std::move(var).error())
#define VQ_TRY_VOID(...)                                              \
  do {                                                                \
    if (auto vq_try_result_ = (__VA_ARGS__); !vq_try_result_)         \
      return ::vortiq::unexpected(std::move(vq_try_result_).error()); \
  } while (false)
#define VQ_CO_TRY(var, ...) \
  auto var = (__VA_ARGS__); \
  if (!var) co_return ::vortiq::unexpected(std::move(var).error())
#define VQ_CO_TRY_VOID(...)                                              \
  do {                                                                   \
    if (auto vq_try_result_ = (__VA_ARGS__); !vq_try_result_)            \
      co_return ::vortiq::unexpected(std::move(vq_try_result_).error()); \
  } while (false)
