// Adding, removing, finding and counting elements of tabs, maps and strings.
//
// Searches use the equality of the value order (an Int equals the Float of the same
// number, a String the Symb of the same text) and stop at the first hit. "@find" applies
// a score function, which may change the very tab, map or string searched: it walks a
// copy.
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Libraries/Function_map.h"
#include "Exp/Libraries/Function_tab.h"

#include "Exp/Functions/CallArguments.h"
#include "Exp/Values/TabLimits.h"

// Checks the arguments of score calls on tabs, maps and strings, then hands the typed contents to
// a plain function given at construction. Two-tab functions build a new tab; the in-place ones
// receive the shared tab itself while the environment is held, and return that same tab. Searches
// pick one of three functions by the kind of the first argument and run it on a copy, with the
// hold already released. "@remove" does its own dispatch and edits the container in place. A
// failed check reports and gives an empty Value.
TabHelper2::TabHelper2(ScoreEnvironment* env, const std::string& name, fn_t f)
    : PredefinedFunction(env, name, 2, false), fn(f) {}

Value TabHelper2::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (bad_arg_type<TabValue>(args[0], 1) || bad_arg_type<TabValue>(args[1], 2)) return Value();
    return fn(elements_of(args[0]->as<TabValue>()->val), elements_of(args[1]->as<TabValue>()->val));
}

TabHelper3::TabHelper3(ScoreEnvironment* env, const std::string& name, fn_t f)
    : PredefinedFunction(env, name, 2, false), fn(f) {}

// A null tab comes back unchanged without calling `fn`, so push_front and resize may dereference
// their tab without a test. The hold covers the whole edit, since `fn` changes a vector that other
// holders of the tab share.
Value TabHelper3::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (bad_arg_type<TabValue>(args[0], 1)) return Value();
    const tab_t& t = args[0]->as<TabValue>()->val;
    if (!t) return args[0];
    EnvHold hold(env);
    return fn(t, args[1].forget());
}

// Works on tabs, whatever its name says. Duplicates are kept: [1, 2] and [2, 3] give [1, 2, 2, 3].
// The inputs are only read.
Value concat_map(const data_tab_t& a, const data_tab_t& b) {
    data_tab_t out;
    out.reserve(a.size() + b.size());
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return new_tab(std::move(out));
}

// Needs a non-null `t`, which TabHelper3::apply ensures. The result wraps the same vector, so the
// change shows through each value that shares it. Every element shifts by one place, so the cost
// grows with the tab.
Value push_front(const tab_t& t, const TaggedValue& v) {
    // The value may be an element of the tab itself: copy it before the vector moves.
    Value copy(v);
    t->insert(t->begin(), std::move(copy));
    return TabValue(t);
}

// A size that the tab cannot take (negative, or beyond the largest tab) is refused like
// a size that is not an Int: the tab stays as it is.
Value resize(const tab_t& t, const TaggedValue& n) {
    // The test is on the Int type itself: a Float is refused even when it holds a whole number.
    if (!n.is<IntValue>()) {
        coll_error_unlocated("Int expected in @resize function.");
        return TabValue(t);
    }
    const long size = n.get_int();
    // The sign is tested first, so the cast to unsigned only sees values it keeps unchanged.
    if (size < 0 || static_cast<unsigned long>(size) > max_tab_size) {
        coll_error_unlocated("@resize: size %ld out of range (0 to %zu expected)", size,
                             max_tab_size);
        return TabValue(t);
    }
    // Shrinking [a, b, c, d] to 2 moves c and d into `gone`, erases the two emptied slots, and
    // destroys c and d at the end of the block. Releasing an element may run other destructors,
    // which then meet a vector of its final size.
    if (static_cast<size_t>(size) < t->size()) {
        // The dropped elements are released once the vector is consistent again.
        data_tab_t gone(std::make_move_iterator(t->begin() + size),
                        std::make_move_iterator(t->end()));
        t->erase(t->begin() + size, t->end());
    } else {
        // Also reached when the size is already right, where it does nothing. When growing, the
        // added elements are default-constructed Values.
        t->resize(static_cast<size_t>(size));
    }
    return TabValue(t);
}

// ---- searches ----

