#include "Exp/Expressions/DspVar.h"

#include "Exp/Values/Values.h"

#include <ostream>

Value DspVar::eval() const {
    return Value();
}

std::ostream& DspVar::show(std::ostream& os, int) const {
    return os << name;
}

const Expression::_etag_t* DspVar::etag() const {
    static const _etag_t* t = register_etag(ETAG_DspVar, "DspVar");
    return t;
}

long DspVar::compare_with(const Expression* other) const {
    const int c = name.compare(static_cast<const DspVar*>(other)->name);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
