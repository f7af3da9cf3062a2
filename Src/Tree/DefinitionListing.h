// The definitions the instance's environment keeps by themselves, written for the full
// listing of a score in forms that read back: symbol and message rules, DSP declarations
// and the top-level script.
#pragma once

class GlobalEnvironment;
struct ListingPreamble;

// Fills the rules, DSP declarations and scripts of the preamble; the rest is left as it is.
void list_environment_definitions(const GlobalEnvironment& env, ListingPreamble& pre);
