// Building tabs, reading their ends, cutting them, and the in-place edits "@push_back",
// "@insert" and "@remove_duplicate". Most functions take a string in place of a tab and
// then work on its characters (a string result is always a new String).
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Libraries/Function_map.h"
#include "Exp/Libraries/Function_tab.h"

#include "Exp/Maps/InterpolationType.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Values/TabLimits.h"

#include <algorithm>

namespace {

// Both conversions take strings, in this order: the name of the function, then the kind of the
// argument it received.
const char* const expect_tab_or_string = "%s: expect a tab or a string (got %s)";

// A tab or the text of a String or Symb, read as a sequence of elements; results of the
// same shape are built with `make`.
struct Sequence {
    // as_sequence sets exactly one of these two pointers. Both point at storage the Sequence does
    // not own, so it has to stay within the call that holds the argument, and that argument must
    // not be edited while the Sequence is in use.
    const data_tab_t* tab = nullptr;
    const std::string* text = nullptr;

    // Valid only once as_sequence has returned true: with `tab` null, `text` is followed without a
    // check.
    size_t size() const { return tab ? tab->size() : text->size(); }
    // `pick` receives a function `put` and calls it with source positions in the order wanted for
    // the result; a position may come several times. Positions are not checked here, so callers
    // keep each one below size(). `reserve` is only a capacity, which may exceed what is finally
    // put. As `put` has a different type for tabs and for text, `pick` has to be a generic lambda.
    template <class Pick>
    Value make(size_t reserve, Pick pick) const {
        if (tab) {
            data_tab_t out;
            out.reserve(reserve);
            pick([&out, this](size_t i) { out.push_back((*tab)[i]); });
            return new_tab(std::move(out));
        }
        std::string out;
        out.reserve(reserve);
        pick([&out, this](size_t i) { out.push_back((*text)[i]); });
        return string_value(out);
    }
};

// Negating in unsigned arithmetic: the most negative Int has no positive counterpart.
size_t magnitude(long k) {
    // With a 64-bit size_t, -3 converts to 2^64 - 3, and 0 minus that wraps round to 3; the most
    // negative long gives 2^63.
    return k >= 0 ? static_cast<size_t>(k) : size_t{0} - static_cast<size_t>(k);
}

// On false, `s` is left as it was, with nothing reported; sequence_argument adds the report. With
// `symbol_too` false, the Symb branch is skipped and such a value ends up refused.
bool as_sequence(const TaggedValue& v, Sequence& s, bool symbol_too = true) {
    if (const TabValue* t = v.as<TabValue>()) {
        s.tab = &elements_of(t->val);
        return true;
    }
    if (const StringValue* str = v.as<StringValue>()) {
        s.text = &str->text();
        return true;
    }
    if (const SymbValue* sym = symbol_too ? v.as<SymbValue>() : nullptr) {
        s.text = &sym->text();
        return true;
    }
    return false;
}

// The sequence argument `x` of `f`; false once its kind is reported.
bool sequence_argument(const FunctionDefinition& f, const TaggedValue& x, Sequence& s,
                       bool symbol_too = true) {
    if (as_sequence(x, s, symbol_too)) return true;
    coll_error(expect_tab_or_string, f.name().c_str(), x.kindname());
    return false;
}

} // namespace

Iota::Iota(ScoreEnvironment* env) : PredefinedFunction(env, "@iota", 1, true) {}

// Gives the integers from 0 to k - 1, so 3 gives [0, 1, 2]. Zero and negative counts pass the size
// check, never enter the loop and give an empty tab.
Value Iota::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (!args[0].is_numeric()) {
        coll_error("%s: bad argument 1: a numeric is expected (got %s)", name().c_str(),
                   args[0]->kindname());
        return Value();
    }
    const long k = args[0]->get_int();
    // The sign is tested before the cast: as an unsigned number, -1 would be huge and would be
    // refused instead of giving an empty tab.
    if (k > 0 && static_cast<unsigned long>(k) > max_tab_size) {
        coll_error("%s: %ld elements asked, at most %zu", name().c_str(), k, max_tab_size);
        return Value();
    }
    data_tab_t out;
    // The same care with the sign: a negative count cast to size_t would make reserve throw.
    out.reserve(k > 0 ? static_cast<size_t>(k) : 0);
    for (long i = 0; i < k; ++i)
        out.push_back(IntValue(i));
    return new_tab(std::move(out));
}

Car::Car(ScoreEnvironment* env) : PredefinedFunction(env, "@car", 1) {}
Cdr::Cdr(ScoreEnvironment* env) : PredefinedFunction(env, "@cdr", 1) {}
Last::Last(ScoreEnvironment* env) : PredefinedFunction(env, "@last", 1) {}

