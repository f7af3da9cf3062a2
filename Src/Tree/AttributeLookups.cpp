/*
 * Answers questions about an attribute list by putting one virtual query to its elements in turn.
 * Most lookups are one-line instances of two small templates, stamped out by macros that pair the
 * lookup's name with the query's. The value that stands for "no answer" must be the one the base
 * class Attribute returns for that query, or an unrelated attribute would end the search. Nothing
 * here changes the list or takes ownership of what it answers.
 */
#include "Tree/AttributeLookups.h"

#include "Exp/Values/Values.h"

#include <iterator>

namespace {

// The first answer of `query` that differs from `none`.
template <class R, class Q>
R first_answer(AttrList l, Q query, R none) {
    if (!l) return none;
    for (const Attribute* a : *l) {
        if (!a) continue;
        R r = query(*a);
        // Stops at the first real answer, so on a keyword written twice the earlier one wins.
        if (r != none) return r;
    }
    return none;
}

template <class Q>
bool any(AttrList l, Q query) {
    return first_answer<bool>(l, query, false);
}

} // namespace

// The query is called as a member of the attribute, so a query with the same name as its lookup,
// such as get_override, does not call the lookup again.
#define CORVALA_PRESENCE(lookup, query)                                                            \
    bool lookup(AttrList l) {                                                                      \
        return any(l, [](const Attribute& a) { return a.query(); });                               \
    }
CORVALA_PRESENCE(get_hook, hook)
CORVALA_PRESENCE(get_nosync, nosync)
CORVALA_PRESENCE(get_pizz, pizz)
CORVALA_PRESENCE(get_staccato, Staccato)
CORVALA_PRESENCE(get_fermata, fermata)
CORVALA_PRESENCE(get_noRec, noRec)
CORVALA_PRESENCE(get_recIfAlive, recIfAlive)
CORVALA_PRESENCE(get_immediate, immediate)
CORVALA_PRESENCE(get_exclusive, exclusive)
CORVALA_PRESENCE(get_persistent, persistent)
CORVALA_PRESENCE(get_mute, mute)
CORVALA_PRESENCE(get_solo, solo)
CORVALA_PRESENCE(get_static_scope, static_scope)
CORVALA_PRESENCE(get_override, get_override)
CORVALA_PRESENCE(get_osc_handling_int64, osc_handling_int64)
CORVALA_PRESENCE(get_osc_handling_double, osc_handling_double)
#undef CORVALA_PRESENCE

bool get_tight(AttrList l) {
    // Each kind is searched for on its own: a list holding "@loose" then "@tight" answers true to
    // both get_loose and get_tight. Attributes of other sorts answer 4 and match none of the four.
    return any(l, [](const Attribute& a) { return a.sync() == 0; });
}
bool get_loose(AttrList l) {
    return any(l, [](const Attribute& a) { return a.sync() == 1; });
}
bool get_corv(AttrList l) {
    return any(l, [](const Attribute& a) { return a.sync() == 2; });
}
bool get_post(AttrList l) {
    return any(l, [](const Attribute& a) { return a.sync() == 3; });
}

// A keyword whose attribute holds null counts as not written, and the search goes on to the next
// element.
#define CORVALA_VALUE(Type, lookup, query)                                                         \
    Type lookup(AttrList l) {                                                                      \
        return first_answer<Type>(                                                                 \
            l, [](const Attribute& a) -> Type { return a.query(); }, nullptr);                     \
    }