namespace {

// The one character of a String or Symb of length 1.
bool one_char(const TaggedValue& v, char& c) {
    // The kind is tested before the text is read. `c` is written only when the result is true, so
    // callers must not read it after a false.
    if (!is_text(v)) return false;
    const std::string& text = v.get_ustring();
    // Length is counted in bytes: a character encoded on several bytes does not qualify.
    if (text.size() != 1) return false;
    c = text[0];
    return true;
}

} // namespace

Value tab_member(const data_tab_t& t, const TaggedValue& v) {
    for (const Value& e : t)
        if (same_value(e, v)) return BoolValue(true);
    return BoolValue(false);
}

// Gives the zero-based index of the first equal element, or -1: 7 in [5, 7, 7] gives 1.
Value tab_occurs(const data_tab_t& t, const TaggedValue& v) {
    for (size_t i = 0; i < t.size(); ++i)
        if (same_value(t[i], v)) return IntValue(static_cast<long>(i));
    return IntValue(-1);
}

Value tab_count(const data_tab_t& t, const TaggedValue& v) {
    long n = 0;
    for (const Value& e : t)
        if (same_value(e, v)) ++n;
    return IntValue(n);
}

// Calls f(index, element) in order and returns the first index for which the result reads as true.
// With [5, 8, 9] and a test for elements above 6, two calls are made and 1 is returned.
Value tab_find_index(const data_tab_t& t, const TaggedValue& f) {
    if (!is_applicable_value(f)) {
        coll_error_unlocated("Bad arguments in function find_index: expect a funct, got a %s [t5]",
                             f.kindname());
        return Value();
    }
    // One pack serves all the calls, so both slots are written again before each of them.
    local_pack<2> pack(2);
    for (size_t i = 0; i < t.size(); ++i) {
        (*pack)[0] = IntValue(static_cast<long>(i));
        (*pack)[1] = t[i];
        if (f.apply(*pack)->get_bool()) return IntValue(static_cast<long>(i));
    }
    return IntValue(-1);
}

// Compares the values of the entries, not their keys.
Value map_member(const map_t& m, const TaggedValue& v) {
    for (const auto& entry : m)
        if (same_value(entry.second, v)) return BoolValue(true);
    return BoolValue(false);
}

// Returns the key of the first entry, in the order of the map, whose value is equal. Since -1
// could itself be a key, absence is told by an empty Value.
Value map_occurs(const map_t& m, const TaggedValue& v) {
    for (const auto& entry : m)
        if (same_value(entry.second, v)) return entry.first;
    return Value();
}

Value map_count(const map_t& m, const TaggedValue& v) {
    long n = 0;
    for (const auto& entry : m)
        if (same_value(entry.second, v)) ++n;
    return IntValue(n);
}

// Calls f(key, value) and returns the key of the first accepted entry, or an empty Value when none
// is accepted.
Value map_find_index(const map_t& m, const TaggedValue& f) {
    if (!is_applicable_value(f)) {
        coll_error_unlocated("Bad arguments in function find_index: expect a funct, got a %s [t5c]",
                             f.kindname());
        return Value();
    }
    local_pack<2> pack(2);
    for (const auto& [k, v] : m) {
        (*pack)[0] = k;
        (*pack)[1] = v;
        if (f.apply(*pack)->get_bool()) return k;
    }
    return Value();
}

Value str_member(const std::string& s, const TaggedValue& v) {
    char c;
    // The order of the && matters: `c` holds a character only once one_char has returned true.
    return BoolValue(one_char(v, c) && s.find(c) != std::string::npos);
}

// A value that is not a one-byte text is reported as absent, not as an error; longer texts are not
// searched as substrings. "b" in "abcb" gives 1.
Value str_occurs(const std::string& s, const TaggedValue& v) {
    char c;
    if (!one_char(v, c)) return IntValue(-1);
    const size_t at = s.find(c);
    return IntValue(at == std::string::npos ? -1 : static_cast<long>(at));
}

Value str_count(const std::string& s, const TaggedValue& v) {
    char c;
    if (!one_char(v, c)) return IntValue(0);
    long n = 0;
    for (char x : s)
        if (x == c) ++n;
    return IntValue(n);
}

