// Starting outside programs (renderers, viewers, editors): always with an argument
// vector searched in PATH, never through a shell, so no text given to a program is ever
// read as a command.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Called on the starting thread before each program these functions start, while the
// program would share this process's standard output: a caller keeping lines of its own in
// a buffer hands them over there, so that what the program writes comes after them. An
// empty function removes it; once this returns, the one set before is not running.
void set_before_program_start(std::function<void()> hook);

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

// How a program run by `run_program_logged` ended.
struct ProgramEnd {
    bool started = false;
    bool exited = false;   // it returned from main or called exit
    int exit_status = 0;   // when exited
    bool signaled = false; // a signal ended it (the time-out's kill included)
    int signal = 0;
    bool timed_out = false;
    std::string why; // why it could not be started or waited for
    int error = 0;   // the system's error number when it could not be started
    // The preparation of the child's standard output and error that failed, when one did:
    // "posix_spawn_file_actions_init" or "posix_spawn_file_actions_adddup2" (with `why`).
    const char* file_action = nullptr;
};

// For tests of the reports of a failed preparation, which the system gives no clean way
// to provoke: the named file action (one of `ProgramEnd::file_action`'s names) fails with
// the error number in every later run, until it is called with an empty name.
void fail_spawn_file_action(const std::string& action, int error);

// Runs the program with its standard output and error on `out_fd` and waits for it at
// most `timeout_seconds`: past that it is killed (and reaped) and `timed_out` is set.
ProgramEnd run_program_logged(const std::vector<std::string>& args, int out_fd,
                              double timeout_seconds);
