/*
 * Holds the variables of one frame and answers questions about their values, past values and
 * dates. The records sit in vars, and name_index maps an identifier to a position there;
 * define_var adds to both together and clear empties both, so the two must stay in step. A read
 * finds the record first, then picks a place in its history, either by count or by going back a
 * delay on the relative or the physical clock. The clocks and other system values come from the
 * global environment's frame, whichever frame is asked. generation_ is raised when a record is
 * added and when the frame is cleared.
 */
#include "Exp/Environment/Environment.h"
#include "Base/ExecutionState.h"

#include "Base/Error.h"
#include "Base/TextUtils.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Environment/TemporalScope.h"
#include "Exp/Expressions/Expression.h"

#include <cmath>
#include <cstring>
#include <iostream>

namespace {

// Slack for rounding when a date is compared with a delay: with the clock at 2.0 and a delay of
// 0.5, a value dated 1.50005 still counts as present at 1.5.
constexpr double date_epsilon = 1e-4;

// The date lookup by count passes true and the one by delay passes false, so only the former
// treats RNOW_NS_VAR as a clock.
bool is_time_variable(const std::string& name, bool with_rnow_ns) {
    return name == NOW_VAR || name == RNOW_VAR || name == RCNOW_VAR ||
           (with_rnow_ns && name == RNOW_NS_VAR);
}

// The value of a system variable read as a number, from its slot in the global frame.
double system_number(const ScoreEnvironment* genv, int slot, double fallback) {
    if (!genv) return fallback;
    long index = genv->system_slot(slot);
    if (index < 0) return fallback;
    const Value& v = genv->frame().get_vm(static_cast<size_t>(index)).current();
    // The fallback also covers a slot that holds something other than a number, such as a variable
    // not yet given a value.
    return v.is_numeric() ? v->get_double() : fallback;
}

// A missing environment or slot reads as false. There is no numeric test as in system_number: the
// value's own get_bool decides.
bool system_truth(const ScoreEnvironment* genv, int slot) {
    const long index = genv ? genv->system_slot(slot) : -1;
    if (index < 0) return false;
    const Value& v = genv->frame().get_vm(static_cast<size_t>(index)).current();
    return v->get_bool();
}

} // namespace

Environment::Environment(corvala_core* core_) : core(core_) {
    name_index.max_load_factor(1.0);
}

// name_index can be copied as it stands because it holds positions, not addresses, and the copied
// records keep their order. The bindings and the generation number are not taken over from the
// other frame.
Environment::Environment(const Environment& other)
    : core(other.core), vars(other.vars), name_index(other.name_index) {
    // The copied records belong to this frame: their dates and their instance are
    // reached through it.
    for (var_management& vm : vars)
        vm.env = this;
}

Environment::~Environment() {
    clear();
}

void Environment::clear() {
    // The hook has to run before anything is removed, since it is handed this frame while the
    // bound variables still exist.
    if (osc_bindings && !osc_bindings->empty()) osc_frame_ends(*this, core);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    // Records are destroyed one by one, last defined first, so the earlier ones are still present
    // while a later one goes.
    while (!vars.empty())
        vars.pop_back();
    name_index.clear();
}

// ---------------------------------------------------------------------------------------
// Definition
// ---------------------------------------------------------------------------------------

