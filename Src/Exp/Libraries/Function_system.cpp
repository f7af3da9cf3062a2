#include "Exp/Functions/LibraryInstallers.h"

// The system, host and run-time functions register here as they are written.
void install_predefined_system_function(GlobalEnvironment*) {}
