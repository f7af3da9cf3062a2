// A patch script: one host message per line, each at a date, plus the directives that
// build and drive the patch around the object. Read and checked whole before it runs,
// so that a script with a mistake runs nothing.
//
//   # a comment
//   new MIDI @OUTLET TRACE
//   receive synth
//   read examples/prelude.score
//   @1.5 start             (absolute date, seconds from the start of the run)
//   +0.25 list 60 100      (relative to the previous line's date)
//   inlet 1 list 62 90     (a message on another inlet)
#pragma once

#include <string>
#include <vector>

namespace corvala_host {

enum class ScriptKind {
    message,   // text sent as typed in a message box, on `inlet`
    make,      // new ARGS...
    attribute, // attr NAME V...
    receive,   // receive NAME
    dsp_on,    // dsp on [RATE [BLOCK]]
    dsp_off,
    midi,  // midi FILE [INLET]
    audio, // audio FILE [INLET]
    free,
};

struct ScriptLine {
    int line = 0;    // in the file, from 1
    double date = 0; // seconds
    ScriptKind kind = ScriptKind::message;
    std::string text; // the message, the creation arguments, the attribute and values,
                      // the receiver name or the file
    long inlet = 0;
    double samplerate = 44100;
    long blocksize = 512;
};

struct ParsedScript {
    std::vector<ScriptLine> lines;
    std::string error; // "line N: ..." when the script is refused

    bool ok() const { return error.empty(); }
};

ParsedScript parse_script(const std::string& text);

} // namespace corvala_host
