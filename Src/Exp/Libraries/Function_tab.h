// The collections library on tabs. For now: the element-wise operators between tabs and
// scalars, and the indexing of a tab by one index.
#pragma once

#include "Exp/Expressions/Operators.h"
#include "Exp/Values/Values.h"

// A number on the left of a tab: a new tab whose element i is `left` op element i, each
// computed by the number's own operator. A tab without payload counts as empty.
Value execute_tab(const TaggedValue& left, e_binop op, const tab_t& right);

// A tab applied to one index: a copy of the element when 0 <= index < size; Undef
// without a report for an index that is not a number; otherwise the report "Tab index
// out of bound (index=%ld, size=%zu)", the last evaluated expression reported, and Undef.
// A Float index is truncated toward zero.
Value tab_apply_index(const tab_t& tab, const TaggedValue& index);
