// The processing nodes a score declares. Nodes written in another language ("@faust_def",
// "@fluidsynth_def", "@csound_def") are accepted and build nothing; a "@dsp_def" node is
// made from a node the graph knows, with its own ports.
//
// STAND-IN: the DSP graph completes these with the processing itself; here a node records
// its ports, its maker and its arguments, which is what patches resolve against.
#pragma once

#include "Base/location.h"
#include "Exp/Environment/ScoreDefinitions.h"

#include <array>
#include <string>
#include <vector>

class Expression;
class corvala_core;

using DspPortType = std::array<int, 3>;

class DummyDspNode {
public:
    static DspNode* create(corvala_core* core, const std::string& name,
                           const std::vector<std::string>& argument_names,
                           const std::vector<DspPortType>& argument_types,
                           const std::vector<DspPortType>& output_types, const std::string& program,
                           const yy::location& loc);
    static DspNode* create(corvala_core* core, const std::string& name, const std::string& file,
                           long channel, const yy::location& loc);
    static DspNode* create(corvala_core* core, const std::string& name, const std::string& file,
                           const yy::location& loc);
};

class FactoryDspNode : public DspNode {
public:
    // Takes the argument expressions.
    FactoryDspNode(std::string name, std::vector<std::string> input_names,
                   std::vector<DspPortType> input_types, std::vector<DspPortType> output_types,
                   std::string maker, std::vector<Expression*> arguments);
    ~FactoryDspNode() override;

    int audio_output_count() const override { return static_cast<int>(output_types.size()); }
    int control_output_count() const override { return 0; }
    size_t input_count() const override { return input_names.size(); }
    // A "$$" name is a signal, a "$" name a control value.
    bool is_audio_input(size_t i) const override;
    bool is_audio_output(size_t j) const override { return j < output_types.size(); }
    std::ostream& show(std::ostream& os) const override;

    const std::vector<std::string> input_names;
    const std::vector<DspPortType> input_types;
    const std::vector<DspPortType> output_types;
    const std::string maker;
    const std::vector<Expression*> arguments;
};

class DspFactory {
public:
    // The node `name` made by `maker`; null, after a located report, when the name is
    // already defined (equations may point at the definition in place).
    static DspNode* create(corvala_core* core, const std::string& name,
                           const std::vector<std::string>& argument_names,
                           const std::vector<DspPortType>& argument_types,
                           const std::vector<DspPortType>& output_types, const std::string& maker,
                           std::vector<Expression*> arguments, const yy::location& loc);
};
