// One look at a file's metadata, taken before and after reading a file that another program may
// change or replace meanwhile (or of one file reached two ways, through a descriptor and through
// its path): any difference between two observations counts as a change.
//
// On this system an observation holds the size, the modification time, the birth time (absent
// where the file system keeps none), the mode bits as the attributes, whether the entry is a
// folder or a link, and the file's identity (device and inode): a file replaced by another of the
// same size and times is still told apart where no birth time is kept. A link is never a folder,
// whatever it points to. Plain values.
#pragma once

#include <cstdint>
#include <optional>

#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::host_services {

struct FileObservation {
  std::uint64_t len = 0;
  std::int64_t modified_ns = 0;
  std::optional<std::int64_t> created_ns;
  std::uint32_t attributes = 0;
  bool is_dir = false;
  bool is_link = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const FileObservation&, const FileObservation&) = default;
};

// The observation of metadata read from a descriptor, or from a path without following a link
// at its end.
FileObservation file_metadata_from_info(const platform::EntryStatus& status);

}  // namespace corvane::host_services
