#include "Exp/Functions/LibraryInstallers.h"

// The nearest-neighbour functions register here as they are written.
void install_predefined_knn_function(GlobalEnvironment*) {}
