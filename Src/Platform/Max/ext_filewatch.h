// File watchers: a started watcher polls its file's modification time, size and inode
// from the clock thread, in the layer's time, and reports a change as the host's
// "filechanged" call to its owner (owner, file name, path identifier) on the main
// thread. Making, starting, stopping and freeing a watcher never wait for the clock.
#pragma once

#include "Platform/Max/ext_types.h"

t_object* filewatcher_new(t_object* owner, short path, const char* filename);
void filewatcher_start(void* watcher);
void filewatcher_stop(void* watcher);
// True while a writer that wrote the file has not closed it yet (Linux: inotify), for
// at most 30 s after its last write; false where the system does not tell.
bool filewatcher_being_written(void* watcher);

namespace host_filewatch {

// How often started watchers look at their files, in milliseconds of the layer's time
// (250 by default); applies from the next look.
void set_poll_period(double ms);
double poll_period();

} // namespace host_filewatch
