// What generated code may reach of the running system: the table handed to each
// generated library when it is loaded, and which libraries may be loaded at all.
#pragma once

#include "Exp/Compilation/compiled_prelude.h"

#include <string>

// The process's table; its functions take no lock (the caller of compiled code holds the
// environment lock) and never throw: a failure is reported and a neutral value answered.
const corvala_access_table& compiled_access_table();

// The number of faults compiled code has reported on the calling thread: a caller that
// runs it many times in a row stops once it grows, rather than repeat the report.
long compiled_code_faults();

// A library may be opened from the compiler's private folder, or from a folder the user
// named in "CORVALA_LIBRARY_PATH" (folders separated by ':'): a score, which a network
// message can change, must not make the system load arbitrary code.
bool library_folder_allowed(const std::string& path);
