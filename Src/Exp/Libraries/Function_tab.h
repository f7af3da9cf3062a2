// The collections library on tabs, strings and regular expressions. Its functions live
// in one file per topic:
//   Function_tab.cpp          element-wise operators, indexing, the installer
//   Function_tab_search.cpp   "@concat", "@push_front", "@resize", searches, "@remove"
//   Function_tab_list.cpp     construction, access, slicing, in-place edits
//   Function_tab_higher.cpp   functions applied over tabs, sorting
//   Function_tab_reorder.cpp  reordering, repetition, random selection, "@normalize"
//   Function_tab_shape.cpp    nesting depth, shape, flattening, reshaping, replacement
//   Function_tab_string.cpp   reversal, prefixes and runs, character classes, "@explode"
//   Function_tab_regex.cpp    regular expressions
// Results are new values unless a function is said to work in place; those change the
// shared payload (every holder sees it) and answer their first argument.
#pragma once

#include "Exp/Expressions/Operators.h"
#include "Exp/Functions/Function.h"
#include "Exp/Libraries/BuiltinDeclarations.h"
#include "Exp/Values/Values.h"

#include <string>

// ---- Function_tab_search.cpp ----

CORVALA_APPLY_FUNCTION_OF(TabHelper2, Value (*)(const data_tab_t&, const data_tab_t&));

CORVALA_APPLY_FUNCTION_OF(TabHelper3, Value (*)(const tab_t&, const TaggedValue&));

class Occurence : public PredefinedFunction {
public:
    using tab_fn_t = Value (*)(const data_tab_t&, const TaggedValue&);
    using map_fn_t = Value (*)(const map_t&, const TaggedValue&);
    using str_fn_t = Value (*)(const std::string&, const TaggedValue&);
    Occurence(ScoreEnvironment* env, const std::string& name, tab_fn_t tab_fn, map_fn_t map_fn,
              str_fn_t str_fn);
    Value apply(_param_t& args) const override;
    tab_fn_t tab_fn;
    map_fn_t map_fn;
    str_fn_t str_fn;
};

Value concat_map(const data_tab_t& a, const data_tab_t& b);
Value push_front(const tab_t& t, const TaggedValue& v);
Value resize(const tab_t& t, const TaggedValue& n);
Value tab_member(const data_tab_t& t, const TaggedValue& v);
Value tab_occurs(const data_tab_t& t, const TaggedValue& v);
Value tab_count(const data_tab_t& t, const TaggedValue& v);
Value tab_find_index(const data_tab_t& t, const TaggedValue& f);
Value map_member(const map_t& m, const TaggedValue& v);
Value map_occurs(const map_t& m, const TaggedValue& v);
Value map_count(const map_t& m, const TaggedValue& v);
Value map_find_index(const map_t& m, const TaggedValue& f);
Value str_member(const std::string& s, const TaggedValue& v);
Value str_occurs(const std::string& s, const TaggedValue& v);
Value str_count(const std::string& s, const TaggedValue& v);
Value str_find_index(const std::string& s, const TaggedValue& f);

CORVALA_APPLY_FUNCTION(MapAndTabRemove);

// ---- Function_tab_list.cpp ----

CORVALA_APPLY_FUNCTION(Iota);
CORVALA_APPLY_FUNCTION(Car);
CORVALA_APPLY_FUNCTION(Cdr);
CORVALA_APPLY_FUNCTION(Last);
CORVALA_APPLY_FUNCTION(Cons);
CORVALA_APPLY_FUNCTION(Drop);
CORVALA_APPLY_FUNCTION(Take);
CORVALA_APPLY_FUNCTION(Slice);
CORVALA_APPLY_FUNCTION(TabMedian);
CORVALA_APPLY_FUNCTION(PushBack);
CORVALA_APPLY_FUNCTION(MapAndTabInsert);
CORVALA_APPLY_FUNCTION(TabRemoveDuplicate);

// ---- Function_tab_higher.cpp ----

CORVALA_APPLY_FUNCTION(MapOnTab);
CORVALA_APPLY_FUNCTION(ScanOnTab);
CORVALA_APPLY_FUNCTION(ReduceOnTab);
CORVALA_APPLY_FUNCTION(SuccOnTab);
CORVALA_APPLY_FUNCTION(TabSort);

// ---- Function_tab_reorder.cpp ----

CORVALA_APPLY_FUNCTION(Scramble);
CORVALA_APPLY_FUNCTION(TabNormalize);
CORVALA_APPLY_FUNCTION(Stutter);
CORVALA_APPLY_FUNCTION(Rotate);
CORVALA_APPLY_FUNCTION(Sputter);
CORVALA_APPLY_FUNCTION(Lace);
CORVALA_APPLY_FUNCTION(Permute);

// ---- Function_tab_shape.cpp ----

CORVALA_APPLY_FUNCTION(TabNimDim);
CORVALA_APPLY_FUNCTION(TabRank);
CORVALA_APPLY_FUNCTION(TabFlatten);
CORVALA_APPLY_FUNCTION(TabReshape);
CORVALA_APPLY_FUNCTION(TabReplaceSeq);

// ---- Function_tab_string.cpp ----

CORVALA_APPLY_FUNCTION(TabStringReverse);
CORVALA_APPLY_FUNCTION(TabStringSubSeq);
CORVALA_APPLY_FUNCTION(StringExplode);

class TabStringPrefix : public PredefinedFunction {
public:
    TabStringPrefix(ScoreEnvironment* env, const std::string& name, bool prefix);
    Value apply(_param_t& args) const override;
    bool prefix;
};

CORVALA_APPLY_FUNCTION_OF(IsCharX, int (*)(int));

// ---- Function_tab_regex.cpp ----

CORVALA_APPLY_FUNCTION(RX_regex);

class RX_match : public PredefinedFunction {
public:
    // The routines see the compiled expression through an opaque handle (the regex
    // library's types stay inside Function_tab_regex.cpp).
    struct compiled;
    using routine_t = Value (*)(const compiled&, const std::string&);
    RX_match(ScoreEnvironment* env, const char* name, routine_t routine);
    Value apply(_param_t& args) const override;
    static Value match(const compiled& rx, const std::string& text);
    static Value search(const compiled& rx, const std::string& text);
    static Value findall(const compiled& rx, const std::string& text);
    routine_t routine;
};

#undef CORVALA_TAB_FUNCTION
