// Walks of values nested without bound (tabs in tabs, maps in maps). They never recurse
// deeper than the stack allows: a walk that reaches the stack's reserve stops with a
// report (`nesting_too_deep`), and freeing is iterative.
#pragma once

#include "Exp/Values/Values.h"

// Whether `v` is, or holds at some depth, the tab payload `tab` (iterative).
bool value_holds(const Value& v, const data_tab_t* tab);

// True, with one report on the calling thread, when a recursive walk of a value
// (`what`: "print", "compare", "copy") must stop to keep the stack.
bool nesting_too_deep(const char* what);
