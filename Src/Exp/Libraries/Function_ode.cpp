#include "Exp/Functions/LibraryInstallers.h"

// The ODE solvers register here as they are written.
void install_predefined_ode_function(GlobalEnvironment*) {}