size_t Environment::define_var(UniqueIdentifier id, long depth, const TaggedValue& init,
                               bool persistent, bool keep_unset) {
    // The limit is applied before 1 is added for the current value, so a record made here has at
    // most max_history_depth + 1 places.
    if (depth > max_history_depth) {
        CORVALA_ERROR("History depth %ld of variable %s is too large: limited to %ld", depth,
                      id.str().c_str(), max_history_depth);
        depth = max_history_depth;
    }
    // False only for an undefined init with keep_unset. The record then stays without a first
    // write, and get_var handles it as never set.
    bool record_init = !(init.is<UndefValue>() && keep_unset);
    auto it = name_index.find(id);
    if (it != name_index.end()) {
        var_management& vm = vars[it->second];
        // A second definition reuses the record and its position. Depth 3 asks for 4 places, the
        // current value and three past ones; a negative depth leaves the history as it is.
        if (depth >= 0) vm.increase(static_cast<size_t>(depth) + 1, init);
        if (record_init) vm.h_insert(init, 0.0, 0.0);
        // Persistence can be gained by a later definition but is not lost by one: passing false
        // changes nothing here.
        if (persistent) vm.persistent = true;
        return it->second;
    }
    // The position is read before the record is added, so it is the one the new record will
    // occupy. A negative depth means a single place for a new variable.
    size_t index = vars.size();
    generation_.fetch_add(1, std::memory_order_acq_rel);
    name_index[id] = index;
    vars.emplace_back(this, index, id, depth < 0 ? 1 : static_cast<size_t>(depth) + 1, init,
                      persistent);
    if (record_init) vars.back().h_insert(init, 0.0, 0.0);
    return index;
}

size_t Environment::define_var(const std::string& name, long depth, const TaggedValue& init,
                               bool persistent, bool keep_unset) {
    return define_var(unique_id(name), depth, init, persistent, keep_unset);
}

// This form and the next define a variable without writing to it: an undefined init together with
// keep_unset = true skips the insertion.
size_t Environment::define_var(const std::string& name, bool persistent, long depth) {
    return define_var(unique_id(name), depth, Value::undef, persistent, true);
}

size_t Environment::define_var(UniqueIdentifier id, bool persistent, long depth) {
    return define_var(id, depth, Value::undef, persistent, true);
}

// ---------------------------------------------------------------------------------------
// Assignment
// ---------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------

var_management* Environment::get_vm(UniqueIdentifier id) {
    auto it = name_index.find(id);
    return it == name_index.end() ? nullptr : &vars[it->second];
}

var_management* Environment::get_vm(const std::string& name) {
    // A number of 0 stands for a name that has no identifier; it is answered with null and the
    // index is not searched. The other lookups by name follow the same rule.
    UniqueIdentifier::number_t n = string2uid(name);
    return n ? get_vm(UniqueIdentifier::from_number(n)) : nullptr;
}

bool Environment::is_defined_var(const std::string& name) const {
    UniqueIdentifier::number_t n = string2uid(name);
    return n && is_defined_var(UniqueIdentifier::from_number(n));
}

// Stricter than is_defined_var: a variable that was declared but never written answers false.
bool Environment::is_defined_and_has_init(UniqueIdentifier id) const {
    auto it = name_index.find(id);
    return it != name_index.end() && !vars[it->second].never_set();
}

bool Environment::is_defined_and_has_init(const std::string& name) const {
    UniqueIdentifier::number_t n = string2uid(name);
    return n && is_defined_and_has_init(UniqueIdentifier::from_number(n));
}

// ---------------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------------

Value Environment::get_var(UniqueIdentifier id, long k) {
    var_management* vm = get_vm(id);
    if (!vm) {
        if (k != 0)
            CORVALA_ERROR("Variable [%ld]:%s is unknown. Please report (b)", k, id.str().c_str());
        else
            CORVALA_ERROR("Variable %s is unknown. Please report (a)", id.str().c_str());
        // The caller gets a string describing the problem, not an undefined value, so a test for
        // undefined does not detect an unknown variable.
        return string_value("unknown variable: " + id.str());
    }
    // A record that was never written is kept apart from the history read, as its places hold
    // nothing that was assigned.
    if (vm->never_set()) return get_unitialized_var(*vm, k, true);
    return vm->last(k);
}

// Silent counterpart of get_var: an unknown variable or a k outside the history gives an undefined
// value. With a capacity of 4, k may go from 0 to 3.
Value Environment::get_var_without_warning(UniqueIdentifier id, long k) const {
    auto it = name_index.find(id);
    if (it == name_index.end()) return Value();
    const var_management& vm = vars[it->second];
    if (k < 0 || k >= static_cast<long>(vm.capacity())) return Value();
    return vm.values[vm.slot_of(k)];
}

