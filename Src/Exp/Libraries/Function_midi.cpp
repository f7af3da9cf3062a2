#include "Exp/Functions/LibraryInstallers.h"

// The MIDI-file functions register here as they are written.
void install_predefined_midi_function(GlobalEnvironment*) {}
