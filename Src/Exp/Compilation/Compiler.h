// The steps of the compilation pipeline (ScoreEnvironment::compil runs them in order),
// and the settings of the process's compiler runs.
//
// Entry: `ScoreEnvironment::compil` runs these steps. May include: Base, Platform, Dsp and the
// model (Exp, Tree); the core only through Exp/CoreAccess.h. Design:
// docs/design/run-time-compiler.md, docs/design/compiled-tab-ownership.md.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

class ScoreEnvironment;
class TypEnv;
class ProcDefinition;
class corvala_core;

// The C++ definition of every function to compile; false when one could not be written.
bool create_code(std::ostream& code, TypEnv& types, ScoreEnvironment& g);
// The source file, in the process's private folder; empty on failure (reported).
std::string create_compile_file(TypEnv& types, const std::ostringstream& code, corvala_core* core);
// The library built from the source; empty on failure (reported).
std::string compile_file(const std::string& source, ScoreEnvironment& g);
// The same with the compiler and the verbosity chosen before: it reads nothing of the
// object, and runs without its environment lock.
std::string run_compiler(const std::string& source, const std::string& compiler, bool verbose,
                         const corvala_core* core);
// A compiled form for each function; none is published unless all link.
bool dynamic_linking(TypEnv& types, ScoreEnvironment& g, const std::string& library);

// How long a compiler may run before it is killed (120 s unless changed).
void set_compiler_timeout(double seconds);
// The process's private folder of sources, logs and libraries: made by its first
// compilation (empty before), removed with all it holds when the process ends.
std::string compiler_folder();

// What the compiler asks of an object, answered by the run time.
// Counts the loads and clears of the object's score: what was found under one count may be
// gone under another.
unsigned long core_score_serial(const corvala_core* core);
// The object definition of the live running instance of that number (null when it has
// ended or runs no object).
ProcDefinition* core_exe_definition(const corvala_core* core, unsigned long uid);
