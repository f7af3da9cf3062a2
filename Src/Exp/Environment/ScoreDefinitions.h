// What a score defines beside its functions and processes and the environment keeps by
// name: tracks (Tree/Track.h) and DSP elements. Each environment has its own tables, so one
// instance clearing or resetting its score never touches another's. The score model and the DSP
// graph derive their definitions from these bases.
#pragma once

#include "Base/ARoot.h"
#include "Tree/Track.h"

#include <cstddef>
#include <cstdint>
#include <string>

class DspNode;
class DspVarDef;

class DspDefinition : public ARoot {
public:
    explicit DspDefinition(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    // The node of a node definition, the channel of a channel definition; null otherwise.
    virtual const DspNode* dspnode() const { return nullptr; }
    virtual const DspVarDef* dspvar() const { return nullptr; }
    // Back to the state of a fresh performance.
    virtual void reset_dsp() {}
    std::ostream& show(std::ostream& os) const override;

    // Its place among the definitions of the environment that keeps it.
    std::uint64_t definition_number = 0;

private:
    std::string name_;
};

// STAND-IN: what the patch action reads of the signal graph; the DSP graph completes the
// nodes and channels.
class DspVarDef : public DspDefinition {
public:
    using DspDefinition::DspDefinition;
    const DspVarDef* dspvar() const override { return this; }
};

class DspNode : public DspDefinition {
public:
    using DspDefinition::DspDefinition;
    const DspNode* dspnode() const override { return this; }
    virtual int audio_output_count() const = 0;
    virtual int control_output_count() const = 0;
    virtual size_t input_count() const = 0;
    // True for an audio port, false for a control port.
    virtual bool is_audio_input(size_t i) const = 0;
    virtual bool is_audio_output(size_t j) const = 0;
};
