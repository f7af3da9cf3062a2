// What a score asks of the object instance that owns it. The core object implements
// this; a score built without an owner (tools, tests) gets the answers of this base: no
// core, silent, no named inputs, no global transposition, a transport that runs.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

class corvala_core;

// What the full listing of a score writes before its cue list, gathered by the instance:
// identification texts, then each definition as its own listing prints it.
struct ListingPreamble {
    std::string header, credits, version, build_date;
    std::vector<std::string> macros, tracks, play_modes, patterns, procedures, functions;
    // CPU domains: name and the listings of their functions.
    std::vector<std::pair<std::string, std::vector<std::string>>> cpus;
    // Global variables: name and the number of values its history keeps.
    std::vector<std::pair<std::string, int>> globals;
    // Symbol and message rules, DSP declarations, the top-level script (its actions in
    // one "@script_def" block) and the clauses run at load and at start, each as it reads
    // back.
    std::vector<std::string> rules, dsps, scripts, clauses;
};

class ScoreOwner {
public:
    virtual ~ScoreOwner() = default;

    // The core of the instance, handed to the listening machine; null without one.
    virtual corvala_core* core() const { return nullptr; }
    // The instance's verbosity; nonzero enables the label-redefinition warnings.
    virtual short verbose() const { return 0; }
    // The instance's named inputs (name to input number), or null.
    virtual const std::map<std::string, int>* inlet_table() const { return nullptr; }
    // The instance's global transposition in midicents, added to every pitch read.
    virtual float global_transposition() const { return 0; }
    // While the transport is stopped, dynamic jumps are not evaluated.
    virtual bool transport_is_stopped() const { return false; }
    // A score that goes away takes the instance's OSC endpoints with it.
    virtual void release_all_osc_ressources() {}
    // The definitions of the instance, for the full listing; nothing without one.
    virtual ListingPreamble listing_preamble() const { return {}; }
};
