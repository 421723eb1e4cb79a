// The provider gate of a source description's input: the provider's access guard (across
// processes), then its operation lock, then the lookup and the description-input capability,
// and only then the one read of the source's readme at its saved revision. The provider's
// availability is not asked; the guard and the lock are held until the read has returned.
//
// Thread-safety: any thread; reads of one provider run one after another with its other gated
// calls.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "corvane/discovery/errors/source_lifecycle_error.hpp"
#include "corvane/discovery/service/source_lifecycle.hpp"

namespace corvane::discovery {

inline constexpr std::string_view k_description_generation = "source description generation";

// The readme text, or none when the provider has none or fails to read it. Failures: the
// guard's error (as `Provider`), the lock's, `ProviderUnavailable` with the provider id for a
// provider that is not registered, `OperationNotSupported` "source description generation"
// for one without the description-input capability.
std::expected<std::optional<std::string>, SourceLifecycleError> read_source_readme(
    const SourceLifecycle& lifecycle, const persistence::StoredSource& source);

}  // namespace corvane::discovery
