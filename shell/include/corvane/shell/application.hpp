// The process entry's one routine: single instance first, then the embedded front end, the
// window system, the setup step, and the window event loop, which owns the main thread until
// the process ends.
#pragma once

#include <string>

namespace corvane::shell {

// The content security policy of the embedded front end, with the analytics origins of the
// build (empty by default).
std::string content_security_policy();

// Runs the application and gives the process exit code: the code of the exit request that
// ended it, 1 when the application cannot be built, 101 when its context cannot be created.
int run_application(int argc, char** argv);

}  // namespace corvane::shell
