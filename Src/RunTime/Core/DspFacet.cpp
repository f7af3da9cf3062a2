/*
 * Connects the core to its signal graph, in both directions. Host signal blocks and the start,
 * stop, reset and rebuild requests go to the chain held by the core's global environment, while
 * the graph's questions about rate, block size, date and channels are answered from the core and
 * the two channel maps. With a null core, or one without an environment, the chain requests do
 * nothing.
 */
#include "RunTime/Core/DspFacet.h"

#include "Base/Error.h"
#include "Base/ExecutionState.h"
#include "Base/ReportContext.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Core/IdentificationFacet.h"
#include "RunTime/Environment/GlobalEnvironment.h"

#include <algorithm>
#include <cctype>

namespace {

// A null name becomes the empty key. The cast to unsigned char is needed because toupper is
// undefined for negative char values, which bytes above 127 can be.
std::string upper_name(const char* name) {
    std::string k = name ? name : "";
    for (char& c : k)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

// Uses find so that an unknown name leaves the map unchanged; operator[] would insert it with
// channel 0, which looks like a real channel.
int channel_of(const std::map<std::string, int>& channels, const std::string& key) {
    auto it = channels.find(key);
    return it == channels.end() ? -1 : it->second;
}

// Every chain operation walks the table of the object it is given.
template <class Op>
void on_dsp_table(corvala_core* core, Op op) {
    GlobalEnvironment* env = core ? core->global_environment() : nullptr;
    if (env) op(env->dsp_chain(), env->dsp_definitions());
}

} // namespace

long corvala_dsp::outlet_number(const char* name) const {
    return channel_of(signal_outlets, upper_name(name));
}

void corvala_dsp::corvala_process_dsp(double** ins, long numins, double** outs, long numouts,
                                      long frames) {
    corvala_core* core = corval();
    GlobalEnvironment* env = core ? core->global_environment() : nullptr;
    // A dying core returns before its chain is touched, which leaves the host's output blocks as
    // they were.
    if (!env || core->dying()) return;
    // Whatever a block reports is queued on this object's behalf, whatever host calls.
    RealTimeThreadScope real_time;
    ReportContextGuard reporting(core);
    env->dsp_chain().process(ins, numins, outs, numouts, frames);
}

void corvala_dsp::corvala_process_dsp() {
    CORVALA_INTERNAL_ERROR();
}

void corvala_dsp::stopDspChain() {
    DspDefinition::stop_dsp_chain(corval());
}

void corvala_dsp::info(short) const {
    post_on_reporting_objectf("%sFaust handling: no", corvala_identification::info_indent2);
}

float corvala_dsp::dsp_samplerate() const {
    return corval()->Samplerate();
}

float corvala_dsp::dsp_blocksize() const {
    return corval()->Blocksize();
}

double corvala_dsp::dsp_present_date() const {
    return corval()->GetExternalTime();
}

// The key is looked up as given, so it must already be in upper case, unlike the name passed to
// outlet_number.
int corvala_dsp::dsp_inlet_channel(const std::string& key) const {
    return channel_of(signal_inlets, key);
}

int corvala_dsp::dsp_outlet_channel(const std::string& key) const {
    return channel_of(signal_outlets, key);
}

// ---------------------------------------------------------------- chain operations

void DspDefinition::start_dsp_chain(corvala_core* core) {
    on_dsp_table(core, [](DspChain& c, const std::vector<DspDefinition*>& all) { c.start(all); });
}

void DspDefinition::stop_dsp_chain(corvala_core* core) {
    on_dsp_table(core, [](DspChain& c, const std::vector<DspDefinition*>& all) { c.stop(all); });
}

void DspDefinition::reset_dsp_chain(corvala_core* core) {
    on_dsp_table(core, [](DspChain& c, const std::vector<DspDefinition*>& all) { c.reset(all); });
}

void DspDefinition::rebuild_patch(corvala_core* core) {
    GlobalEnvironment* env = core ? core->global_environment() : nullptr;
    if (!env) return;
    env->dsp_chain().rebuild(env->dsp_definitions());
}