// Reports nothing; an unknown variable and one holding an undefined value cannot be told apart
// from the result.
Value Environment::unsafe_get_var(UniqueIdentifier id) const {
    auto it = name_index.find(id);
    return it == name_index.end() ? Value() : vars[it->second].current();
}

Value Environment::unsafe_get_var(const std::string& name) const {
    UniqueIdentifier::number_t n = string2uid(name);
    return n ? unsafe_get_var(UniqueIdentifier::from_number(n)) : Value();
}

// Any unit other than RELATIVE is read on the physical clock. date_of makes the same choice, so a
// limit is compared with dates of its own clock.
double Environment::clock(duration_type unit) const {
    return unit == RELATIVE ? get_global_rnow() : get_global_now();
}

double Environment::date_of(const var_management& vm, size_t slot, duration_type unit) {
    return unit == RELATIVE ? vm.rdates[slot] : vm.dates[slot];
}

// Returns the first place, counting from 0, whose date is not after the moment asked for, or -1.
// With the clock at 10, a delay of 3 and dates 9, 6 and 2, the limit is 7.0001 and the answer is
// place 1. A place never written has a negative date and so passes the test: callers must check
// what they find.
long Environment::find_at_delay(const var_management& vm, double delay, duration_type unit) const {
    // Written as a negation so that a NaN delay is refused along with the negative ones.
    if (!(delay >= 0)) return -1;
    double limit = clock(unit) - delay + date_epsilon;
    for (long i = 0; i < static_cast<long>(vm.capacity()); ++i)
        if (date_of(vm, vm.slot_of(i), unit) <= limit) return i;
    return -1;
}

Value Environment::get_var(const var_management& vm, const CorvDuration* d) {
    // A null duration means a delay of 0 on the relative clock.
    double x = d ? d->eval() : 0.0;
    duration_type unit = d ? d->unit : RELATIVE;
    long i = find_at_delay(vm, x, unit);
    if (i >= 0) {
        const Value& v = vm.values[vm.slot_of(i)];
        // An undefined value at the place found counts as no answer and goes on to the error
        // below, which covers places never written.
        if (!v->is<UndefValue>()) return v;
    }
    if (unit == RELATIVE)
        CORVALA_ERROR("Value [%f]:%s is undefined", x, vm.name().c_str());
    else
        CORVALA_ERROR("Value [%fs]:%s is undefined", x, vm.name().c_str());
    return string_value("undefined variable (d): " + vm.name());
}

Value Environment::get_var(UniqueIdentifier id, const CorvDuration* d) {
    var_management* vm = get_vm(id);
    if (!vm) {
        CORVALA_ERROR("Variable %s unknown (b)", id.str().c_str());
        return string_value("unknown variable: " + id.str());
    }
    return get_var(*vm, d);
}

Value Environment::get_default_value(UniqueIdentifier id) {
    var_management* vm = get_vm(id);
    if (!vm) {
        CORVALA_ERROR("Variable %s unknown (trying to access its default value)", id.str().c_str());
        return string_value("unknown variable: " + id.str());
    }
    // The default is stored in the record beside the history, so it is not looked up by place or
    // date.
    return vm->initial_value;
}

// ---------------------------------------------------------------------------------------
// Dates
// ---------------------------------------------------------------------------------------

Value Environment::get_date_var(const var_management& vm, const Expression* k,
                                duration_type unit) const {
    // Without an expression the date of the current value is asked for.
    long i = 0;
    if (k) {
        Value v = k->eval();
        i = v->get_int();
    }
    if (i >= 0 && i < static_cast<long>(vm.capacity())) {
        double date = date_of(vm, vm.slot_of(i), unit);
        // A negative date marks a place that was never written, so it is reported as undefined and
        // not returned.
        if (date >= 0) return FloatValue(date);
    }
    CORVALA_ERROR("Date of variable %ld%s is undefined", i, vm.name().c_str());
    return Value();
}

