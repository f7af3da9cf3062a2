#include "Exp/Functions/LibraryInstallers.h"

// Service discovery offers no function of the language.
void install_predefined_bonjour_function(ScoreEnvironment*) {}
