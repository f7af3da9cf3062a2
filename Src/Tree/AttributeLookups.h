// The questions asked of an attribute list. Each lookup accepts a null list, visits the
// list in order, skips null elements, and answers from the first attribute whose query
// says something, else a fixed default.
#pragma once

#include "Tree/Attributes.h"

#include <string>

using AttrList = const AttributeList*;

// ---- presence: true when some attribute says so ----
bool get_hook(AttrList l);
bool get_nosync(AttrList l);
bool get_pizz(AttrList l);
bool get_staccato(AttrList l);
bool get_fermata(AttrList l);
bool get_noRec(AttrList l);
bool get_recIfAlive(AttrList l);
bool get_immediate(AttrList l);
bool get_exclusive(AttrList l);
bool get_persistent(AttrList l);
bool get_mute(AttrList l);
bool get_solo(AttrList l);
bool get_static_scope(AttrList l);
bool get_override(AttrList l);
bool get_osc_handling_int64(AttrList l);
bool get_osc_handling_double(AttrList l);

// ---- synchronisation kinds: each looks for its own kind ----
bool get_tight(AttrList l);
bool get_loose(AttrList l);
bool get_corv(AttrList l);
bool get_post(AttrList l);

// ---- values: the first non-null answer, else null ----
Expression* get_tempo(AttrList l);
CorvDuration* get_latency(AttrList l);
Expression* get_tempo_min(AttrList l);
Expression* get_tempo_max(AttrList l);
Expression* get_sync_expr(AttrList l);
Expression* get_cond(AttrList l);
Action* get_action(AttrList l);
Action* get_action_at_kill(AttrList l);
CorvDuration* get_grain(AttrList l);
const std::string* get_label(AttrList l);
Expression* get_jump(AttrList l);
Expression* get_osc_handling_tab(AttrList l);
const ExpressionList* get_tight_l(AttrList l);
const ExpressionList* get_loose_l(AttrList l);
const ExpressionList* get_corv_l(AttrList l);
const ExpressionList* get_post_l(AttrList l);
const ExpressionList* get_events_tempo(AttrList l);
const ExpressionList* get_events_list_target(AttrList l);
CorvDuration* get_duration_target(AttrList l);
Expression* get_logic_target(AttrList l);
Expression* get_expr_static_target(AttrList l);
Expression* get_phase_target(AttrList l);
Expression* get_period_target(AttrList l);
Expression* get_temporal_scope(AttrList l);
Expression* get_position(AttrList l);
// "@refractory" belongs to temporal patterns: no attribute answers it.
CorvDuration* get_refractory(AttrList l);

// ---- codes ----
int get_locality(AttrList l);      // 0 local, 1 global; 2 when neither is written
int get_prog(AttrList l);          // 1 conservative, 2 without silences, 3 progressive; 1
int get_catch_up_type(AttrList l); // 1 linear catch-up; 20 when not written

// ---- special ----
// The "@coef" expression, else one shared Float 0.0 (the same object on every call).
const Expression* get_beta(AttrList l);
// The first non-empty "symb", else the fallback.
std::string get_bsym(AttrList l, std::string fallback);
// Some label of the list is exactly "nosync".
bool get_nosync_label(AttrList l);
// The first attribute standing for an anchor, from the start or after `from`; the end of
// the list when there is none (no attribute stands for one).
AttributeList::const_iterator get_anchor(const AttributeList& l);
AttributeList::const_iterator get_anchor(const AttributeList& l,
                                         AttributeList::const_iterator from);
// Every attribute adds its optional entries to m in turn; answers the final map (m itself
// for a null list).
OptionalAttributes* fill_dico_attr(AttrList l, OptionalAttributes* m);
