// Reading a file through a cap: at most `limit` bytes, stopping silently there, so that a
// file that grows or lies about its size can never make the reader hold more.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace corvane::extension_runtime {

// The first `limit` bytes of the open file (fewer at its end); the error is an errno value.
std::expected<std::string, int> read_prefix_fd(int fd, std::size_t limit);

}  // namespace corvane::extension_runtime
