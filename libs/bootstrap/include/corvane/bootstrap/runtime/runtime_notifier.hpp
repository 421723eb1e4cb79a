// How the runtime reaches the shell after background work replaced state (an account
// synchronisation): the stored settings applied to the desktop again, and every view of the page
// read again. The shell implements the notifier and hands it over with the request for the
// user-interface contributions; the background account synchronisation keeps the first one.
//
// Thread-safe: the notifier is called from background threads.
#pragma once

namespace corvane::bootstrap {

class RuntimeNotifier {
 public:
  virtual ~RuntimeNotifier() = default;
  // False when the settings could not be applied (or nothing is left to apply them to).
  virtual bool reapply_settings() = 0;
  // After a background synchronisation pass of the signed-in owner, whatever its outcome.
  virtual void invalidate_all() = 0;
};

}  // namespace corvane::bootstrap
