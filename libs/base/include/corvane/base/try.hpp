// CORVANE_TRY: early return of the error of a std::expected.
//
// `auto value = CORVANE_TRY(parse(text));` evaluates the expression; when it holds an error,
// the enclosing function returns that error (converted to its own error type), otherwise the
// macro yields the value. Works for std::expected<void, E> as a statement too.
#pragma once

#include <expected>
#include <utility>

#define CORVANE_TRY(expr)                                              \
  __extension__({                                                      \
    auto&& corvane_try_result_ = (expr);                               \
    if (!corvane_try_result_.has_value()) [[unlikely]]                 \
      return std::unexpected(std::move(corvane_try_result_).error());  \
    std::move(corvane_try_result_).value();                            \
  })
