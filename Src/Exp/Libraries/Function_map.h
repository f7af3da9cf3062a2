// The collections library on maps: the element-wise operators between maps and scalars,
// the map functions (Function_map.cpp) and the functions that read the current score as
// tabs and maps (Function_map_score.cpp). Results are fresh maps and tabs; only
// "@add_pair" (and the map side of "@insert" and "@remove") change the map they are
// given, in place, so that every holder of that map sees the change.
#pragma once

#include "Exp/Expressions/Operators.h"
#include "Exp/Functions/Function.h"
#include "Exp/Libraries/BuiltinDeclarations.h"
#include "Exp/Values/Values.h"

class corvala_core;

// The map side of "@insert" and "@remove", and "@add_pair": `x` itself, its map changed
// in place; Undef after a report when `x` is not a map.
Value add_in_map(const TaggedValue& x, const TaggedValue& key, const TaggedValue& value);
Value remove_in_map(const TaggedValue& x, const TaggedValue& key);

// ---- shapes of map functions ----

CORVALA_APPLY_FUNCTION_OF(PredefinedFct_Map__Bool, bool (*)(const map_t&));

inline long map_arg_int(const TaggedValue& v) {
    return v.get_int();
}
inline const TaggedValue& map_arg_value(const TaggedValue& v) {
    return v;
}
bool map_arg_is_numeric(const TaggedValue& v);
bool map_arg_is_funct(const TaggedValue& v);

// A map and a second argument that `admit` accepts, read by `get`.
template <class ARG, ARG (*get)(const TaggedValue&), bool (*admit)(const TaggedValue&)>
class MapHelper : public PredefinedFunction {
public:
    using fn_t = Value (*)(const ScoreEnvironment*, const map_ptr_t&, ARG);
    MapHelper(ScoreEnvironment* env, const std::string& name, fn_t fn);
    Value apply(_param_t& args) const override;
    fn_t fn;
};
using MapHelperInt = MapHelper<long, map_arg_int, map_arg_is_numeric>;
using MapHelperValue = MapHelper<const TaggedValue&, map_arg_value, map_arg_is_funct>;
extern template class MapHelper<long, map_arg_int, map_arg_is_numeric>;
extern template class MapHelper<const TaggedValue&, map_arg_value, map_arg_is_funct>;

CORVALA_APPLY_FUNCTION_OF(MapHelper2, Value (*)(const map_t&, const map_t&));

CORVALA_APPLY_FUNCTION_OF(PolyMapFct, Value (*)(const map_t&));

CORVALA_APPLY_FUNCTION(add_MapValue);

CORVALA_APPLY_FUNCTION(odei_map_function);

bool is_integer_indexed(const map_t& m);
bool is_list(const map_t& m);
bool is_vector(const map_t& m);
Value shift_map(const ScoreEnvironment* env, const map_ptr_t& m, long n);
Value generalized_shift_map(const ScoreEnvironment* env, const map_ptr_t& m, const TaggedValue& f);
Value select_map(const ScoreEnvironment* env, const map_ptr_t& m, const TaggedValue& p);
Value map_map(const ScoreEnvironment* env, const map_ptr_t& m, const TaggedValue& f);
Value merge_map(const map_t& a, const map_t& b);
Value concat_map(const map_t& a, const map_t& b);
Value compose_map(const map_t& a, const map_t& b);
Value map_domain(const map_t& m);
Value map_range(const map_t& m);
Value listify(const map_t& m);
Value map_reverse(const map_t& m);

// ---- the current score as tabs and maps (Function_map_score.cpp) ----
// They read the score that the core is parsing, else the loaded one; with no score at
// all they answer an empty tab or map.

CORVALA_APPLY_FUNCTION_OF(MakeEventTab, Value (*)(const corvala_core*, double from, double to));

CORVALA_APPLY_FUNCTION_OF(MakeEventMap, Value (*)(const corvala_core*, double from, double to));

CORVALA_APPLY_FUNCTION(BpmTab);

CORVALA_APPLY_FUNCTION(OptAttribute);

Value make_pitch_tab(const corvala_core* core, double from, double to);
Value make_dur_tab(const corvala_core* core, double from, double to);
Value make_bpm_tab(const corvala_core* core, double from, double to);
Value make_score_map(const corvala_core* core, double from, double to);
Value make_duration_map(const corvala_core* core, double from, double to);
Value make_bpm_map(const corvala_core* core, double from, double to);
Value make_label_pos(const corvala_core* core, double from, double to);
Value make_label_bpm(const corvala_core* core, double from, double to);
Value make_label_duration(const corvala_core* core, double from, double to);
Value make_label_pitches(const corvala_core* core, double from, double to);
