// Nested tabs as multi-dimensional arrays ("@dim", "@shape", "@flatten", "@reshape") and
// substitution in tabs and strings ("@replace"). Every result is a new value.
//
// A tab can hold itself ("@push_back"($t, $t)): the walks into nested tabs stop with a
// report past `max_nesting` levels instead of running out of stack.
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Libraries/Function_tab.h"

#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Values/TabLimits.h"

#include <vector>

namespace {

// Reads nested tabs as arrays by recursive or chained walks, and builds new tabs from the results.
// The measuring and flattening walks run directly on the shared tabs, so they keep the environment
// held from start to end; reshaping and tab replacement work on snapshots instead. This limit
// guards both sides: it stops the walks into existing tabs and bounds the number of levels
// "@reshape" may create. A refused call reports and gives an empty Value.
constexpr long max_nesting = 2000;

// Thrown from deep inside a recursive walk and caught in the calling `apply`, so the levels in
// between need no error result to pass on.
struct TooDeep {};

void report_too_deep(const FunctionDefinition& f) {
    coll_error("%s: tabs nested more than %ld levels deep (a tab that holds itself?)",
               f.name().c_str(), max_nesting);
}

// Returns 1 for a flat or empty tab, otherwise one more than its deepest nested tab. For [1, [2,
// [3]]] the innermost tab gives 1, the middle one 2 and the whole 3. `level` counts downwards only
// to enforce the limit and has no part in the result.
long depth_of(const data_tab_t& t, long level) {
    if (level > max_nesting) throw TooDeep{};
    long deepest = 0;
    for (const Value& e : t)
        if (const TabValue* u = e->as<TabValue>())
            deepest = std::max(deepest, depth_of(elements_of(u->val), level + 1));
    return deepest + 1;
}

} // namespace

TabNimDim::TabNimDim(ScoreEnvironment* env) : PredefinedFunction(env, "@dim", 1) {}

Value TabNimDim::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (const TabValue* t = args[0]->as<TabValue>()) {
        try {
            // Declared inside the try block so that unwinding releases the hold before the handler
            // makes its report.
            EnvHold hold(env);
            return IntValue(depth_of(elements_of(t->val), 0));
        } catch (const TooDeep&) {
            report_too_deep(*this);
            return Value();
        }
    }
    // A map without contents has dimension 0, as has any value that is neither a tab nor a
    // NimValue.
    if (const NimValue* m = args[0]->as<NimValue>())
        return IntValue(m->val ? static_cast<long>(m->val->dimension()) : 0);
    return IntValue(0);
}

// ---- "@shape" ----

TabRank::TabRank(ScoreEnvironment* env) : PredefinedFunction(env, "@shape", 1) {}

namespace {

// Compares `u` with the candidate shape from `level` on. For [[1, 2], [3]] the candidate is [2,
// 2]; the second element has size 1 where 2 is expected, so the answer is false and "@shape" gives
// 0.
bool confirm(const data_tab_t& u, size_t level, const std::vector<long>& shape) {
    // The level test protects the index into `shape`. It also bounds the recursion by the length
    // of the shape, so a tab that holds itself past its first place still ends the walk.
    if (level >= shape.size() || static_cast<long>(u.size()) != shape[level]) return false;
    if (u.size() < 2) return true;
    for (size_t i = 1; i < u.size(); ++i) {
        if (const TabValue* t = u[i]->as<TabValue>()) {
            // A plain element is accepted only at the last level: in [[1, 2], 3] the 3 stands at
            // level 0 of a two-level shape and is refused.
            if (!confirm(elements_of(t->val), level + 1, shape)) return false;
        } else if (level + 1 != shape.size()) {
            return false;
        }
    }
    return true;
}

} // namespace

// The candidate shape is read along the chain of first elements; a tab that holds itself
// as its first element makes the chain endless, and the shape longer than `max_nesting`
// is no shape.
Value TabRank::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const TabValue* t = args[0]->as<TabValue>();
    if (!t) return IntValue(0);
    EnvHold hold(env);
    std::vector<long> shape;
    // `u` points into the shared tabs without copying them, so it is valid only while the hold
    // lasts.
    const data_tab_t* u = &elements_of(t->val);
    shape.push_back(static_cast<long>(u->size()));
    while (!u->empty()) {
        const TabValue* first = (*u)[0]->as<TabValue>();
        // A first element that is not a tab ends the chain: the last size recorded is that of the
        // innermost tab.
        if (!first) break;
        u = &elements_of(first->val);
        shape.push_back(static_cast<long>(u->size()));
        if (static_cast<long>(shape.size()) > max_nesting) {
            report_too_deep(*this);
            return Value();
        }
    }
    // A chain that ends on an empty tab gets one more 0 after that tab's own size, so [] gives [0,
    // 0] and [[], []] gives [2, 0, 0].
    if (u->empty()) shape.push_back(0);
    if (!confirm(elements_of(t->val), 0, shape)) return IntValue(0);
    data_tab_t out;
    out.reserve(shape.size());
    for (long s : shape)
        out.push_back(IntValue(s));
    return new_tab(std::move(out));
}

