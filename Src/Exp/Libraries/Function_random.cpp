#include "Exp/Functions/LibraryInstallers.h"

// The random-generator factories register here as they are written.
void install_predefined_random_function(GlobalEnvironment*) {}
