#include "Exp/Environment/DspChannels.h"

#include "Exp/CoreAccess.h"
#include "Exp/Environment/GlobalEnvironment.h"

#include <ostream>

const char* dsp_role_keyword(DspChannel::Role role) {
    switch (role) {
    case DspChannel::Role::input:
        return "@dsp_inlet";
    case DspChannel::Role::output:
        return "@dsp_outlet";
    case DspChannel::Role::curve:
        return "@dsp_cvar";
    case DspChannel::Role::channel:
        return "@dsp_channel";
    }
    return "@dsp_channel";
}

std::ostream& DspChannel::show(std::ostream& os) const {
    return os << dsp_role_keyword(role) << " " << name() << "\n";
}

const DspChannel* DspChannel::create(corvala_core* core, const std::string& name, Role role) {
    GlobalEnvironment* genv = core ? env_from(core) : nullptr;
    if (!genv) return nullptr;
    if (const DspDefinition* known = genv->get_dsp(name)) {
        const auto* channel = dynamic_cast<const DspChannel*>(known);
        return channel && channel->role == role ? channel : nullptr;
    }
    auto* channel = new DspChannel(name, role);
    genv->set_dsp(channel);
    return channel;
}

const DspChannel* DspInput::create(corvala_core* core, const std::string& name,
                                   const yy::location&) {
    return DspChannel::create(core, name, Role::input);
}

const DspChannel* DspOutput::create(corvala_core* core, const std::string& name,
                                    const yy::location&) {
    return DspChannel::create(core, name, Role::output);
}

const DspChannel* DspCurve::create(corvala_core* core, const std::string& name,
                                   const yy::location&) {
    return DspChannel::create(core, name, Role::curve);
}

const DspChannel* DspChan::create(corvala_core* core, const std::string& name,
                                  const yy::location&) {
    return DspChannel::create(core, name, Role::channel);
}
