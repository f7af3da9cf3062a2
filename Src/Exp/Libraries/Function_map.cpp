// The collections library on maps: element-wise operators and the map functions.
//
// Each value is combined by its own kind's operator and keeps its key, Undef included
// after a failed combination. Results are built by inserting into a fresh map while the
// argument is walked in key order, so "the later pair wins" is a plain assignment and
// "the first wins" an insertion that leaves an existing key alone.
#include "Exp/Libraries/Function_map.h"
#include "Exp/Functions/LibraryInstallers.h"
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Values/ValueOperators.h"

#include "Exp/Environment/ScoreEnvironment.h"

#include <mutex>

// Builds new maps from old ones, and provides the two operations that change a map in place. The
// library objects check the kinds of their arguments, then call a plain function on the map's
// entries. Operations that run a user's function first take a copy of the pairs through
// map_snapshot, while the others read the map directly. Inserting with a hint at the end suits
// walks that produce keys in ascending order; where keys are recomputed, plain assignment is used
// and the later pair wins.
template <>
Value MapValue::execute(e_monop op) const {
    auto out = std::make_shared<map_t>();
    for (const auto& [k, v] : entries_of(val))
        out->emplace_hint(out->end(), k, v->execute(op));
    return MapValue(std::move(out));
}

// Two maps keep the keys they share; any other right operand is combined whole with each
// value.
template <>
Value MapValue::execute(e_binop op, const TaggedValue& right) const {
    auto out = std::make_shared<map_t>();
    if (const MapValue* r = right.as<MapValue>()) {
        const map_t& other = entries_of(r->val);
        for (const auto& [k, v] : entries_of(val)) {
            // With addition, {1: 10, 2: 20} and {2: 5, 3: 7} give {2: 25}: keys found on one side
            // only are left out.
            auto found = other.find(k);
            if (found != other.end())
                out->emplace_hint(out->end(), k, v->execute(op, found->second));
        }
    } else {
        for (const auto& [k, v] : entries_of(val))
            out->emplace_hint(out->end(), k, v->execute(op, right));
    }
    return MapValue(std::move(out));
}

// Serves the case where the map is the right operand. Each value stays on the right, which matters
// for operators that do not commute: 10 - {1: 3} gives {1: 7}.
Value execute_map(const TaggedValue& left, e_binop op, const map_ptr_t& right) {
    auto out = std::make_shared<map_t>();
    for (const auto& [k, v] : entries_of(right))
        out->emplace_hint(out->end(), k, left.execute(op, v));
    return MapValue(std::move(out));
}

// ---- in-place changes ----

Value add_in_map(const TaggedValue& x, const TaggedValue& key, const TaggedValue& value) {
    const MapValue* m = x.as<MapValue>();
    // A map without storage is refused like a value of another kind, since there is nothing to
    // insert into.
    if (!m || !m->val) {
        coll_error_unlocated("Bad argument: @insert(x, ...) expects x to be map, not a '%s'",
                             x.kindname());
        return Value();
    }
    // The value may be the map itself or hold it: copy it before the map changes.
    Value copy(value);
    // The key is copied before the map changes, for the same reason as the value. If the key is
    // already present, the assignment below replaces its value.
    Value k(key);
    (*m->val)[k] = std::move(copy);
    return Value(x);
}

// Changes the map in place. An absent key is no error: the map stays as it was, and x is returned
// in both cases.
Value remove_in_map(const TaggedValue& x, const TaggedValue& key) {
    const MapValue* m = x.as<MapValue>();
    if (!m || !m->val) {
        coll_error_unlocated("Bad argument: @remove(x, ...) expects x to be map, not a '%s'",
                             x.kindname());
        return Value();
    }
    // The pair leaves the map first and is released after: it may hold the last other
    // reference to something the caller still reads.
    auto found = m->val->find(Value(key));
    if (found != m->val->end()) {
        // The node handle owns the pair until this block ends, by which time the map is already
        // whole again.
        auto gone = m->val->extract(found);
    }
    return Value(x);
}

// ---- the shapes ----

PredefinedFct_Map__Bool::PredefinedFct_Map__Bool(ScoreEnvironment* env, const std::string& name,
                                                 fn_t f)
    : PredefinedFunction(env, name, 1, false), fn(f) {}

