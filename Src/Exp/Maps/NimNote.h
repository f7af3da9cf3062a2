// Notes of the interpolated maps: an approximation or a simplification the map code made
// on its own. They are plain console lines of the reporting object (the global console
// when none reports), not errors: nothing is counted and the operation completes.
#pragma once

void post_nim_note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
