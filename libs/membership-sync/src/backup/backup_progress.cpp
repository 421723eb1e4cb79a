/*
 * Gives each backup step its fixed lower-case word; a value that matches no case leaves the switch
 * and comes out as "capture".
 */
#include "corvane/membership_sync/backup/backup_progress.hpp"

namespace corvane::membership_sync {

std::string_view backup_step_text(BackupStep step) {
  switch (step) {
    case BackupStep::capture:
      return "capture";
    case BackupStep::write:
      return "write";
    case BackupStep::verify:
      return "verify";
    case BackupStep::read:
      return "read";
    case BackupStep::prepare:
      return "prepare";
    case BackupStep::import:
      return "import";
  }
  return "capture";
}

}  // namespace corvane::membership_sync
