// The host object "corvala~": its entry point, its host record and the creation and free
// routines the host calls. The record is what the host knows of an object; the object's
// whole run-time system is its `corvala` instance.
#pragma once

#include "Platform/Max/ext.h"

#include <map>

class corvala;

// The host record of one object (allocated zeroed by the host, so only plain fields and
// owned pointers live here). A leading underscore is reserved at global scope, so the
// record takes the host layer's "t_" form.
struct t_corvala {
    t_pxobject header;
    corvala* obj;
    long inlet_number;
    std::map<int, void*>* proxies;
    std::map<int, void*>* outlets;
    double tune;
    char suivi;
    t_atom_long analysis[2];
    char vistrelcomm;
    char vistrelpanel;
    t_atom vistrelconf[2];
    t_atom_long IncomingOscPort;
    char incomingosc;
    // Lets an editor on another machine drive the object (off: loopback only).
    char vistrelremote;
    t_atom_long vistrelpos[2];
    t_atom_long vistrel_width;
    t_atom_long vistrel_height;
    char autowatch;
    char Warning;
    // The update service this patch asks for a newer version ("host[:port][/path]");
    // empty: none (the default).
    t_symbol* versioncheck;
    // Whether the score variable "$clang_path" may choose the run-time compiler (off: a
    // network message can write score variables).
    char scorecompiler;
    // Whether the score variable "$gnuplot_path" may choose the plotting program (off, for
    // the same reason).
    char scoreplotter;
    t_object* file_watcher;
    t_clock* midi_clock;
    // Waits for a changed score file to settle before it is read again.
    t_clock* settle_clock;
};

// Registers the class "corvala~" in the box name space; running it again changes nothing.
void ext_main(void* reserved = nullptr);

// The registered class, null before `ext_main`.
t_class* corvala_max_class();

void* corvala_new(t_symbol* s, long argc, t_atom* argv);
void corvala_free(t_corvala* x);

// The host's 64-bit signal set-up and the perform routine it adds to the chain.
void corvala_dsp64(t_corvala* x, t_object* dsp64, short* count, double samplerate, long vector_size,
                   long flags);
void corvala_perform64(t_corvala* x, t_object* dsp64, double** ins, long numins, double** outs,
                       long numouts, long frames, long flags, void* userparam);
// Waits for the audio analysis to take the blocks given so far: called directly by hosts
// that run faster than real time (no message of the class reaches it).
void corvala_dspsettle(t_corvala* x);
// Whether the object holds a score that its last load accepted: the object's own verdict,
// which a host asks before playing (a load may report errors and still succeed).
bool corvala_score_loaded(t_corvala* x);

// The MIDI poll clock: one alignment step, then the clock arms itself again.
void corvala_midiclocktask(t_corvala* x);