namespace {

// "@car" (first) and "@last": an empty sequence gives an empty one of its kind.
Value end_of(const FunctionDefinition& f, const TaggedValue& x, bool first, bool symbol_too) {
    Sequence s;
    if (!sequence_argument(f, x, s, symbol_too)) return Value();
    // Has to come before the position is computed, since size() - 1 wraps round on an empty
    // sequence.
    if (s.size() == 0) return s.make(0, [](auto) {});
    const size_t at = first ? 0 : s.size() - 1;
    // A tab gives the element itself, whatever its kind, while a text gives a String of one
    // character.
    if (s.tab) return (*s.tab)[at];
    return string_value(std::string(1, (*s.text)[at]));
}

} // namespace

// The last argument is false, so a Symb is refused here, whereas "@last" and "@cdr" accept one.
Value Car::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    return end_of(*this, args[0].forget(), true, false);
}

Value Last::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    return end_of(*this, args[0].forget(), false, true);
}

Value Cdr::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    Sequence s;
    if (!sequence_argument(*this, args[0].forget(), s)) return Value();
    const size_t n = s.size();
    // The test on `n` keeps the capacity from wrapping round on an empty sequence. The loop starts
    // at 1, so zero or one element gives an empty result of the same kind.
    return s.make(n ? n - 1 : 0, [n](auto put) {
        for (size_t i = 1; i < n; ++i)
            put(i);
    });
}

Cons::Cons(ScoreEnvironment* env) : PredefinedFunction(env, "@cons", 2) {}

// The first argument becomes a single element even when it is itself a tab: 1 and [2, 3] give [1,
// 2, 3], while [1] and [2, 3] give [[1], 2, 3]. The second argument is copied, not extended.
Value Cons::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (bad_arg_type<TabValue>(args[1], 2)) return Value();
    const data_tab_t& t = elements_of(args[1]->as<TabValue>()->val);
    data_tab_t out;
    out.reserve(t.size() + 1);
    out.push_back(args[0]);
    out.insert(out.end(), t.begin(), t.end());
    return new_tab(std::move(out));
}

Drop::Drop(ScoreEnvironment* env) : PredefinedFunction(env, "@drop", 2) {}
Take::Take(ScoreEnvironment* env) : PredefinedFunction(env, "@take", 2) {}

// A number cuts from one end, the front when positive and the back when negative; a tab lists the
// positions to leave out.
Value Drop::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    Sequence s;
    if (!sequence_argument(*this, args[0].forget(), s)) return Value();
    const size_t n = s.size();
    const TaggedValue& by = args[1].forget();
    if (by.is_numeric()) {
        const long k = by.get_int();
        // Limiting the cut to `n` makes a count beyond the length give an empty result and keeps n
        // - cut from wrapping round. With 5 elements, k = 2 keeps positions 2 to 4 and k = -2
        // keeps positions 0 to 2.
        const size_t cut = std::min(n, magnitude(k));
        const size_t from = k >= 0 ? cut : 0;
        const size_t to = k >= 0 ? n : n - cut;
        return s.make(to - from, [from, to](auto put) {
            for (size_t i = from; i < to; ++i)
                put(i);
        });
    }
    if (const TabValue* positions = by.as<TabValue>()) {
        // Positions are marked first and skipped in one pass afterwards, so their order and
        // repetitions do not matter and the survivors keep their source order.
        std::vector<bool> dropped(n, false);
        for (const Value& p : elements_of(positions->val)) {
            if (!p.is_numeric()) {
                coll_error("@drop: non numeric drop index ignored (got %s)", p->kindname());
                continue;
            }
            const long i = p->get_int();
            // Positions outside the sequence are passed over without a report, unlike in "@take".
            // The sign is tested before the cast.
            if (i >= 0 && static_cast<size_t>(i) < n) dropped[static_cast<size_t>(i)] = true;
        }
        return s.make(n, [n, &dropped](auto put) {
            for (size_t i = 0; i < n; ++i)
                if (!dropped[i]) put(i);
        });
    }
    coll_error("Bad argument 2 in function %s : a numeric or a tab is expected [t31d]",
               name().c_str());
    return Value();
}

