// What the words typed after "corvala~" in a box declare: the kinds of the inlets (what
// each one observes) and of the outlets (what each one reports), with the help texts the
// patch shows. Reading them is kept apart from making the host's inlets and outlets so that
// a layout can be checked without a host object.
#pragma once

#include "Platform/Max/ext_types.h"

#include <map>
#include <string>
#include <vector>

struct creation_layout {
    // Upper-cased inlet kind -> inlet index.
    std::map<std::string, int> inlet_names;
    // The kind of the main input: the last non-audio inlet kind declared.
    std::string main_kind;
    // Inlet index -> observation kind code (1 pitch in hertz, 2 MIDI, 3 audio, 4 vector).
    std::map<int, int> observation_kinds;
    std::map<std::string, int> audio_inputs;
    int audio_outlets = 0;
    std::map<std::string, int> audio_outputs;
    // Upper-cased outlet kind -> outlet index.
    std::map<std::string, int> outlets;
    std::map<int, std::string> inlet_help;
    std::map<int, std::string> outlet_help;
    bool trace_outlet = false;

    bool has_inlet(const char* kind) const { return inlet_names.count(kind) != 0; }
    int outlet(const char* kind) const {
        auto it = outlets.find(kind);
        return it == outlets.end() ? -1 : it->second;
    }
};

// Observation kind code of an inlet kind name (upper-cased).
int observation_kind_code(const std::string& kind);

// Reads every creation argument into a layout, adding the default input and the default
// outlets. Bad words are reported as errors of the reporting object and skipped.
creation_layout read_creation_arguments(long argc, const t_atom* argv);

// The names of a map by index, one slot per name. False, with the first index left without
// a name in `missing`, when an index is repeated, skipped or out of the table: a kind
// declared twice must never make the creation write past its table.
bool names_by_index(const std::map<std::string, int>& names, std::vector<std::string>& table,
                    int& missing);

// How many signal inlets the host object gets for a layout.
long signal_inlet_count(const creation_layout& layout);