Value str_find_index(const std::string& s, const TaggedValue& f) {
    if (!is_applicable_value(f)) {
        coll_error_unlocated("Bad arguments in function find_index: expect a funct, got a %s [t5b]",
                             f.kindname());
        return Value();
    }
    local_pack<2> pack(2);
    // Walks bytes, each passed to `f` as a new one-character String next to its offset.
    for (size_t i = 0; i < s.size(); ++i) {
        (*pack)[0] = IntValue(static_cast<long>(i));
        (*pack)[1] = string_value(std::string(1, s[i]));
        if (f.apply(*pack)->get_bool()) return IntValue(static_cast<long>(i));
    }
    return IntValue(-1);
}

Occurence::Occurence(ScoreEnvironment* env, const std::string& name, tab_fn_t t, map_fn_t m,
                     str_fn_t s)
    : PredefinedFunction(env, name, 2, false), tab_fn(t), map_fn(m), str_fn(s) {}

// The searched value `v` stays a reference into the arguments; only the container is copied. The
// temporary snapshot of a tab lives until `tab_fn` has returned.
Value Occurence::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const TaggedValue& x = args[0].forget();
    const TaggedValue& v = args[1].forget();
    // Copies, taken under the lock: "@find" runs score code between two elements.
    if (const TabValue* t = x.as<TabValue>()) return tab_fn(snapshot(env, t->val), v);
    if (const MapValue* m = x.as<MapValue>()) {
        map_t copy;
        {
            // This inner block ends the hold before `map_fn` starts, so a score function called by
            // the search does not run under it. The string case below does the same.
            EnvHold hold(env);
            copy = entries_of(m->val);
        }
        return map_fn(copy, v);
    }
    if (is_text(x)) {
        std::string copy;
        {
            EnvHold hold(env);
            copy = x.get_ustring();
        }
        return str_fn(copy, v);
    }
    coll_error("Bad argument type in function call %s: expect a tab or a string, got a %s [t4]",
               name().c_str(), x.kindname());
    return Value();
}

// ---- "@remove" ----

MapAndTabRemove::MapAndTabRemove(ScoreEnvironment* env)
    : PredefinedFunction(env, "@remove", 2, false) {}

// Edits the container under one hold and, for a tab or a string, returns the first argument
// itself. For a map the second argument goes on as it is, with no demand for a number; this is why
// the map case comes before the numeric test.
Value MapAndTabRemove::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const TaggedValue& c = args[0].forget();
    EnvHold hold(env);
    if (c.is<MapValue>()) return remove_in_map(c, args[1].forget());
    // Comes before the kind of the first argument is known to be valid, so a call wrong in both
    // arguments reports the second.
    if (!args[1].is_numeric()) {
        coll_error("Bad argument 2 in function %s (got %s): an int is expected [t67]",
                   name().c_str(), args[1]->kindname());
        return Value();
    }
    const long i = args[1]->get_int();
    // Shared by the tab and string cases, so both report alike and leave the container untouched.
    auto out_of_range = [&] {
        coll_error("Bad argument 2 in function %s (got %ld): out of range [t68]", name().c_str(),
                   i);
        return Value();
    };
    if (const TabValue* t = c.as<TabValue>()) {
        // Order matters: null is excluded before the size is read, and a negative index before the
        // cast to unsigned. A tab of 3 elements accepts 0 to 2.
        if (!t->val || i < 0 || static_cast<size_t>(i) >= t->val->size()) return out_of_range();
        // Keeps the removed element alive until the vector is consistent again. `gone` dies on
        // leaving this block, before `hold` is released.
        Value gone = std::move((*t->val)[static_cast<size_t>(i)]);
        t->val->erase(t->val->begin() + i);
        return args[0];
    }
    if (const StringValue* s = c.as<StringValue>()) {
        if (!s->val || i < 0 || static_cast<size_t>(i) >= s->val->size()) return out_of_range();
        // Removes one byte, so the index is a byte offset.
        s->val->erase(static_cast<size_t>(i), 1);
        return args[0];
    }
    coll_error("Bad argument 1 in function @remove: expect tab or map but got %s [t66]",
               c.kindname());
    return Value();
}
