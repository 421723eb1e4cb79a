/*
 * Copies a file's status into an observation, leaving the creation time unset when the platform
 * reports it as 0.
 */
#include "corvane/host_services/account/file_observation.hpp"

namespace corvane::host_services {

FileObservation file_metadata_from_info(const platform::EntryStatus& status) {
  FileObservation observation;
  observation.len = status.size;
  observation.modified_ns = status.modified_ns;
  if (status.identity.birth_time_ns != 0) observation.created_ns = status.identity.birth_time_ns;
  observation.attributes = status.mode;
  observation.is_link = status.is_symlink();
  // A link is never also counted as a directory, so the two flags exclude each other.
  observation.is_dir = status.is_directory() && !observation.is_link;
  observation.device = status.identity.device;
  observation.inode = status.identity.inode;
  return observation;
}

}  // namespace corvane::host_services