// ---- "@flatten" ----

TabFlatten::TabFlatten(ScoreEnvironment* env) : PredefinedFunction(env, "@flatten", -1) {}

namespace {

// Appends the elements of `t` in order, opening nested tabs while `limit` is not 0. With limit 1,
// [1, [2, [3]]] gives [1, 2, [3]]; with limit 0 it is copied as it is. A negative limit moves away
// from 0 at each level, so it opens every level.
void flatten_into(data_tab_t& out, const data_tab_t& t, long limit, long level) {
    if (level > max_nesting) throw TooDeep{};
    for (const Value& e : t) {
        const TabValue* u = e->as<TabValue>();
        if (u && limit != 0)
            flatten_into(out, elements_of(u->val), limit - 1, level + 1);
        else
            out.push_back(e);
        // Depth alone does not bound the output: forty levels of tabs that each hold the next one
        // twice stand for 2^40 elements. Testing after each element stops the growth early.
        if (out.size() > max_tab_size) throw TooDeep{};
    }
}

} // namespace

Value TabFlatten::apply(_param_t& args) const {
    const size_t n = args.size();
    if (n != 1 && n != 2) {
        coll_error("%s: Bad arguments number in function call (one or two expected, %zu "
                   "provided) [t72]",
                   name().c_str(), n);
        return Value();
    }
    const TabValue* t = args[0]->as<TabValue>();
    // Anything but a tab is already flat and is returned before the second argument is looked at.
    if (!t) return args[0];
    // Without a second argument the negative limit asks for a complete flattening.
    long limit = -1;
    if (n == 2) {
        if (!args[1].is_numeric()) {
            coll_error("Bad arguments type in function call %s : second argument must be numeric "
                       "(got %s) [t72b]",
                       name().c_str(), args[1]->kindname());
            return Value();
        }
        limit = args[1]->get_int();
    }
    data_tab_t out;
    try {
        EnvHold hold(env);
        flatten_into(out, elements_of(t->val), limit, 0);
    } catch (const TooDeep&) {
        report_too_deep(*this);
        return Value();
    }
    return new_tab(std::move(out));
}

// ---- "@reshape" ----

TabReshape::TabReshape(ScoreEnvironment* env) : PredefinedFunction(env, "@reshape", 2) {}

namespace {

// Fills the result in reading order, last dimension fastest. Source [1, 2, 3] with sizes [2, 2]
// gives [[1, 2], [3, 1]]. It holds references only, so both vectors must outlive it.
struct Reshaper {
    const data_tab_t& source;
    const std::vector<size_t>& sizes;
    // Shared by all the recursive calls: each innermost tab goes on where the previous one
    // stopped.
    size_t cursor = 0;

    Value build(size_t level) {
        data_tab_t out;
        out.reserve(sizes[level]);
        for (size_t i = 0; i < sizes[level]; ++i) {
            if (level + 1 == sizes.size()) {
                out.push_back(source[cursor]);
                // Starts again at the first element when the source runs out. The modulo needs a
                // source that is not empty; `apply` refuses an empty one when elements are wanted,
                // and a size of 0 keeps this line from being reached.
                cursor = (cursor + 1) % source.size();
            } else {
                out.push_back(build(level + 1));
            }
        }
        return new_tab(std::move(out));
    }
};

} // namespace

