// Interned symbols. A symbol lives for the whole process and its address is its
// identity; interning is thread-safe.
#pragma once

#include "Platform/Max/ext_types.h"

#include <cstddef>

// The symbol of a text (null is taken as the empty text).
t_symbol* gensym(const char* s);

// The symbol of a text shown to the user; this layer has one language.
t_symbol* gensym_tr(const char* s);
const char* str_tr(const char* s);

namespace host_symbol {

// How many symbols have been interned so far.
std::size_t count();

} // namespace host_symbol
