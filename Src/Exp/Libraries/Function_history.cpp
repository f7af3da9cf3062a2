/*
 * Turns a variable's stored history into a new map or tab, with one walk for each shape and a
 * selector for the array to read. Both walks go through `slot_of` to find where each place is
 * stored, and leave the history unchanged.
 */
#include "Exp/Libraries/Function_history.h"

#include "Exp/Environment/VarManagement.h"

#include <memory>

namespace {

enum class what { value, date, rdate };

Value element(const var_management& vm, size_t slot, what w) {
    switch (w) {
    case what::date:
        return FloatValue(vm.dates[slot]);
    case what::rdate:
        return FloatValue(vm.rdates[slot]);
    default:
        return vm.values[slot];
    }
}

Value history_map(const var_management& vm, what w) {
    auto m = std::make_shared<map_t>();
    for (size_t i = 0; i < vm.capacity(); ++i) {
        size_t slot = vm.slot_of(static_cast<long>(i));
        // The test is on the value even when dates are asked for, so the maps of one history share
        // their keys. 7, undefined, 5 gives keys 1 and 3.
        if (vm.values[slot]->is<UndefValue>()) continue;
        m->emplace(IntValue(static_cast<long>(i) + 1), element(vm, slot, w));
    }
    return MapValue(std::move(m));
}

Value history_tab(const var_management& vm, what w) {
    auto t = std::make_shared<data_tab_t>();
    t->reserve(vm.capacity());
    for (size_t i = 0; i < vm.capacity(); ++i) {
        size_t slot = vm.slot_of(static_cast<long>(i));
        // Testing the value here too keeps the value and date tabs aligned; 7, undefined, 5 gives
        // [7, 5].
        if (vm.values[slot]->is<UndefValue>()) continue;
        t->push_back(element(vm, slot, w));
    }
    return TabValue(std::move(t));
}

} // namespace

Value make_history_val_map(const var_management& vm) {
    return history_map(vm, what::value);
}
Value make_history_date_map(const var_management& vm) {
    return history_map(vm, what::date);
}
Value make_history_rdate_map(const var_management& vm) {
    return history_map(vm, what::rdate);
}
Value make_history_val_tab(const var_management& vm) {
    return history_tab(vm, what::value);
}
Value make_history_date_tab(const var_management& vm) {
    return history_tab(vm, what::date);
}
Value make_history_rdate_tab(const var_management& vm) {
    return history_tab(vm, what::rdate);
}