// An empty source has nothing to repeat: when the sizes ask for elements, the call is
// refused.
Value TabReshape::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (bad_arg_type<TabValue>(args[0], 1) || bad_arg_type<TabValue>(args[1], 2)) return Value();
    const data_tab_t sizes_in = snapshot(env, args[1]->as<TabValue>()->val);
    if (sizes_in.empty()) return new_tab({});
    // One level of the result per size: the construction recurses once per level.
    if (sizes_in.size() > static_cast<size_t>(max_nesting)) {
        coll_error("%s: a result nested %zu levels deep is too deep (at most %ld)", name().c_str(),
                   sizes_in.size(), max_nesting);
        return Value();
    }
    std::vector<size_t> sizes;
    // `cells` adds up the elements of all levels, not just the last: sizes [2, 3] count 2 inner
    // tabs plus 6 elements, so 8. A later 0 therefore does not hide a large outer level. Doubles
    // are used because a product of integers could wrap round to a small number.
    double cells = 0, product = 1;
    for (const Value& s : sizes_in) {
        // Zero is accepted and gives empty tabs at that level: [2, 0] builds [[], []].
        if (!s.is_numeric() || s->get_int() < 0) {
            coll_error("Bad argument 2 in function %s (got %s): a tab of positive integers is "
                       "expected [t77]",
                       name().c_str(), args[1]->kindname());
            return Value();
        }
        sizes.push_back(static_cast<size_t>(s->get_int()));
        product *= static_cast<double>(sizes.back());
        cells += product;
    }
    if (cells > static_cast<double>(max_tab_size)) {
        coll_error("%s: a result of %.0f cells is too large (at most %zu)", name().c_str(), cells,
                   max_tab_size);
        return Value();
    }
    const data_tab_t source = snapshot(env, args[0]->as<TabValue>()->val);
    if (source.empty() && product > 0) {
        coll_error("Bad argument 1 in function %s: the tab is empty, no element to take",
                   name().c_str());
        return Value();
    }
    Reshaper r{source, sizes};
    return r.build(0);
}

// ---- "@replace" ----

TabReplaceSeq::TabReplaceSeq(ScoreEnvironment* env) : PredefinedFunction(env, "@replace", 3) {}

namespace {

// A replacement tab is spliced in, not nested: replacing 2 by [8, 9] in [1, 2, 3] gives [1, 8, 9,
// 3]. Only one level is opened, so [[8, 9]] inserts the tab [8, 9] as a single element.
void put(data_tab_t& out, const Value& b) {
    if (const TabValue* t = b->as<TabValue>()) {
        const data_tab_t& e = elements_of(t->val);
        out.insert(out.end(), e.begin(), e.end());
    } else {
        out.push_back(b);
    }
}

} // namespace

// An empty searched text occurs nowhere: the text is copied unchanged.
Value TabReplaceSeq::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const TaggedValue& x = args[0].forget();
    const TaggedValue& a = args[1].forget();
    const Value& b = args[2];
    if (is_text(x)) {
        if (!is_text(a) || !is_text(b.forget())) {
            coll_error("Bad arguments type in function call %s : (string, string, string) is "
                       "expected (got string, %s, %s) [t72b]",
                       name().c_str(), a.kindname(), b->kindname());
            return Value();
        }
        const std::string& text = x.get_ustring();
        const std::string& from = a.get_ustring();
        const std::string& to = b->get_ustring();
        // Needed for the loop below to end: an empty text is found at every position and would
        // never move `i` forward.
        if (from.empty()) return string_value(text);
        std::string out;
        size_t i = 0;
        // Matches do not overlap, and the inserted text is not searched again: replacing "aa" by
        // "b" in "aaa" matches at 0, goes on from 2 and gives "ba".
        for (size_t at; (at = text.find(from, i)) != std::string::npos; i = at + from.size()) {
            out.append(text, i, at - i);
            out.append(to);
        }
        out.append(text, i, std::string::npos);
        return string_value(out);
    }
    const TabValue* t = x.as<TabValue>();
    if (!t) {
        coll_error("Bad arguments type in function call %s : first argument must be string or tab "
                   "(got %s) [t72b]",
                   name().c_str(), x.kindname());
        return Value();
    }
    const data_tab_t in = snapshot(env, t->val);
    data_tab_t out;
    out.reserve(in.size());
    // A tab is searched as a run of elements, so a nested tab [1, 2] must be given as [[1, 2]] to
    // be found as one element. An empty tab is no run and falls through to the last loop, where it
    // is compared as a single value.
    const TabValue* seq = a.as<TabValue>();
    const data_tab_t pattern = seq ? snapshot(env, seq->val) : data_tab_t{};
    if (!pattern.empty()) {
        size_t i = 0;
        // Written as a sum because the sizes are unsigned: a subtraction would wrap round for a
        // pattern longer than the tab.
        while (i + pattern.size() <= in.size()) {
            size_t k = 0;
            while (k < pattern.size() && same_value(in[i + k], pattern[k]))
                ++k;
            if (k == pattern.size()) {
                put(out, b);
                i += pattern.size();
            } else {
                // After a failed match only one element is passed over, since the pattern may
                // start at the next. In [1, 1, 2] the pattern [1, 2] fails at 0 and matches at 1.
                out.push_back(in[i++]);
            }
        }
        // The elements left over are fewer than the pattern and cannot match, so they are copied.
        out.insert(out.end(), in.begin() + static_cast<long>(i), in.end());
        return new_tab(std::move(out));
    }
    for (const Value& e : in)
        if (same_value(e, a))
            put(out, b);
        else
            out.push_back(e);
    return new_tab(std::move(out));
}
