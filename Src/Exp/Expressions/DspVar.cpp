#include "Exp/Expressions/DspVar.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/GlobalEnvironment.h"
#include "Exp/Environment/ScoreDefinitions.h"
#include "Exp/Values/Values.h"

#include <ostream>

DspVar::DspVar(corvala_core* core, const std::string& name, const yy::location& loc)
    : Reference(core, name, loc) {
    GlobalEnvironment* genv = core ? env_from(core) : nullptr;
    const DspDefinition* known = genv ? genv->get_dsp(name) : nullptr;
    definition = known ? known->dspvar() : nullptr;
    if (!definition) {
        CORVALA_ERROR("Undeclared dsp variable '%s'", name.c_str());
        error_location(loc);
    }
}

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