Value PredefinedFct_Map__Bool::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const MapValue* m = args[0]->as<MapValue>();
    if (!m) {
        coll_error("Bad argument 1 type in function %s (got %s)", name().c_str(),
                   args[0]->kindname());
        return Value();
    }
    return BoolValue(fn(entries_of(m->val)));
}

bool map_arg_is_numeric(const TaggedValue& v) {
    return v.is_numeric();
}
bool map_arg_is_funct(const TaggedValue& v) {
    return is_applicable_value(v);
}

template <class ARG, ARG (*get)(const TaggedValue&), bool (*admit)(const TaggedValue&)>
MapHelper<ARG, get, admit>::MapHelper(ScoreEnvironment* env, const std::string& name, fn_t f)
    : PredefinedFunction(env, name, 2, false), fn(f) {}

// admit must accept the second argument before get reads it. The function then receives the map
// pointer itself, which may be null, and the environment, which it needs to take the lock for a
// snapshot.
template <class ARG, ARG (*get)(const TaggedValue&), bool (*admit)(const TaggedValue&)>
Value MapHelper<ARG, get, admit>::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const MapValue* m = args[0]->as<MapValue>();
    if (!m) {
        coll_error("Bad argument 1 in function %s (got %s): a map is expected", name().c_str(),
                   args[0]->kindname());
        return Value();
    }
    if (!admit(args[1].forget())) {
        coll_error("Bad argument 2 in function %s (got %s)", name().c_str(), args[1]->kindname());
        return Value();
    }
    return fn(env, m->val, get(args[1].forget()));
}

// One variant takes a number, the other an applicable value. The definitions live in this source
// file, so both are instantiated here.
template class MapHelper<long, map_arg_int, map_arg_is_numeric>;
template class MapHelper<const TaggedValue&, map_arg_value, map_arg_is_funct>;

MapHelper2::MapHelper2(ScoreEnvironment* env, const std::string& name, fn_t f)
    : PredefinedFunction(env, name, 2, false), fn(f) {}

// Both arguments are tested together, and one message names both kinds.
Value MapHelper2::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const MapValue* a = args[0]->as<MapValue>();
    const MapValue* b = args[1]->as<MapValue>();
    if (!a || !b) {
        coll_error("%s: Bad argument (got %s and %s): maps are expected", name().c_str(),
                   args[0]->kindname(), args[1]->kindname());
        return Value();
    }
    return fn(entries_of(a->val), entries_of(b->val));
}

PolyMapFct::PolyMapFct(ScoreEnvironment* env, const std::string& name, fn_t f)
    : PredefinedFunction(env, name, 1, false), fn(f) {}

Value PolyMapFct::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const MapValue* m = args[0]->as<MapValue>();
    if (!m) {
        coll_error("Bad argument type in function call %s (expect map, got %s) [baf9a]",
                   name().c_str(), args[0]->kindname());
        return Value();
    }
    return fn(entries_of(m->val));
}

add_MapValue::add_MapValue(ScoreEnvironment* env) : PredefinedFunction(env, "@add_pair", 3) {}

Value add_MapValue::apply(_param_t& args) const {
    if (args.size() != 3) {
        coll_error("Bad arguments number in @add_pair function call %s (%zu provided)  [m1]",
                   name().c_str(), args.size());
        return Value();
    }
    // Held until the return, so the insertion happens under the same lock that map_snapshot takes
    // to copy the pairs.
    EnvHold hold(env);
    return add_in_map(args[0].forget(), args[1].forget(), args[2].forget());
}

odei_map_function::odei_map_function(ScoreEnvironment* env)
    : PredefinedFunction(env, "@odei_map_function", 1) {}

// An inner map without any pair has no first value to key it by: it is skipped.
Value odei_map_function::apply(_param_t& args) const {
    if (args.size() != 1) {
        coll_error(
            "Bad arguments number in @odei_map_function function call %s (%zu provided)  [m2]",
            name().c_str(), args.size());
        return Value();
    }
    const MapValue* m = args[0]->as<MapValue>();
    if (!m) {
        coll_error("Bad argument %s expect a map, not a '%s'", name().c_str(), args[0]->kindname());
        return Value();
    }
    map_t out;
    for (const auto& [k, v] : entries_of(m->val)) {
        const MapValue* inner = v->as<MapValue>();
        if (!inner) break;
        const map_t& e = entries_of(inner->val);
        if (e.empty()) continue;
        // The inner map is filed under the value of its first pair in key order: {1: {1: 5, 2: 6}}
        // gives {5: {1: 5, 2: 6}}. If two inner maps begin with the same value, the one met later
        // stays.
        out[e.begin()->second] = v;
    }
    return new_map(std::move(out));
}

