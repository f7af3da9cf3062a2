// The installers of the built-in libraries beside the basic one. Each registers its
// library's functions into the given environment; the global installer
// (`GlobalEnvironment::install_predefined_function`) calls them in a fixed order.
#pragma once

class GlobalEnvironment;

void install_predefined_map_function(GlobalEnvironment* env);
void install_predefined_tab_function(GlobalEnvironment* env);
void install_predefined_nim_function(GlobalEnvironment* env);
void install_predefined_random_function(GlobalEnvironment* env);
void install_predefined_system_function(GlobalEnvironment* env);
void install_predefined_compilation_function(GlobalEnvironment* env);
void install_predefined_bonjour_function(GlobalEnvironment* env);
void install_predefined_midi_function(GlobalEnvironment* env);
void install_predefined_ode_function(GlobalEnvironment* env);
void install_predefined_knn_function(GlobalEnvironment* env);
