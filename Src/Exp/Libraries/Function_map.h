// The collections library on maps. For now: the element-wise operators between maps and
// scalars.
#pragma once

#include "Exp/Expressions/Operators.h"
#include "Exp/Values/Values.h"

// A number on the left of a map: a new map with the same keys, each value `left` op the
// entry's value, computed by the number's own operator. A map without payload counts as
// empty.
Value execute_map(const TaggedValue& left, e_binop op, const map_ptr_t& right);
