/*
 * Finds an outlet's number by its kind name and passes it to the virtual hook of that kind; an
 * object without such an outlet sends nothing.
 */
#include "RunTime/CallbackFacet.h"

#include "RunTime/CorvalaCore.h"

corvala_callback::~corvala_callback() {
    outlet_map.clear();
}

void corvala_callback::corvala_actions_out() {
    // The index is tested before it is lowered, which keeps the unsigned count from wrapping:
    // three outlets give 2, 1, 0, and none gives no call. Null routines are skipped.
    for (size_t i = outlet_routines.size(); i-- > 0;)
        if (outlet_routines[i]) (this->*outlet_routines[i])(static_cast<int>(i));
}

// Leaves `number` untouched on false, so callers read it only after true.
bool corvala_callback::outlet(const char* kind, int& number) const {
    auto it = outlet_map.find(kind);
    if (it == outlet_map.end()) return false;
    number = it->second;
    return true;
}

void corvala_callback::notenumsend() {
    int n;
    if (outlet("NOTENUM", n)) notenumsend(n);
}

void corvala_callback::temposend() {
    int n;
    if (outlet("TEMPO", n)) corvala_action_out_tempo(n);
}

void corvala_callback::midisend() {
    int n;
    if (outlet("MIDIOUT", n) && !corval()->is_fastforward()) midisend(n);
}

void corvala_callback::midiflush() {
    int n;
    if (outlet("MIDIOUT", n)) midiflush(n);
}

void corvala_callback::corvala_action_out_endbang() {
    int n;
    if (outlet("ENDBANG", n)) corvala_action_out_endbang(n);
}

void corvala_callback::init_internal_func_map() {
    commands_.build();
}

void corvala_callback::finalize(corvala_core*) {
    init_internal_func_map();
}
