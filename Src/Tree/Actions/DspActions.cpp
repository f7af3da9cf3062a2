/*
 * Connects nodes of the signal graph to the channels and global variables that a patch statement
 * names. An equation resolves its names when it is constructed and keeps the results in arrays
 * indexed by port number, so firing looks no name up again. When the patch fires, its equations
 * rewire their nodes in order from those arrays, and a single rebuild of the graph follows. An
 * equation whose resolution failed may hold empty arrays or null slots, which is why the later
 * passes test sizes and pointers.
 */
#include "Tree/Actions/DspActions.h"

#include "Base/Error.h"
#include "Base/Tabulation.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Environment/ScoreEnvironment.h"

namespace {

// Keeps the order of the list, because an index in the result is also a port number. A null list
// gives an empty vector, the form an equation without inputs or outputs takes.
std::vector<std::shared_ptr<Reference>> take(const std::list<Reference*>* refs) {
    std::vector<std::shared_ptr<Reference>> v;
    if (refs)
        for (Reference* r : *refs)
            v.push_back(share_part(r));
    return v;
}

// Null stands for a missing core or a missing score environment as well as for an unknown name, so
// callers have a single test to make.
DspDefinition* dsp_named(corvala_core* core, const std::string& name) {
    ScoreEnvironment* genv = core ? env_from(core) : nullptr;
    return genv ? genv->get_dsp(name) : nullptr;
}

// The separator depends on the index and not on the reference: a null entry still leaves its gap,
// and {a, null, b} prints as "a, , b".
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
    // Resolution reads the name, the core and both reference lists, so it runs once they are all
    // set. It returns no status: what it could not settle stays null or empty.
    resolve();
}

// Makes the score variable for a control port. A name not defined in the global frame draws a
// warning but still gets its variable, so the result is non-null either way and the resolution
// goes on. The index in the message counts from 0 over all the ports of that side, audio ones
// included.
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
    // The variable is bound to the global frame directly, not through the scope the patch is
    // written in. DspEquation::set_env therefore rebinds the references and leaves these variables
    // alone.
    if (globals) var->set_env(globals, {}, -1);
    return var;
}

// Settles the node first, then the outputs, then the inputs, and returns at the first error. After
// an error past the node lookup, `node` stays set while later arrays may be empty or partly null.
void DspEquation::resolve() {
    DspDefinition* definition = dsp_named(core, node_name);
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
    // The left side must name every output, audio and control together: with 1 audio and 2 control
    // outputs, exactly 3 names are accepted. The comparison is made on signed values so that a
    // negative total does not turn into a huge unsigned one.
    const int audio = node->audio_out_count, control = node->control_out_count;
    // A portless node expects a negative number of outputs: no list matches it.
    if (static_cast<long>(outputs.size()) != static_cast<long>(audio) + control) {
        CORVALA_ERROR("Patch: bad output number (expect %d audio output and %d out controls, %zu "
                      "provided)",
                      audio, control, outputs.size());
        error_location("Abort loading score", location);
        return;
    }
    // Both arrays have one slot for each output, and just one of the two is filled at a given
    // index. For outputs (audio, control) they become {channel, null} and {null, variable}, so no
    // index has to be translated later.
    audio_destinations.assign(outputs.size(), nullptr);
    control_outputs.assign(outputs.size(), nullptr);
    for (size_t j = 0; j < outputs.size(); ++j) {
        const std::string& name = outputs[j]->name;
        if (node->is_audio_output(static_cast<int>(j))) {
            // Being declared is not enough for an audio port: the definition must also carry a
            // signal variable, so the name of a node is refused here.
            DspDefinition* channel = dsp_named(core, name);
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
    // `audio_inputs` is indexed by input port, control ports included, so its size is the full
    // number of arguments expected and not the number of audio ones.
    if (inputs.size() != node->audio_inputs.size()) {
        CORVALA_ERROR("Patch: bad argument number for %s (expect %zu input, %zu input)",
                      node_name.c_str(), node->audio_inputs.size(), inputs.size());
        error_location("Abort loading score", location);
        return;
    }
    audio_sources.assign(inputs.size(), nullptr);
    control_inputs.assign(inputs.size(), nullptr);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& name = inputs[i]->name;
        if (node->is_audio_input(static_cast<int>(i))) {
            DspDefinition* channel = dsp_named(core, name);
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

// Rebinds just the references at control ports, since audio ports name entries of the DSP table
// and not score variables. The second size test covers a resolution that stopped before the
// control arrays were sized.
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

namespace {

template <class T>
T*& port_slot(std::vector<T*>& ports, std::size_t k) {
    // Growing fills the new slots with null. The returned reference holds until the vector next
    // grows, so assign through it at once.
    if (ports.size() <= k) ports.resize(k + 1, nullptr);
    return ports[k];
}

} // namespace

// The audio thread reads none of the ports or connections: the rebuild that follows
// settles, under the chain's lock, what it reads.
void DspEquation::repatch() const {
    if (!node) return;
    // The old connections are undone for all ports before any new one is made: the loops below
    // overwrite these slots, and with them the only record used here of what the node was wired
    // to. Null slots are ports without a signal variable.
    for (DspVarDef* v : node->audio_inputs)
        if (v) v->remove_destination(node);
    for (DspVarDef* v : node->audio_outputs)
        if (v) v->remove_source();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (node->is_audio_input(static_cast<int>(i))) {
            DspVarDef* v = i < audio_sources.size() ? audio_sources[i] : nullptr;
            port_slot(node->audio_inputs, i) = v;
            if (v) v->add_destination(node);
        } else {
            Var* control = i < control_inputs.size() ? control_inputs[i].get() : nullptr;
            // An unresolved control port is passed on as a null variable with an empty name, so it
            // replaces what an earlier patch had put there.
            node->set_control_input(static_cast<int>(i), control,
                                    control ? control->name : std::string());
        }
    }
    for (std::size_t j = 0; j < outputs.size(); ++j) {
        if (node->is_audio_output(static_cast<int>(j))) {
            DspVarDef* v = j < audio_destinations.size() ? audio_destinations[j] : nullptr;
            port_slot(node->audio_outputs, j) = v;
            if (v) v->add_source(node);
        } else {
            // The node receives a plain pointer. The variable lives as long as some copy of the
            // equation shares it, so an equation must not be dropped while its node may still use
            // the pointer.
            port_slot(node->control_outputs, j) =
                j < control_outputs.size() ? control_outputs[j].get() : nullptr;
        }
    }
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
    // Equations are copied, and the copies share their references and control variables with the
    // caller's. A null list gives a patch that rewires nothing.
    if (list) equations.assign(list->begin(), list->end());
}

// A guard that does not hold skips the rewiring and the rebuild, but the continuation is fired in
// both cases, so what follows the patch still runs.
unsigned long DspPatch::Fire(double position, double late, duration_type unit) {
    if (guard_holds()) {
        trace("patch activation");
        for (const DspEquation& e : equations)
            e.repatch();
        // One rebuild after the last equation is enough, and it must come last: between two
        // equations the graph mixes old and new connections.
        DspDefinition::rebuild_patch(core);
    }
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
    // The indentation is shared state that each equation reads at the start of its line, so the
    // increase here has to be matched by the decrease after the loop.
    tab += 1;
    for (const DspEquation& e : equations)
        e.show(os);
    tab -= 1;
    return os << tab << "}\n";
}
