/*
 * Fills a span from the kernel's random source, continuing after short reads and interruptions;
 * any other error aborts, so callers never see a partly filled span.
 */
#include "corvane/platform/random/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace corvane::platform {

void fill_random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t got = ::getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    out = out.subspan(static_cast<std::size_t>(got));
  }
}

}  // namespace corvane::platform