Value Take::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    Sequence s;
    if (!sequence_argument(*this, args[0].forget(), s)) return Value();
    const size_t n = s.size();
    const TaggedValue& by = args[1].forget();
    if (by.is_numeric()) {
        const long k = by.get_int();
        // As in "@drop", a count beyond the length is limited, here to the whole sequence. With 5
        // elements, k = -2 gives keep = 2 and from = 3, hence the last two.
        const size_t keep = std::min(n, magnitude(k));
        const size_t from = k >= 0 ? 0 : n - keep;
        return s.make(keep, [from, keep](auto put) {
            for (size_t i = from; i < from + keep; ++i)
                put(i);
        });
    }
    if (const TabValue* positions = by.as<TabValue>()) {
        // Here the order and repetition of positions do count: [2, 0, 2] applied to "abc" gives
        // "cac".
        const data_tab_t& ps = elements_of(positions->val);
        return s.make(ps.size(), [n, &ps](auto put) {
            for (const Value& p : ps) {
                // A bad entry is reported and skipped without ending the call, so the result may
                // be shorter than the list of positions.
                if (!p.is_numeric()) {
                    coll_error("@take: non numeric index ignored (got %s)", p->kindname());
                    continue;
                }
                const long i = p->get_int();
                if (i < 0 || static_cast<size_t>(i) >= n) {
                    coll_error("taken: index out of bounds (%li)", i);
                    continue;
                }
                put(static_cast<size_t>(i));
            }
        });
    }
    coll_error("Bad argument 2 in function %s : a numeric or a tab is expected [t31t]",
               name().c_str());
    return Value();
}

Slice::Slice(ScoreEnvironment* env) : PredefinedFunction(env, "@slice", 3) {}

// Takes the elements from the lower bound up to, but not including, the higher one, and reads them
// backwards when the first bound is the higher. On "abcde", bounds 1 and 4 give "bcd" and bounds 4
// and 1 give "dcb"; equal bounds give an empty result.
Value Slice::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (!args[1].is_numeric()) {
        coll_error("Bad argument 2 in function %s : a numeric is expected [t31s]", name().c_str());
        return Value();
    }
    if (!args[2].is_numeric()) {
        coll_error("Bad argument 3 in function %s : a numeric is expected [t31s]", name().c_str());
        return Value();
    }
    Sequence s;
    if (!sequence_argument(*this, args[0].forget(), s)) return Value();
    const long i = args[1]->get_int();
    const long j = args[2]->get_int();
    const long n = static_cast<long>(s.size());
    // `n` itself is a valid bound because the higher end is excluded: 0 and n copy the whole
    // sequence, n and 0 reverse it. Bounds outside the range are refused, not limited as the
    // counts of "@take" and "@drop" are.
    if (i < 0 || i > n || j < 0 || j > n) {
        coll_error("Function %s : index out of boundsd [t31s]", name().c_str());
        return Value();
    }
    const size_t count = static_cast<size_t>(i < j ? j - i : i - j);
    // The counters stay signed because the backward loop ends at j - 1, which is -1 when `j` is 0.
    return s.make(count, [i, j](auto put) {
        if (i < j)
            for (long k = i; k < j; ++k)
                put(static_cast<size_t>(k));
        else
            for (long k = i - 1; k >= j; --k)
                put(static_cast<size_t>(k));
    });
}

TabMedian::TabMedian(ScoreEnvironment* env) : PredefinedFunction(env, "@median", 1) {}

// An empty tab has no middle element: Undef, after a report.
Value TabMedian::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (bad_arg_type<TabValue>(args[0], 1)) return Value();
    // Sorting works on this copy, so the argument keeps its order.
    data_tab_t copy = snapshot(env, args[0]->as<TabValue>()->val);
    if (copy.empty()) {
        coll_error("%s: the tab is empty, it has no median", name().c_str());
        return Value();
    }
    std::sort(copy.begin(), copy.end(), ValueKeyLess());
    const size_t n = copy.size();
    // An even count gives the lower of the two middle elements, with no averaging, so the result
    // is an element of the tab: index 2 for 5 elements, index 1 for 4.
    return copy[n % 2 ? (n - 1) / 2 : n / 2 - 1];
}

// The count -1 goes with an apply that never calls bad_arg_number and sorts out the number of
// arguments itself.
PushBack::PushBack(ScoreEnvironment* env) : PredefinedFunction(env, "@push_back", -1) {}

namespace {

bool names_a_type(const TaggedValue& v) {
    if (is_text(v)) return true;
    const TabValue* t = v.as<TabValue>();
    // The order of the tests matters: element 0 is read only once the storage is known to exist
    // and to hold something.
    return t && t->val && !t->val->empty() && is_text((*t->val)[0].forget());
}

} // namespace