// ---- the operations ----

bool is_integer_indexed(const map_t& m) {
    // True for an empty map. One key of another kind is enough to refuse.
    for (const auto& entry : m)
        if (!entry.first->is<IntValue>()) return false;
    return true;
}

// The keys must be exactly the Ints 1, 2, 3 and so on. Since the walk is in key order, one counter
// is enough: keys 1, 2, 4 fail at 4, where 3 was expected. An empty map is a list, and so also a
// vector.
bool is_list(const map_t& m) {
    long expected = 1;
    for (const auto& entry : m) {
        const IntValue* k = entry.first->as<IntValue>();
        if (!k || k->val != expected) return false;
        ++expected;
    }
    return true;
}

bool is_vector(const map_t& m) {
    if (!is_list(m)) return false;
    for (const auto& entry : m)
        if (!entry.second.is_numeric()) return false;
    return true;
}

namespace {

// The pairs of a map, copied under the environment lock: the functions applied to them
// may change the map itself.
std::vector<std::pair<Value, Value>> map_snapshot(const ScoreEnvironment* env, const map_ptr_t& m) {
    std::vector<std::pair<Value, Value>> out;
    if (!m) return out;
    // The lock is taken only for the copying and released on return, so the functions applied to
    // the pairs run after it.
    EnvHold hold(env);
    out.reserve(m->size());
    for (const auto& [k, v] : *m)
        out.emplace_back(k, v);
    return out;
}

} // namespace

// Keys that are not Ints are dropped: shifting {1: a, 2: b} by 3 gives {4: a, 5: b}. The sum is
// done on unsigned numbers so that it wraps instead of overflowing, and a negative n still works:
// 5 and -2 give 3. A wrapped key may fall before earlier ones, hence the assignment without a
// hint.
Value shift_map(const ScoreEnvironment*, const map_ptr_t& m, long n) {
    map_t out;
    for (const auto& [k, v] : entries_of(m))
        if (const IntValue* i = k->as<IntValue>())
            out[IntValue(static_cast<long>(static_cast<unsigned long>(i->val) +
                                           static_cast<unsigned long>(n)))] = v;
    return new_map(std::move(out));
}

// f computes each new key from the old one. When it sends two keys to the same result, the pair
// that came later in the old order is kept.
Value generalized_shift_map(const ScoreEnvironment* env, const map_ptr_t& m, const TaggedValue& f) {
    map_t out;
    for (const auto& [k, v] : map_snapshot(env, m))
        out[apply1(f, k)] = v;
    return new_map(std::move(out));
}

// The predicate receives the key and the value, and its answer is read as a boolean. Kept pairs
// retain their key and order.
Value select_map(const ScoreEnvironment* env, const map_ptr_t& m, const TaggedValue& p) {
    map_t out;
    for (const auto& [k, v] : map_snapshot(env, m))
        if (apply2(p, k, v)->get_bool()) out.emplace_hint(out.end(), k, v);
    return new_map(std::move(out));
}

// f sees the value only. The keys are unchanged, so the result has as many pairs as the snapshot.
Value map_map(const ScoreEnvironment* env, const map_ptr_t& m, const TaggedValue& f) {
    map_t out;
    for (const auto& [k, v] : map_snapshot(env, m))
        out.emplace_hint(out.end(), k, apply1(f, v));
    return new_map(std::move(out));
}

// On a shared key the first map wins, because emplace leaves an existing pair alone: {1: a, 2: b}
// and {2: c, 3: d} give {1: a, 2: b, 3: d}.
Value merge_map(const map_t& a, const map_t& b) {
    map_t out(a);
    for (const auto& [k, v] : b)
        out.emplace(k, v);
    return new_map(std::move(out));
}

Value concat_map(const map_t& a, const map_t& b) {
    if (!is_vector(a) || !is_vector(b)) {
        coll_error_unlocated("Bad argument concat: vectors are expected");
        return Value();
    }
    map_t out(a);
    // is_vector has established that the keys of a run from 1 to its size, so the size is also its
    // last key. The values of b are renumbered from there: with sizes 2 and 3 they get keys 3, 4
    // and 5.
    long next = static_cast<long>(a.size());
    for (const auto& entry : b)
        out.emplace_hint(out.end(), IntValue(++next), entry.second);
    return new_map(std::move(out));
}

