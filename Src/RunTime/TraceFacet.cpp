#include "RunTime/TraceFacet.h"

#include "RunTime/CorvalaCore.h"
#include "Tree/Action.h"

void corvala_trace::send_action_trace(const Action& action, double now, double rnow) {
    if (!trace_outlet_) return;
    const corvala_core* core = corval();
    const auto it = core->outlet_map.find("TRACE");
    if (it == core->outlet_map.end()) return;
    static const std::string top_level = "Top_level";
    send_action_trace(it->second, action.name, action.parent ? action.parent->name : top_level, now,
                      rnow, action.trace_text);
}
