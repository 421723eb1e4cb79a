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

// GCC 12 misreads the inactive member of an inlined std::expected holding an enum as maybe
// uninitialized once enough callers share a translation unit; the error is only read when set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <typename Alternative, typename T, typename E>
std::expected<T, ServiceError> passed_on(std::expected<T, E> result) {
  if (!result) return std::unexpected(ServiceError(Alternative{std::move(result.error())}));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}
#pragma GCC diagnostic pop

}  // namespace corvane::bootstrap
