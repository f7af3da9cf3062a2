// The signal channels a score declares: inputs from the host, outputs to it, channels
// driven by curves, and channels between nodes. They live in the environment's DSP table
// by name; a name keeps the class it was first declared with.
//
// STAND-IN: the DSP graph completes these with their signal buffers; here they are only
// declared, so that patches resolve their ports against them.
#pragma once

#include "Base/location.h"
#include "Exp/Environment/ScoreDefinitions.h"

#include <string>

class corvala_core;

class DspChannel : public DspVarDef {
public:
    enum class Role { input, output, curve, channel };
    DspChannel(std::string name, Role role) : DspVarDef(std::move(name)), role(role) {}
    std::ostream& show(std::ostream& os) const override;
    const Role role;

protected:
    // The channel of that name and role, declared when the name is free; null when the
    // name is taken by a definition of another kind.
    static const DspChannel* create(corvala_core* core, const std::string& name, Role role);
};

class DspInput : public DspChannel {
public:
    static const DspChannel* create(corvala_core* core, const std::string& name,
                                    const yy::location& loc);
};

class DspOutput : public DspChannel {
public:
    static const DspChannel* create(corvala_core* core, const std::string& name,
                                    const yy::location& loc);
};

class DspCurve : public DspChannel {
public:
    static const DspChannel* create(corvala_core* core, const std::string& name,
                                    const yy::location& loc);
};

class DspChan : public DspChannel {
public:
    static const DspChannel* create(corvala_core* core, const std::string& name,
                                    const yy::location& loc);
};

const char* dsp_role_keyword(DspChannel::Role role);
