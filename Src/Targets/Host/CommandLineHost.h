// The command-line host: loads a score into one object box on our host layer, plays it,
// follows a MIDI or audio performance of it, or runs a patch script, and prints what the
// object sends out with dates (HostOutput.h). Everything the run needs is read and
// checked first; then the run goes through the dated inputs in order, in simulated time
// (the same output every run) or in real time.
//
// Entry: `run_host`. May include: every layer. Design: docs/design/host.md.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

struct t_object;

namespace corvala_host {

// Exit statuses.
constexpr int EXIT_OK = 0;
constexpr int EXIT_REPORTED_ERRORS = 1; // --strict, after an error on the console
constexpr int EXIT_BAD_INPUT = 2;       // the command line, a file, the class
constexpr int EXIT_CANNOT_FOLLOW = 3;   // the object cannot follow this kind of input

struct HostSetup {
    // The class of the object box: a test runs the host on a class of its own.
    std::string class_name = "corvala~";
    // Registers the class on the host layer; called once the layer has started.
    std::function<void()> register_class;
    // In simulated time, called with the object after each signal block: an object whose
    // analysis runs on a thread of its own finishes what it was given before time moves
    // on, so its frames are dated at their own block. None for a class without one.
    std::function<void(t_object*)> settle_signal;
    // Whether the object's last load succeeded, in the object's own judgement. Without
    // one, a load that reported an error failed.
    std::function<bool(t_object*)> score_loaded;
};

// `args` without the program name. Output lines go to `out` (or to the -o file), the
// host's own one-line errors to `err`.
int run_host(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const HostSetup& setup);

} // namespace corvala_host
