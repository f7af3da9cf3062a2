// The work budget of one load inside the fuzz targets.
#pragma once

#include "Parser/scanner.h"

// A short text can still ask for much work through its macros. The fan-out seeds reach
// each bound within a few dozen tokens, so the budget's failure road is run at the price
// of a short text: 16 inputs still let an expansion reach the nesting limit first, and a
// mutated macro text costs at most a few hundred tokens. Each report costs far more than
// a token, and one is enough to show that the road works.
inline void narrow_for_fuzzing(Scanner& scanner) {
    scanner.max_total_expansion = 1 << 10;
    scanner.max_entered_inputs = 16;
    scanner.max_macro_matches = 128;
    scanner.max_errors = 1;
}
