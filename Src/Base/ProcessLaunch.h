// Starting outside programs (renderers, viewers, editors): always with an argument
// vector searched in PATH, never through a shell, so no text given to a program is ever
// read as a command.
#pragma once

#include <string>
#include <vector>

// Starts the program and leaves it running; a thread of its own reaps it when it ends.
// False with the reason in `why` (and the error number in `error`) when it could not be
// started.
bool spawn_detached(const std::vector<std::string>& args, std::string& why, int* error = nullptr);

// Runs the program and waits for it: its exit status (128 plus the signal number when a
// signal ended it), or -1 with the reason in `why` when it could not be started.
int run_program(const std::vector<std::string>& args, std::string& why, int* error = nullptr);

// Runs a command line through /bin/sh, for the one function whose job is to run a shell
// command written by the score's author, and waits for it: the raw wait status (0 when
// the shell exited with 0), or -1 with the reason in `why` when the shell could not start.
int run_shell_command(const std::string& line, std::string& why);

// Whether a program of that name is found in PATH and may be run.
bool program_in_path(const std::string& name);
