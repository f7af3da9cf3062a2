// A small object class on the host layer that behaves, from outside, like the score
// follower the command-line host drives: it loads a file, plays on a clock, answers MIDI
// input, sends to a patch receiver and reports on the console. The host's own tests run
// on it, so that they do not depend on the follower's behaviour.
#pragma once

#include "Platform/Max/host_runtime.h"

#include <string>

namespace host_test {

// Registers "hostecho~" once per process; answers its name.
const char* echo_class();

} // namespace host_test
