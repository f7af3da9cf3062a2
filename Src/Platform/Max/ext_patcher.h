// The patch: patchers holding boxes (object boxes, receive boxes, comments,
// sub-patchers), the walk over their boxes, each box's text, the patcher's file path and
// its modified ("dirty") flag. Patches are built on the main thread before a run.
#pragma once

#include "Platform/Max/ext_types.h"

#include <string>
#include <vector>

// Flags of the "iterate" method of a patcher.
constexpr long PI_DEEP = 1; // descend into sub-patchers
constexpr long PI_REQUIREFIRST = 2;
constexpr long PI_WANTBOX = 4; // pass boxes rather than their objects

t_symbol* jpatcher_get_filepath(t_object* p);
t_max_err jpatcher_set_dirty(t_object* p, char dirty);
char jpatcher_get_dirty(t_object* p);
t_object* jpatcher_get_firstobject(t_object* p);
t_object* jbox_get_nextobject(t_object* box);
t_object* jbox_get_object(t_object* box);
t_object* jbox_get_patcher(t_object* box);
t_object* jbox_get_textfield(t_object* box);
t_symbol* jbox_get_maxclass(t_object* box);
// Whether a box is an object box.
long isnewex(t_object* box);

namespace host_patch {

// A patcher; with a file path, its folder becomes the first folder of the file search.
t_object* new_patcher(const std::string& filepath = "");
// Frees the patcher, its boxes and the objects in them, the last box first.
void free_patcher(t_object* patcher);

// An object box made from its text ("corvala~ MIDI @OUTLET NOTENUM"): the class named
// first (registered in "box") is created with the other words as atoms. Answers the
// object, or null (with a console error) when the class is unknown or refuses.
t_object* new_object_box(t_object* patcher, const std::string& text);
// A box around an object made elsewhere; answers the box.
t_object* add_box(t_object* patcher, t_object* object, const std::string& text);
// A receive box ("r foo" or "receive foo"); answers its receive object.
t_object* new_receive_box(t_object* patcher, const std::string& text);
t_object* new_comment_box(t_object* patcher, const std::string& text);
// A sub-patcher in a box ("p name"); answers the sub-patcher.
t_object* new_subpatcher(t_object* patcher, const std::string& text);

// The box of an object, or null.
t_object* box_of(t_object* x);

// Called by the allocator and by object_free.
void adopt_new_object(t_object* x);
void forget(t_object* x);

} // namespace host_patch