Value Environment::get_date_var(size_t index, const Expression* k, duration_type unit) const {
    return get_date_var(vars[index], k, unit);
}

Value Environment::get_date_var(UniqueIdentifier id, const Expression* k,
                                duration_type unit) const {
    // For a clock variable the date is the present time itself, and k is not even evaluated.
    if (is_time_variable(id.str(), true))
        return FloatValue(unit == RELATIVE ? get_global_rnow() : get_global_now());
    auto it = name_index.find(id);
    if (it == name_index.end()) {
        CORVALA_ERROR("Date of variable %s is undefined", id.str().c_str());
        return Value();
    }
    return get_date_var(vars[it->second], k, unit);
}

Value Environment::get_date_var(const std::string& name, const Expression* k,
                                duration_type unit) const {
    return get_date_var(unique_id(name), k, unit);
}

// Two units are at work: the duration's own unit selects the clock used for the search, and the
// unit parameter selects which date is returned. A delay of 2 beats can thus be answered with a
// physical date.
Value Environment::get_date_var(const var_management& vm, const CorvDuration* d,
                                duration_type unit) const {
    double x = d ? d->eval() : 0.0;
    duration_type clock_unit = d ? d->unit : RELATIVE;
    long i = find_at_delay(vm, x, clock_unit);
    // A place never written has no date: it is not an answer.
    if (i >= 0) {
        double date = date_of(vm, vm.slot_of(i), unit);
        if (date >= 0) return FloatValue(date);
    }
    if (clock_unit == RELATIVE)
        CORVALA_ERROR("Dates of variable [%f]:%s is not initialized", x, vm.name().c_str());
    else
        CORVALA_ERROR("Variable [%fs]:%s is not initialized", x, vm.name().c_str());
    return Value();
}

Value Environment::get_date_var(size_t index, const CorvDuration* d, duration_type unit) const {
    return get_date_var(vars[index], d, unit);
}

Value Environment::get_date_var(UniqueIdentifier id, const CorvDuration* d, duration_type unit) {
    const std::string& name = id.str();
    // The date a clock variable had some delay ago is what the clock showed then, so the past
    // value of RNOW_VAR or NOW_VAR is read in place of a stored date.
    if (is_time_variable(name, false))
        return get_var(unique_id(unit == RELATIVE ? RNOW_VAR : NOW_VAR), d);
    auto it = name_index.find(id);
    if (it == name_index.end()) {
        CORVALA_ERROR("Date of variable %s undefined", name.c_str());
        return Value();
    }
    return get_date_var(vars[it->second], d, unit);
}

Value Environment::get_date_var(const std::string& name, const CorvDuration* d,
                                duration_type unit) {
    return get_date_var(unique_id(name), d, unit);
}

// ---------------------------------------------------------------------------------------
// Observers
// ---------------------------------------------------------------------------------------

var_management* Environment::attach(var_management* vm, CorvTimer* exe) {
    // Attaching by name comes here with null when the name is unknown, so that case is reported
    // too.
    if (!vm) {
        CORVALA_ERROR("internal error: cannot attach variable in some environment");
        CORVALA_INTERNAL_ERROR();
        return nullptr;
    }
    vm->attach(exe);
    return vm;
}

var_management* Environment::attach(const std::string& name, CorvTimer* exe) {
    return attach(get_vm(name), exe);
}

void Environment::detach(var_management* vm, CorvTimer* exe) {
    // Unlike attach, a null record is ignored without a report.
    if (vm) vm->detach(exe);
}

// ---------------------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------------------

double Environment::get_global_rnow() const {
    ScoreEnvironment* genv = global_environment();
    // The system variable has priority; the environment's rnow member serves only when the slot is
    // missing or not numeric. The two functions below work the same way with their own members.
    return system_number(genv, ScoreEnvironment::SV_RNOW, genv ? genv->rnow : 0.0);
}

