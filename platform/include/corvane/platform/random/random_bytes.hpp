// Bytes from the system's random generator, for names and secrets that must not be guessed or
// repeated. Thread-safe; no state.
#pragma once

#include <cstdint>
#include <span>

namespace corvane::platform {

// Fills `out` from getrandom(2), waiting for the generator to be ready. Without a random source
// nothing that needs one could be trusted, so the process ends (std::abort).
void fill_random_bytes(std::span<std::uint8_t> out);

}  // namespace corvane::platform
