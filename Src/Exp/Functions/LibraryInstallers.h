// The installers of the built-in libraries beside the basic one. Each registers its
// library's functions into the given environment; the global installer
// (`ScoreEnvironment::install_predefined_function`) calls them in a fixed order.
#pragma once

class ScoreEnvironment;

void install_predefined_map_function(ScoreEnvironment* env);
void install_predefined_tab_function(ScoreEnvironment* env);
void install_predefined_nim_function(ScoreEnvironment* env);
void install_predefined_random_function(ScoreEnvironment* env);
void install_predefined_system_function(ScoreEnvironment* env);
void install_predefined_bonjour_function(ScoreEnvironment* env);
void install_predefined_midi_function(ScoreEnvironment* env);
void install_predefined_ode_function(ScoreEnvironment* env);
void install_predefined_knn_function(ScoreEnvironment* env);
