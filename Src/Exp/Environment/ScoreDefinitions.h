// What a score defines beside its functions and processes and the environment keeps by
// name: tracks and DSP elements. Each environment has its own tables, so one instance
// clearing or resetting its score never touches another's.
// The score model and the DSP graph derive their definitions from these bases.
#pragma once

#include "Base/ARoot.h"

#include <string>

class TrackDefinition : public ARoot {
public:
    explicit TrackDefinition(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    std::ostream& show(std::ostream& os) const override;

private:
    std::string name_;
};

class DspDefinition : public ARoot {
public:
    explicit DspDefinition(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    // Back to the state of a fresh performance.
    virtual void reset_dsp() {}
    std::ostream& show(std::ostream& os) const override;

private:
    std::string name_;
};
