// One variable of the score language as the run time holds it: a ring of its latest
// values, each dated in seconds and in beats, the event index of its last assignment,
// the initial value a reset restores, and the observers to wake when it changes.
#pragma once

#include "Exp/Environment/ObserverOrder.h"
#include "Exp/Values/UniqueIdentifier.h"
#include "Exp/Values/Values.h"

#include <memory>
#include <ostream>
#include <set>
#include <vector>

class Environment;
class TemporalScope;
class t_tempo_var;
class corvala_core;
class CorvTimer;

// The attributes of a tempo variable.
enum TempoVarParameter : int {
    TVP_TEMPO = 0,
    TVP_FREQ = 1,
    TVP_POSITION = 2,
    TVP_RNOW = 3,
    TVP_RCNOW = 4,
};
// "tempo", "freq", "position", "rnow", "rcnow"; null out of range.
const char* paramname(int p);

// The event index of a variable never set.
constexpr long NEVER_SET_EVENT = -3333;
// The current event index while a score loads and before the first event.
constexpr long LOADING_EVENT = -4444;
constexpr long NO_EVENT_YET = -5555;

class var_management {
public:
    // A capacity of at least 1 is the caller's duty (a smaller one is taken as 1).
    var_management(Environment* env, size_t index, UniqueIdentifier id, size_t capacity,
                   const TaggedValue& initial, bool persistent);
    // The copy keeps the waiting instances (each then also waits on the copy) but observes
    // no temporal scope.
    var_management(const var_management& other);
    var_management& operator=(const var_management&) = delete;
    ~var_management();

    size_t capacity() const { return values.size(); }
    bool never_set() const { return last_event == NEVER_SET_EVENT; }

    // Records an assignment dated `date` seconds and `rdate` beats; observers are not
    // woken here.
    void h_insert(const TaggedValue& v, double date, double rdate);
    // The same with the event index of the assignment already known.
    void h_insert(const TaggedValue& v, double date, double rdate, long event);
    // The same for a Float, written straight into its place: every logical instant
    // records its dates this way, without a copy of a value cell or a dispatch on its kind.
    void h_insert_float(double x, double date, double rdate, long event) {
        insert_in_place<FloatValue>(x, date, rdate, event);
    }
    // The same for an Int: a loop's counter written over itself changes only its payload.
    void h_insert_int(long x, double date, double rdate, long event) {
        insert_in_place<IntValue>(x, date, rdate, event);
    }
    // Grows the ring to n places, the new ones holding v.
    void increase(size_t n, const TaggedValue& v);
    // Back to the start of a performance (a persistent variable is left alone).
    void reset(bool drop_initial);

    // The k-th past value (0 the newest); out of the ring: a report and Undef.
    const Value& last(long k) const;
    // The newest value, whether or not the variable was ever set.
    const Value& current() const { return values[slot_of(0)]; }
    // The slot of the k-th past value; k must lie in the ring. Every read of a variable
    // asks for one: the ring's usual places need no division.
    size_t slot_of(long k) const {
        const long n = static_cast<long>(values.size());
        if (k >= 0 && k < n && head >= 0 && head < n) {
            const long i = head - k - 1;
            return static_cast<size_t>(i < 0 ? i + n : i);
        }
        return slot_of_far(k);
    }

    // Both sides are kept: the instance knows the variables it waits on, so that whichever
    // goes first leaves the other without a dangling pointer.
    void attach(CorvTimer* exe);
    bool detach(CorvTimer* exe);
    // A scope enters the list once (it keeps which variables it watches) and is told its
    // place, and again whenever a removal moves it: every scope of the default strategy
    // watches $TEMPO_COEF, so entering and leaving must not depend on how many do.
    size_t attach(TemporalScope* scope);
    // `at` is the place the scope was last told; a wrong one costs a search.
    bool detach(TemporalScope* scope, size_t at);
    bool observed_by(const TemporalScope* scope) const;

    // Wakes the running instances, then the temporal scopes, that observe the variable.
    void propagate();
    bool observed() const { return !timers.empty() || !scopes.empty(); }
    void propagate_observers();
    void propagate_ts_observers();

    Value get_param(int p) const;
    void set_vm_param(int p, const TaggedValue& v);

    const std::string& name() const { return id.str(); }
    std::ostream& show(std::ostream& os) const;

    int head;
    std::vector<Value> values;
    std::vector<double> dates;
    std::vector<double> rdates;
    long last_event;
    Value initial_value;
    std::set<CorvTimer*, cllbck_compare> timers;
    // In no order: a propagation wakes them in the order of their addresses.
    std::vector<TemporalScope*> scopes;
    UniqueIdentifier id;
    size_t index;
    Environment* env;
    std::unique_ptr<t_tempo_var> tempo_var;
    bool persistent;

private:
    // The copies of `scopes` the propagations under way walk: a scope that leaves meanwhile
    // is blanked in them, so that none reaches a scope gone.
    struct Walk {
        std::vector<TemporalScope*>* copy;
        Walk* outer;
    };
    Walk* walks_ = nullptr;

    template <class Scalar>
    void insert_in_place(typename Scalar::value_type x, double date, double rdate, long event) {
        const size_t at = static_cast<size_t>(head);
        TaggedValue& held = values[at].forget();
        if (held.auto_tag() == Scalar::TAG)
            static_cast<Scalar&>(held).val = x;
        else
            store_scalar(at, x);
        close_insert(at, date, rdate, event);
    }
    // What every insert does once its value is in place `at` (the head).
    void close_insert(size_t at, double date, double rdate, long event) {
        dates[at] = date;
        rdates[at] = rdate;
        last_event = event;
        if (event == LOADING_EVENT) initial_value = values[at];
        if (++head >= static_cast<int>(values.size())) head = 0;
        if (tempo_var) tempo_osc(date);
    }
    long current_event_index() const;
    void tempo_osc(double date);
    void store_scalar(size_t at, double x);
    void store_scalar(size_t at, long x);
    size_t slot_of_far(long k) const;
};

std::ostream& operator<<(std::ostream& os, const var_management* vm);
corvala_core* corvala_from(const var_management* vm);
