// What every action's firing asks of its object: whether a rehearsal lets it fire, and
// the traces of its firing the object sends to its trace and editor links.
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Action.h"

#include <string>

// A rehearsal replays only what the whole ensemble must hear: local and undefined actions
// stay silent while the transport fast-forwards in rehearsal mode.
bool Action::is_fireable() const {
    if (!core || !core->rehearsal_mode() || !core->is_fastforward()) return true;
    return locality != LOCAL && locality != UNDEFINED_LOCALITY;
}

bool Action::tracing() const {
    return core && core->tracing();
}

// Actions inside a curve fire at every sample: the outlet would drown in them, while the
// notation tool and the editor, which draw the curve, hear each one.
namespace {

// Apart from the test, which every message and group firing makes with no link open: the
// sending needs a frame and saved registers that the test alone would pay for.
[[gnu::noinline]] void send_traces(Action& a, corvala_core& core, const char* type) {
    const GlobalEnvironment* genv = core.global_environment();
    const double now = genv ? genv->now : 0.0, rnow = genv ? genv->rnow : 0.0;
    if (!a.no_trace) core.send_action_trace(a, now, rnow);
    static const std::string top_level = "Top_level";
    const std::string& parent_name = a.parent ? a.parent->name.str() : top_level;
    if (core.kestro_traces())
        core.send_action_trace_KE(a.name.str(), parent_name, now, rnow, a.trace_text());
    if (core.vist_traces())
        core.send_vist_trace_mess(a.name.str(), type ? type : "", parent_name, now, rnow,
                                  a.trace_text());
}

} // namespace

void Action::trace(const char* type) {
    if (core && core->tracing()) [[unlikely]]
        send_traces(*this, *core, type);
}