CORVALA_VALUE(Expression*, get_tempo, tempo)
CORVALA_VALUE(CorvDuration*, get_latency, latency)
CORVALA_VALUE(Expression*, get_tempo_min, get_tempo_min)
CORVALA_VALUE(Expression*, get_tempo_max, get_tempo_max)
CORVALA_VALUE(Expression*, get_sync_expr, get_sync_expr)
CORVALA_VALUE(Expression*, get_cond, cond)
CORVALA_VALUE(Action*, get_action, action)
CORVALA_VALUE(Action*, get_action_at_kill, at_kill)
CORVALA_VALUE(CorvDuration*, get_grain, grain)
CORVALA_VALUE(const std::string*, get_label, get_label)
CORVALA_VALUE(Expression*, get_jump, jump)
CORVALA_VALUE(Expression*, get_osc_handling_tab, osc_handling_tab)
CORVALA_VALUE(const ExpressionList*, get_tight_l, tight_l)
CORVALA_VALUE(const ExpressionList*, get_loose_l, loose_l)
CORVALA_VALUE(const ExpressionList*, get_corv_l, corv_l)
CORVALA_VALUE(const ExpressionList*, get_post_l, post_l)
CORVALA_VALUE(const ExpressionList*, get_events_tempo, events_list_tempo)
CORVALA_VALUE(const ExpressionList*, get_events_list_target, events_list_target)
CORVALA_VALUE(CorvDuration*, get_duration_target, duration_target)
CORVALA_VALUE(Expression*, get_logic_target, logic_target)
CORVALA_VALUE(Expression*, get_expr_static_target, expr_static_target)
CORVALA_VALUE(Expression*, get_phase_target, phase_target)
CORVALA_VALUE(Expression*, get_period_target, period_target)
CORVALA_VALUE(Expression*, get_temporal_scope, get_temporal_scope)
CORVALA_VALUE(Expression*, get_position, get_position)
CORVALA_VALUE(CorvDuration*, get_refractory, refractory)
#undef CORVALA_VALUE

int get_locality(AttrList l) {
    // The "no answer" value is 2, not 0, because 0 is a real answer: on "@mute @local @global" the
    // queries give 2 then 0, and 0 is returned.
    return first_answer<int>(
        l, [](const Attribute& a) { return a.local(); }, 2);
}
int get_prog(AttrList l) {
    int k = first_answer<int>(
        l, [](const Attribute& a) { return a.kind_prog(); }, 0);
    // The default is put in after the search. Were 1 passed as the "no answer" value, the 0 of the
    // first unrelated attribute would differ from it and be returned.
    return k != 0 ? k : 1;
}
int get_catch_up_type(AttrList l) {
    int k = first_answer<int>(
        l, [](const Attribute& a) { return a.kind_catch_up(); }, 0);
    // Same two steps as get_prog: 0 means silence during the search, and 20 replaces it
    // afterwards.
    return k != 0 ? k : 20;
}

const Expression* get_beta(AttrList l) {
    // Never changed once made; its first use makes it, safely on any thread.
    static const FloatValue zero(0.0);
    const Expression* e = first_answer<Expression*>(
        l, [](const Attribute& a) { return a.beta(); }, nullptr);
    return e ? e : &zero;
}

std::string get_bsym(AttrList l, std::string fallback) {
    if (l)
        for (const Attribute* a : *l)
            if (a) {
                // The base answers an empty string, so emptiness is what tells silence here.
                // Comparing with the fallback instead would return the empty answer of an
                // unrelated attribute whenever the fallback is not empty.
                std::string s = a->bsym();
                if (!s.empty()) return s;
            }
    return fallback;
}

bool get_nosync_label(AttrList l) {
    return any(l, [](const Attribute& a) {
        // Null for attributes that carry no label. The "@nosync" flag is one of them, so it
        // answers get_nosync and not this lookup.
        const std::string* s = a.get_label();
        return s && *s == "nosync";
    });
}

AttributeList::const_iterator get_anchor(const AttributeList& l) {
    for (auto it = l.begin(); it != l.end(); ++it)
        if (*it && (*it)->get_anchor()) return it;
    return l.end();
}

AttributeList::const_iterator get_anchor(const AttributeList& l,
                                         AttributeList::const_iterator from) {
    // Stepping past the end is undefined, so the end is handed back as it is. A caller can thus
    // pass each result in again until it gets the end.
    if (from == l.end()) return from;
    for (auto it = std::next(from); it != l.end(); ++it)
        if (*it && (*it)->get_anchor()) return it;
    return l.end();
}

OptionalAttributes* fill_dico_attr(AttrList l, OptionalAttributes* m) {
    if (l)
        for (const Attribute* a : *l)
            if (a) m = a->fill_dico_attr(m);
    // The map may have been made on the way, so the answer must replace the caller's pointer. With
    // m null, entries {a} then {a, b} give a new map where a keeps its first value.
    return m;
}