double Environment::get_global_rnow_no_sil() const {
    ScoreEnvironment* genv = global_environment();
    return system_number(genv, ScoreEnvironment::SV_RNOW_NS, genv ? genv->rnow_ns : 0.0);
}

double Environment::get_global_rcnow() const {
    ScoreEnvironment* genv = global_environment();
    return system_number(genv, ScoreEnvironment::SV_RCNOW, genv ? genv->rcnow : 0.0);
}

long Environment::get_global_index_event() const {
    ScoreEnvironment* genv = global_environment();
    return genv ? genv->current_event_index : NO_EVENT_YET;
}

double Environment::get_global_rt_tempo() const {
    // The fallbacks of these readers are usable values: a tempo of 60 is one beat per second, and
    // the coefficient of 1 below is neutral as a factor.
    return system_number(global_environment(), ScoreEnvironment::SV_RT_TEMPO, 60.0);
}

double Environment::get_global_tempo_coef() const {
    return system_number(global_environment(), ScoreEnvironment::SV_TEMPO_COEF, 1.0);
}

double Environment::get_global_score_tempo() const {
    return system_number(global_environment(), ScoreEnvironment::SV_SCORE_TEMPO, 60.0);
}

double Environment::get_global_energy() const {
    return system_number(global_environment(), ScoreEnvironment::SV_ENERGY, 0.0);
}

bool Environment::get_global_jump_updated() const {
    return system_truth(global_environment(), ScoreEnvironment::SV_JUMP_UPDATED);
}

double Environment::get_global_pitch() const {
    return system_number(global_environment(), ScoreEnvironment::SV_PITCH, 0.0);
}

double Environment::get_global_dur() const {
    return system_number(global_environment(), ScoreEnvironment::SV_DURATION, 0.0);
}

bool Environment::get_first_event_detected() const {
    return system_truth(global_environment(), ScoreEnvironment::SV_FIRST_DETECTED_EVENT);
}

double Environment::get_global_transposition() const {
    return system_number(global_environment(), ScoreEnvironment::SV_GLOBAL_TRANSPOSITION, 0.0);
}

double Environment::get_local_transposition() const {
    return system_number(global_environment(), ScoreEnvironment::SV_LOCAL_TRANSPOSITION, 0.0);
}

// The variable holds a String: read as a number it would answer 0 for every label.
std::string Environment::get_global_last_event_label() const {
    ScoreEnvironment* genv = global_environment();
    const long index = genv ? genv->system_slot(ScoreEnvironment::SV_LAST_EVENT_LABEL) : -1;
    if (index < 0) return std::string();
    const Value& v = genv->frame().get_vm(static_cast<size_t>(index)).current();
    // Strings and symbols give their bare text. An undefined label becomes an empty string, tested
    // before get_string so that no textual form of an undefined value is returned.
    if (const StringValue* t = v.forget().as<StringValue>()) return t->text();
    if (const SymbValue* t = v.forget().as<SymbValue>()) return t->text();
    return v.forget().is<UndefValue>() ? std::string() : v->get_string();
}

double Environment::get_global_approx_ratio() const {
    return system_number(global_environment(), ScoreEnvironment::SV_APPROX_RATIO, 0.1);
}

long Environment::get_global_lnow() const {
    ScoreEnvironment* genv = global_environment();
    return genv ? genv->instant_count() : 0;
}

std::ostream& Environment::show(std::ostream& os) const {
    for (const var_management& vm : vars)
        vm.show(os);
    return os << '\n';
}

// Null is accepted here and in env_from below, so callers may pass a frame they have not checked.
corvala_core* corvala_from(const Environment* env) {
    return env ? env->core : nullptr;
}

ScoreEnvironment* env_from(const Environment* env) {
    return env ? env->global_environment() : nullptr;
}

bool Environment::check_no_more_propagation() const {
    return check_no_more_propagation(std::cerr);
}
