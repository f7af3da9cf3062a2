// The definitions of an instance, written for the full listing of a score in forms that
// read back: macros, tracks, processes, functions and CPU domains, global variables,
// symbol and message rules, DSP declarations and the top-level script; and the patterns
// of a score.
#pragma once

#include "Tree/MacrosLexer.h"

class ScoreEnvironment;
class PatternDictionary;
class PlayModeTable;
struct ListingPreamble;

// Fills the rules, DSP declarations and scripts of the preamble; the rest is left as it is.
void list_environment_definitions(const ScoreEnvironment& env, ListingPreamble& pre);

// Fills the tracks, procedures, functions, CPU domains and global variables of the
// preamble, then what `list_environment_definitions` fills.
void list_instance_definitions(const ScoreEnvironment& env, ListingPreamble& pre);

// Each macro of the table, in name order.
void list_macros(const MacroTable& macros, ListingPreamble& pre);

// Each pattern of the dictionary, in name order.
void list_patterns(const PatternDictionary& patterns, ListingPreamble& pre);

// Each play mode of the table, in name order.
void list_play_modes(const PlayModeTable& modes, ListingPreamble& pre);
