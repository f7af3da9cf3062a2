#include "Tree/Actions/DspActions.h"

#include "Base/Error.h"
#include "Base/Tabulation.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Environment/GlobalEnvironment.h"

namespace {

std::vector<std::shared_ptr<Reference>> take(const std::list<Reference*>* refs) {
    std::vector<std::shared_ptr<Reference>> v;
    if (refs)
        for (Reference* r : *refs)
            v.push_back(share_part(r));
    return v;
}

const DspDefinition* dsp_named(corvala_core* core, const std::string& name) {
    GlobalEnvironment* genv = core ? env_from(core) : nullptr;
    return genv ? genv->get_dsp(name) : nullptr;
}

void show_names(std::ostream& os, const std::vector<std::shared_ptr<Reference>>& refs) {
    for (size_t k = 0; k < refs.size(); ++k) {
        if (k) os << ", ";
        if (refs[k]) os << refs[k]->name;
    }
}

} // namespace

DspEquation::DspEquation(corvala_core* core, const std::list<Reference*>* in,
                         const std::string& node, const std::list<Reference*>* out,
                         const yy::location& location)
    : inputs(take(in)), outputs(take(out)), node_name(node), node_identifier(unique_id(node)),
      core(core), location(location) {
    resolve();
}

std::shared_ptr<Var> DspEquation::control_variable(const std::string& name, size_t index,
                                                   bool output) const {
    Environment* globals = core ? core_global_frame(core) : nullptr;
    if (!globals || !globals->is_defined_var(name)) {
        if (output)
            CORVALA_WARNING("Patch: warning argument %d for output refer to global variable %s",
                            static_cast<int>(index), name.c_str());
        else
            CORVALA_WARNING("Patch: warning argument %d for input refer to global variable %s",
                            static_cast<int>(index), name.c_str());
        post_location(location);
    }
    auto var = share_part(new Var(core, name, location, nullptr, false));
    if (globals) var->set_env(globals, {}, -1);
    return var;
}

void DspEquation::resolve() {
    const DspDefinition* definition = dsp_named(core, node_name);
    if (!definition) {
        CORVALA_ERROR("Undefined dsp definition '%s' called ", node_name.c_str());
        error_location(location);
        return;
    }
    node = definition->dspnode();
    if (!node) {
        // A channel called as a node has no ports to connect.
        CORVALA_ERROR("Undefined dsp definition '%s' called ", node_name.c_str());
        error_location(location);
        return;
    }
    const int audio = node->audio_output_count(), control = node->control_output_count();
    if (outputs.size() != static_cast<size_t>(audio + control)) {
        CORVALA_ERROR("Patch: bad output number (expect %d audio output and %d out controls, %zu "
                      "provided)",
                      audio, control, outputs.size());
        error_location("Abort loading score", location);
        return;
    }
    audio_destinations.assign(outputs.size(), nullptr);
    control_outputs.assign(outputs.size(), nullptr);
    for (size_t j = 0; j < outputs.size(); ++j) {
        const std::string& name = outputs[j]->name;
        if (node->is_audio_output(j)) {
            const DspDefinition* channel = dsp_named(core, name);
            if (!channel || !channel->dspvar()) {
                CORVALA_ERROR("Undefined DSP out channel '%s'", name.c_str());
                error_location("Abort loading score", location);
                return;
            }
            audio_destinations[j] = channel->dspvar();
        } else {
            control_outputs[j] = control_variable(name, j, true);
        }
    }
    if (inputs.size() != node->input_count()) {
        CORVALA_ERROR("Patch: bad argument number for %s (expect %zu input, %zu input)",
                      node_name.c_str(), node->input_count(), inputs.size());
        error_location("Abort loading score", location);
        return;
    }
    audio_sources.assign(inputs.size(), nullptr);
    control_inputs.assign(inputs.size(), nullptr);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& name = inputs[i]->name;
        if (node->is_audio_input(i)) {
            const DspDefinition* channel = dsp_named(core, name);
            if (!channel || !channel->dspvar()) {
                CORVALA_ERROR("Patch: bad argument %d: audio expected (got '%s')",
                              static_cast<int>(i), name.c_str());
                error_location("Abort loading score", location);
                return;
            }
            audio_sources[i] = channel->dspvar();
        } else {
            control_inputs[i] = control_variable(name, i, false);
        }
    }
}

void DspEquation::set_env(Environment* env, const std::list<std::string>& names, int level) {
    for (size_t i = 0; i < inputs.size() && i < control_inputs.size(); ++i)
        if (control_inputs[i] && inputs[i]) inputs[i]->set_env(env, names, level);
    for (size_t j = 0; j < outputs.size() && j < control_outputs.size(); ++j)
        if (control_outputs[j] && outputs[j]) outputs[j]->set_env(env, names, level);
}

std::ostream& DspEquation::show(std::ostream& os) const {
    os << tab;
    show_names(os, outputs);
    os << " := " << node_name << "(";
    show_names(os, inputs);
    return os << ")\n";
}

std::ostream& operator<<(std::ostream& os, const DspEquation& e) {
    return e.show(os);
}

corvala_core* corvala_from(const DspEquation& e) {
    return e.core;
}

DspPatch::DspPatch(corvala_core* core, const std::string* name, const CorvDuration* delay,
                   AttributeList* attributes, const std::list<DspEquation>* list,
                   const yy::location& location)
    : AtomicAction(core, make_action_name(name, attributes, "_dsp_patch"), delay, attributes,
                   location) {
    if (list) equations.assign(list->begin(), list->end());
}

// The declared graph computes no signal and keeps no connections yet: a patch has nothing
// to rewire, and its firing is seen on the trace and goes on.
unsigned long DspPatch::Fire(double position, double late, duration_type unit) {
    if (guard_holds()) trace("patch activation");
    return Fire_continuation(position, late, unit);
}

void DspPatch::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    for (DspEquation& e : equations)
        e.set_env(env, names, level);
}

std::ostream& DspPatch::show(std::ostream& os) const {
    show_prefix(os) << "patch " << name << " ";
    show_attl(os);
    os << tab << "{\n";
    tab += 1;
    for (const DspEquation& e : equations)
        e.show(os);
    tab -= 1;
    return os << tab << "}\n";
}
