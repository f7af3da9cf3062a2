/*
 * Reports fired actions to the host's trace hook and opens the link to a notation tool; each works
 * only as far as its outlet or socket is there.
 */
#include "RunTime/TraceFacet.h"

#include "Base/Error.h"
#include "RunTime/CorvalaCore.h"
#include "RunTime/OscRoad.h"
#include "Tree/Action.h"

#include <exception>

void corvala_trace::send_action_trace(const Action& action, double now, double rnow) {
    if (!trace_outlet_) return;
    const corvala_core* core = corval();
    const auto it = core->outlet_map.find("TRACE");
    // The flag can be on while the map holds no such outlet; nothing is sent then.
    if (it == core->outlet_map.end()) return;
    static const std::string top_level = "Top_level";
    send_action_trace(it->second, action.name,
                      action.parent ? action.parent->name.str() : top_level, now, rnow,
                      action.trace_text);
}

void corvala_trace::kestro_trace_init(const std::string& host, long port) {
    try {
        osc_road().open_trace_link(*corval(), host, port);
        // Reached only when the link opened without throwing.
        kestro_traces_ = true;
    } catch (const std::exception& e) {
        post_on_reporting_objectf("Kestro error openning Osc socket port %ld (%s)", port, e.what());
    }
}