// Two arguments append to a tab, three to five extend a NimValue. Either way the first argument is
// changed in place and returned.
Value PushBack::apply(_param_t& args) const {
    const size_t n = args.size();
    if (n == 2) {
        if (bad_arg_type<TabValue>(args[0], 1)) return Value();
        const tab_t& t = args[0]->as<TabValue>()->val;
        if (t) {
            // The copy is made before the hold is taken, so only the move into the tab happens
            // under it.
            Value copy(args[1]);
            EnvHold hold(env);
            t->push_back(std::move(copy));
        }
        return args[0];
    }
    // `n == 0` is tested first so that args[0] is not read from an empty list.
    if (n == 0 || bad_arg_type<NimValue>(args[0], 1)) {
        if (n == 0) coll_error("Bad arguments in function call %s [t25c]", name().c_str());
        return Value();
    }
    const nim_t& m = args[0]->as<NimValue>()->val;
    // Stays false for null storage, for a number of arguments outside 3 to 5 and when add_last
    // refuses; all three end in the same report.
    bool taken = false;
    if (m && n >= 3 && n <= 5) {
        EnvHold hold(env);
        if (n == 3) {
            taken = m->add_last(string_value("linear"), args[1], args[2]);
        } else if (n == 4 && names_a_type(args[3].forget())) {
            // The number of arguments alone cannot tell the two forms with four apart: a last
            // argument that is text, or a tab starting with text, is passed as the type, and
            // anything else as a value. This branch must therefore come before the plain n == 4.
            taken = m->add_last(args[3], args[1], args[2]);
        } else if (n == 4) {
            // When three values are given, the second goes to add_last ahead of the first: 1, 2, 3
            // become "linear", 2, 1, 3.
            taken = m->add_last(string_value("linear"), args[2], args[1], args[3]);
        } else {
            taken = m->add_last(args[4], args[2], args[1], args[3]);
        }
    }
    if (!taken) {
        coll_error("Bad arguments in function call %s [t25c]", name().c_str());
        return Value();
    }
    return args[0];
}

MapAndTabInsert::MapAndTabInsert(ScoreEnvironment* env) : PredefinedFunction(env, "@insert", 3) {}

Value MapAndTabInsert::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const TaggedValue& x = args[0].forget();
    EnvHold hold(env);
    if (x.is<MapValue>()) return add_in_map(x, args[1].forget(), args[2].forget());
    if (const TabValue* t = x.as<TabValue>()) {
        if (!args[1].is_numeric()) {
            coll_error("Bad argument 2 in function %s : an int is expected, got %s [t34]",
                       name().c_str(), args[1]->kindname());
            return Value();
        }
        // A tab without storage is returned as it is, with no report.
        if (!t->val) return args[0];
        const long k = args[1]->get_int();
        // The new element goes after position `k`: in a tab of 3, k = 0 inserts at index 1, and k
        // = 2 or more appends. A negative `k` inserts at the front. Adding 1 after the cast avoids
        // signed overflow for the largest `k`.
        const size_t at = k < 0 ? 0 : std::min(t->val->size(), static_cast<size_t>(k) + 1);
        Value copy(args[2]);
        t->val->insert(t->val->begin() + static_cast<long>(at), std::move(copy));
        return args[0];
    }
    coll_error("Bad argument 1 in function %s (got %s): a tab or map is expected [t33]",
               name().c_str(), x.kindname());
    return Value();
}

TabRemoveDuplicate::TabRemoveDuplicate(ScoreEnvironment* env)
    : PredefinedFunction(env, "@remove_duplicate", 1) {}

Value TabRemoveDuplicate::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const TaggedValue& x = args[0].forget();
    EnvHold hold(env);
    if (const TabValue* t = x.as<TabValue>()) {
        if (!t->val) return args[0];
        // The first occurrence of each value stays, in order: [1, 2, 1, 3, 2] becomes [1, 2, 3].
        // Each element is compared with those already kept, so the time grows with the square of
        // the length when few repeat.
        data_tab_t kept;
        for (Value& e : *t->val) {
            bool seen = false;
            for (const Value& k : kept)
                if (same_value(k, e)) {
                    seen = true;
                    break;
                }
            // Copied, not moved, so the tab stays whole until the swap.
            if (!seen) kept.push_back(e);
        }
        // The removed elements are released after the tab holds its new contents.
        t->val->swap(kept);
        return args[0];
    }
    if (const StringValue* s = x.as<StringValue>()) {
        if (!s->val) return args[0];
        // One flag per byte value; repetitions are judged byte by byte.
        bool seen[256] = {};
        std::string kept;
        for (char c : *s->val) {
            // A plain char may be negative, which would index before the start of `seen`.
            const auto b = static_cast<unsigned char>(c);
            if (seen[b]) continue;
            seen[b] = true;
            kept.push_back(c);
        }
        *s->val = std::move(kept);
        return args[0];
    }
    coll_error("Bad argument 1 in function %s (got %s): a tab or a string is expected",
               name().c_str(), x.kindname());
    return Value();
}
