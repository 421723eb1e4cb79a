// Process entry of the desktop application.
#include "corvane/shell/application.hpp"

int main(int argc, char** argv) { return corvane::shell::run_application(argc, argv); }
