// The writers of the system library ("@savevalue", "@dumpvar", "@gnuplot") run on threads
// of their own, counted by the report number of the object that started them: freeing the
// object waits for its writers, and the host waits for all before it exits, so that every
// write a score asked for is on disk or reported as failed.
#pragma once

#include <cstdint>
#include <functional>

// Starts `body` on a writer thread of `owner`. False (after a report) when the thread could
// not start; the body then never runs.
bool start_library_writer(const char* what, std::uint64_t owner, std::function<void()> body);
// Returns once no writer started for `owner` is running.
void wait_library_writers(std::uint64_t owner);
// Returns once no writer of any object is running.
void wait_all_library_writers();
