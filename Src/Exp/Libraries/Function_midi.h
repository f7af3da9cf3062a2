// The MIDI-file functions of the language: "@midi_read" turns a Standard MIDI File (or its
// text form) into tracks of [delta seconds, message bytes] pairs; the message tests and
// getters classify a message given as a tab of integers; "@midi_track2ascii" prints a
// track as readable rows.
#pragma once

#include "Exp/Functions/Function.h"
#include "Exp/Libraries/BuiltinDeclarations.h"
#include "Exp/Midi/MidiMessage.h"

class MidiFile;

class ReadMidiFile : public PredefinedFunction {
public:
    explicit ReadMidiFile(ScoreEnvironment* env);
    Value apply(_param_t& args) const override;
    // Track k of a read file whose times are known: the events with start <= t <= end
    // (note messages only with `noteonly`), each with its delta from the previous one kept.
    Value read_track(MidiFile& file, long k, bool noteonly, double start, double end) const;
};

class PredicateMidiCmde : public PredefinedFunction {
public:
    using predicate_t = long (MidiMessage::*)() const;
    PredicateMidiCmde(ScoreEnvironment* env, const std::string& name);
    Value apply(_param_t& args) const override;
    predicate_t predicate = nullptr;
};

CORVALA_APPLY_FUNCTION(PrintMidiFile);

// The message a tab of byte values stands for: 1 to 3 Int elements give their low bytes;
// an empty tab or one of 4 or more elements gives the one byte 0; any non-Int element
// gives the empty message.
MidiMessage fill_command(const data_tab_t& elements);
