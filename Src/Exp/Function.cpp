// STAND-IN: see Function.h.
#include "Exp/Function.h"

std::ostream& PartiallyAppliedFunction::show(std::ostream& os) const {
    return os << "PAF(" << name_ << ")";
}

// Writes the same text as show; environment, indentation and precedence change nothing.
bool PartiallyAppliedFunction::compil(std::ostream& os, TypEnv&, Tabulation, int) const {
    show(os);
    return true;
}
