// How a facade operation hands on a domain service's answer: the value as it is, a failure
// wrapped as the service error's alternative for that service.
//
// Pure; any thread.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "corvane/bootstrap/service_error.hpp"

namespace corvane::bootstrap {

template <typename Alternative, typename T, typename E>
std::expected<T, ServiceError> passed_on(std::expected<T, E> result) {
  if (!result) return std::unexpected(ServiceError(Alternative{std::move(result.error())}));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace corvane::bootstrap
