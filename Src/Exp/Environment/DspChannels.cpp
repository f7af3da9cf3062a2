// The declarations of signal variables: each name is made once, in the object's table,
// and keeps the kind it was first declared with.
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"

namespace {

// The definition of that name and kind, made when the name is free; null (silently) when
// the name belongs to another kind.
template <class Kind>
Kind* declare_signal_variable(corvala_core* core, const std::string& name,
                              const yy::location& location) {
    ScoreEnvironment* genv = core ? env_from(core) : nullptr;
    if (!genv) return nullptr;
    if (DspDefinition* known = genv->get_dsp(name)) return dynamic_cast<Kind*>(known);
    auto* made = new Kind(&genv->dsp_chain(), core, name, location);
    genv->set_dsp(made);
    return made;
}

} // namespace

DspInput* DspInput::create(corvala_core* core, const std::string& name,
                           const yy::location& location) {
    return declare_signal_variable<DspInput>(core, name, location);
}

DspOutput* DspOutput::create(corvala_core* core, const std::string& name,
                             const yy::location& location) {
    return declare_signal_variable<DspOutput>(core, name, location);
}

DspCurve* DspCurve::create(corvala_core* core, const std::string& name,
                           const yy::location& location) {
    return declare_signal_variable<DspCurve>(core, name, location);
}

DspChan* DspChan::create(corvala_core* core, const std::string& name,
                         const yy::location& location) {
    return declare_signal_variable<DspChan>(core, name, location);
}