// Joins the maps on their shared keys: the value in a becomes the key and the value in b its
// value. {1: x, 2: y} and {1: 10, 3: 30} give {x: 10}. If a holds the same value twice, the later
// key decides.
Value compose_map(const map_t& a, const map_t& b) {
    map_t out;
    for (const auto& [k, v] : a) {
        auto found = b.find(k);
        if (found != b.end()) out[v] = found->second;
    }
    return new_map(std::move(out));
}

// Keys come out in map order, the order map_range uses for the values, so equal positions in the
// two tabs belong to one pair.
Value map_domain(const map_t& m) {
    data_tab_t out;
    out.reserve(m.size());
    for (const auto& entry : m)
        out.push_back(entry.first);
    return new_tab(std::move(out));
}

Value map_range(const map_t& m) {
    data_tab_t out;
    out.reserve(m.size());
    for (const auto& entry : m)
        out.push_back(entry.second);
    return new_tab(std::move(out));
}

// Keeps the order of the values and replaces the keys by 1, 2, 3 and so on, so that the result
// passes is_list. Keys 3, 7, 9 become 1, 2, 3.
Value listify(const map_t& m) {
    map_t out;
    long i = 0;
    for (const auto& entry : m)
        out.emplace_hint(out.end(), IntValue(++i), entry.second);
    return new_map(std::move(out));
}

// Key i moves to size + 1 - i: in a list of three, 1 and 3 change places and 2 stays. Keys that
// are not Ints are dropped but still count in the size. The unsigned arithmetic lets extreme keys
// wrap instead of overflowing.
Value map_reverse(const map_t& m) {
    const unsigned long s = m.size();
    map_t out;
    for (const auto& [k, v] : m)
        if (const IntValue* i = k->as<IntValue>())
            out[IntValue(static_cast<long>(s + 1 - static_cast<unsigned long>(i->val)))] = v;
    return new_map(std::move(out));
}

// Creates one object for each function, giving it the environment and, where the class is shared,
// a name and the function to call. The pointers are not kept here, so nothing in this function can
// release the objects.
void install_predefined_map_function(ScoreEnvironment* env) {
    new add_MapValue(env);
    new odei_map_function(env);
    new BpmTab(env);
    new MakeEventTab(env, "@make_pitch_tab", make_pitch_tab);
    new MakeEventTab(env, "@make_duration_tab", make_dur_tab);
    new MakeEventTab(env, "@make_bpm_tab", make_bpm_tab);
    new OptAttribute(env);
    new MakeEventMap(env, "@make_score_map", make_score_map);
    new MakeEventMap(env, "@make_duration_map", make_duration_map);
    new MakeEventMap(env, "@make_bpm_map", make_bpm_map);
    new MakeEventMap(env, "@make_label_pos", make_label_pos);
    new MakeEventMap(env, "@make_label_bpm", make_label_bpm);
    new MakeEventMap(env, "@make_label_duration", make_label_duration);
    new MakeEventMap(env, "@make_label_pitches", make_label_pitches);
    new PredefinedFct_Map__Bool(env, "@is_integer_indexed", is_integer_indexed);
    new PredefinedFct_Map__Bool(env, "@is_list", is_list);
    new PredefinedFct_Map__Bool(env, "@is_vector", is_vector);
    // The class chosen from here on fixes the argument check: a map and a number, a map and an
    // applicable value, two maps, or a single map.
    new MapHelperInt(env, "@shift_map", shift_map);
    new MapHelperValue(env, "@gshift_map", generalized_shift_map);
    new MapHelperValue(env, "@select_map", select_map);
    new MapHelperValue(env, "@mapval", map_map);
    new MapHelper2(env, "@merge", merge_map);
    new MapHelper2(env, "@map_concat", concat_map);
    new MapHelper2(env, "@map_compose", compose_map);
    new PolyMapFct(env, "@domain", map_domain);
    new PolyMapFct(env, "@range", map_range);
    new PolyMapFct(env, "@listify", listify);
    new PolyMapFct(env, "@map_reverse", map_reverse);
}
