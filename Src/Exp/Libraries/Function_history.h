// The collections library on variable histories: a variable's past values, or the dates
// of their assignments in seconds or in beats, as a map keyed by place (1 the newest) or
// as a tab (newest first). Places that hold the undefined value (never assigned) are
// left out: a map keeps the place numbers, so its keys may have gaps; a tab is shorter.
#pragma once

#include "Exp/Values/Values.h"

class var_management;

Value make_history_val_map(const var_management& vm);
Value make_history_date_map(const var_management& vm);
Value make_history_rdate_map(const var_management& vm);
Value make_history_val_tab(const var_management& vm);
Value make_history_date_tab(const var_management& vm);
Value make_history_rdate_tab(const var_management& vm);
