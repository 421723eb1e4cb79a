// How far a backup export, preview or import has got, for the page to show while a large
// library is written or read: the step, and for the steps that count, how many of how many.
//
// Reported on the operation's own worker thread, in order, as each counted item is done; an
// observer that forwards it elsewhere copies it. An observer must not call back into the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace corvane::membership_sync {

enum class BackupStep : std::uint8_t {
  // The local library read into a snapshot; counts nothing.
  capture,
  // Files of a backup folder written, then read back before it is moved into place.
  write,
  verify,
  // Files of a backup folder read.
  read,
  // The preview: the local library read and each saved source prepared for this device
  // (counts the sources).
  prepare,
  // The library replaced: artifacts written (counts them).
  import,
};

// "capture", "write", "verify", "read", "prepare", "import".
std::string_view backup_step_text(BackupStep step);

struct BackupProgress {
  BackupStep step = BackupStep::capture;
  std::uint64_t done = 0;
  // 0 for a step that counts nothing.
  std::uint64_t total = 0;

  friend bool operator==(const BackupProgress&, const BackupProgress&) = default;
};

using BackupProgressObserver = std::function<void(const BackupProgress&)>;

}  // namespace corvane::membership_sync
