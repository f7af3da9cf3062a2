// The "patch" action and its equations: each equation connects a node of the declared
// signal graph, `outputs := node(inputs)`, resolving at parse time every port to a signal
// variable (an audio port) or a global control variable (a control port). Firing a patch
// rewires the node's ports from these resolved fields and has the graph rebuilt.
//
// Ownership. An equation owns (shared) the references it was given and the control
// variables it made; copies of an equation share them. Nodes and channels belong to the
// environment's DSP table.
#pragma once

#include "Exp/Expressions/Reference.h"
#include "Exp/Values/UniqueIdentifier.h"
#include "Tree/Action.h"

#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class DspNode;
class DspVarDef;

class DspEquation {
public:
    // Takes over the references of both lists (the lists stay the caller's). A
    // resolution error is reported and stops the resolution where it stands.
    DspEquation(corvala_core* core, const std::list<Reference*>* inputs, const std::string& node,
                const std::list<Reference*>* outputs, const yy::location& location);

    void set_env(Environment* env, const std::list<std::string>& names, int level);
    std::ostream& show(std::ostream& os) const;
    // Takes the node off the variables it was wired to, then wires it as the equation
    // says: signal variables at its audio ports, score variables at the others.
    void repatch() const;

    std::vector<std::shared_ptr<Reference>> inputs;
    std::vector<std::shared_ptr<Reference>> outputs;
    std::vector<DspVarDef*> audio_sources;
    std::vector<std::shared_ptr<Var>> control_inputs;
    std::vector<DspVarDef*> audio_destinations;
    std::vector<std::shared_ptr<Var>> control_outputs;
    std::string node_name;
    UniqueIdentifier node_identifier;
    DspNode* node = nullptr;
    corvala_core* core = nullptr;
    yy::location location;

private:
    void resolve();
    std::shared_ptr<Var> control_variable(const std::string& name, size_t index, bool output) const;
};

std::ostream& operator<<(std::ostream& os, const DspEquation& e);
corvala_core* corvala_from(const DspEquation& e);

class DspPatch : public AtomicAction {
public:
    // The name is the given one, else the "@label", else a generated one on "_dsp_patch".
    DspPatch(corvala_core* core, const std::string* name, const CorvDuration* delay,
             AttributeList* attributes, const std::list<DspEquation>* equations,
             const yy::location& location);
    CORVALA_ACTION_KIND(DspPatch)
    // Rewires every equation's node, in order, then has the object's graph rebuilt.
    unsigned long Fire(double position, double late, duration_type unit) override;

    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;

    std::vector<DspEquation> equations;
};
