// Reordering, repeating, interleaving and rescaling the elements of a tab (and mostly the
// characters of a string). Every result is a new value.
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Libraries/Function_tab.h"

#include "Exp/Values/TabLimits.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>

namespace {

// The elements of a tab or the bytes of a String or Symb, and the way back to a value
// of the same shape.
struct Items {
    // Tells which of the two containers below is in use; the other one stays empty.
    bool text = false;
    // Both containers are owned copies, so sorting or swapping them leaves the argument as it was.
    data_tab_t tab;
    std::string chars;

    size_t size() const { return text ? chars.size() : tab.size(); }
    // Both positions must be below size(); nothing is checked here.
    void swap_at(size_t i, size_t j) {
        if (text)
            std::swap(chars[i], chars[j]);
        else
            tab[i].swap(tab[j]);
    }
};

// Reports nothing itself; the overload below adds the message. `items` must be freshly made,
// because the tab branch does not reset `text`.
bool read_items(const ScoreEnvironment* env, const TaggedValue& v, Items& items) {
    if (const TabValue* t = v.as<TabValue>()) {
        items.tab = snapshot(env, t->val);
        return true;
    }
    if (is_text(v)) {
        items.text = true;
        items.chars = v.get_ustring();
        return true;
    }
    return false;
}

// A tab, or the text of a String or Symb; anything else is refused.
bool read_items(const FunctionDefinition& f, const ScoreEnvironment* env, const TaggedValue& v,
                Items& items) {
    if (read_items(env, v, items)) return true;
    coll_error("Bad argument 1 in function %s (got %s): tab or string expected [t33]",
               f.name().c_str(), v.kindname());
    return false;
}

// A result built by picking source positions in order.
template <class Pick>
Value picked(const Items& in, size_t count, Pick pick) {
    // `pick` is called with a function `put` and gives it source positions, which may repeat but
    // must be below the size of `in`. Since `put` has a different type in each branch, callers
    // pass generic lambdas. `count` only sets the capacity; the calls to `put` decide the length.
    if (in.text) {
        std::string out;
        out.reserve(count);
        pick([&](size_t i) { out.push_back(in.chars[i]); });
        return string_value(out);
    }
    data_tab_t out;
    out.reserve(count);
    pick([&](size_t i) { out.push_back(in.tab[i]); });
    return new_tab(std::move(out));
}

// The count comes as a double so that a product too large for size_t can still be compared with
// the limit and printed, where an integer product would already have wrapped round.
bool too_large(const FunctionDefinition& f, double count) {
    if (count <= static_cast<double>(max_tab_size)) return false;
    coll_error("%s: a result of %.0f elements is too large (at most %zu)", f.name().c_str(), count,
               max_tab_size);
    return true;
}

} // namespace

// ---- "@scramble" ----

Scramble::Scramble(ScoreEnvironment* env) : PredefinedFunction(env, "@scramble", 1) {}

namespace {

std::uint32_t fresh_seed() {
    try {
        // Opening or reading the device may throw; the clock then provides the seed, so a caller
        // gets one in either case.
        std::random_device device("/dev/urandom");
        return device();
    } catch (...) {
        // The cast keeps the low 32 bits of the tick count, which are the ones that change
        // fastest.
        return static_cast<std::uint32_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

} // namespace

Value Scramble::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    Items items;
    if (!read_items(*this, env, args[0].forget(), items)) return Value();
    const size_t n = items.size();
    // With zero or one item there is nothing to reorder, and no seed is drawn.
    if (n > 1) {
        // The generator is local to the call, so concurrent calls need no lock, unlike those of
        // "@sputter".
        std::mt19937 gen(fresh_seed());
        // A Fisher-Yates shuffle from the front: position `i` receives an item drawn from those
        // not yet placed, then is left alone. The last position needs no draw, since one item
        // remains for it.
        for (size_t i = 0; i + 1 < n; ++i) {
            // Both ends of the range are included. With n = 4 and i = 1, the offset runs from 0 to
            // 2 and reaches positions 1 to 3. Offset 0 has to be possible, or an item could never
            // stay in place and some orders would not occur.
            std::uniform_int_distribution<size_t> offset(0, n - 1 - i);
            const size_t j = offset(gen);
            if (j != 0) items.swap_at(i, i + j);
        }
    }
    return items.text ? string_value(items.chars) : new_tab(std::move(items.tab));
}

// ---- "@rotate" ----

Rotate::Rotate(ScoreEnvironment* env) : PredefinedFunction(env, "@rotate", 2) {}

// A positive count moves the items towards the end, a negative one towards the front: "abcde"
// rotated by 2 gives "deabc", and by -2 gives "cdeab".
Value Rotate::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (!args[1].is_numeric()) {
        coll_error("Bad argument 2 in function %s (got %s): a numeric is expected [t50]",
                   name().c_str(), args[1]->kindname());
        return Value();
    }
    Items items;
    if (!read_items(*this, env, args[0].forget(), items)) return Value();
    const long n = static_cast<long>(items.size());
    // Must come before the remainder below, as dividing by a zero length is undefined.
    if (n == 0) return picked(items, 0, [](auto) {});
    // Full turns change nothing. Reducing the count first also keeps i - k small, so it cannot
    // overflow for an extreme argument.
    const long k = args[1]->get_int() % n;
    // Position `i` of the result takes the item at i - k. In C++ the remainder of a negative
    // number is negative or zero, hence the added `n` and the second remainder: with n = 5, k = 2
    // and i = 0, -2 becomes 3.
    return picked(items, static_cast<size_t>(n), [n, k](auto put) {
        for (long i = 0; i < n; ++i)
            put(static_cast<size_t>(((i - k) % n + n) % n));
    });
}

// ---- "@permute" ----

Permute::Permute(ScoreEnvironment* env) : PredefinedFunction(env, "@permute", 2) {}

namespace {

// The number of distinct orders of the items; any value beyond 2^53 stands for "more
// than any step count".
template <class Seq, class Equal>
double distinct_orders(const Seq& sorted, Equal equal) {
    // Counts the orders item by item: the factorial of the length divided by the factorial of each
    // run of equal items. The input must be sorted, so that equal items are neighbours. For "aab"
    // the count goes 1, then 1 * 2 / 2 = 1, then 1 * 3 / 1 = 3. An empty input has one order.
    double count = 1;
    size_t run = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        // Length so far of the current run of equal items; it starts again at 1 when the item
        // changes.
        run = i > 0 && equal(sorted[i - 1], sorted[i]) ? run + 1 : 1;
        count = count * static_cast<double>(i + 1) / static_cast<double>(run);
        // Beyond 2^53 a double no longer holds every whole number, so an exact count is given up.
        // Leaving here also keeps long inputs from growing the count to infinity.
        if (count > 9007199254740992.0) return count;
    }
    // The product may be rounded before it is divided, so the count is brought back to the nearest
    // whole number.
    return std::round(count);
}

template <class Seq, class Less, class Equal>
void permute(Seq& s, long k, Less less, Equal equal) {
    // The sorted order is permutation 0, so the result depends on the items and `k` but not on the
    // order in which they were given. It is also what distinct_orders requires.
    safe_sort(s, less);
    const double orders = distinct_orders(s, equal);
    // The sequence of permutations is a cycle: only the remainder moves.
    if (orders <= 9007199254740992.0) k = static_cast<long>(std::fmod(double(k), orders));
    // After the last order, next_permutation returns to the sorted one, so its result can be
    // ignored. For "aab" with k = 4 and 3 orders, one step remains and gives "aba".
    for (long i = 0; i < k; ++i)
        std::next_permutation(s.begin(), s.end(), less);
}

} // namespace

Value Permute::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (!args[1].is_numeric()) {
        coll_error("Bad argument 2 in function %s (got %s): a numeric is expected [t61]",
                   name().c_str(), args[1]->kindname());
        return Value();
    }
    const long k = args[1]->get_int();
    // Steps only go forward, so a negative number is refused; 0 is accepted and gives the sorted
    // items.
    if (k < 0) {
        coll_error("Bad argument 2 in function %s (got %s): a positive int is expected [t63]",
                   name().c_str(), args[1]->kindname());
        return Value();
    }
    Items items;
    if (!read_items(*this, env, args[0].forget(), items)) return Value();
    if (items.text) {
        // The equality must agree with the order: distinct_orders finds runs with the first while
        // next_permutation advances with the second. If they differed, the remainder would be
        // taken over the wrong cycle length. The tab call below pairs the key order with a key
        // comparison for the same reason.
        permute(items.chars, k, signed_less, [](char a, char b) { return a == b; });
        return string_value(items.chars);
    }
    // next_permutation needs a strict weak order: the key order of values.
    permute(items.tab, k, ValueKeyLess(),
            [](const Value& a, const Value& b) { return value_key_compare(a, b) == 0; });
    return new_tab(std::move(items.tab));
}

// ---- "@stutter" ----

Stutter::Stutter(ScoreEnvironment* env) : PredefinedFunction(env, "@stutter", 2) {}

Value Stutter::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (!args[1].is_numeric()) {
        coll_error("Bad argument 2 in function %s (got %s): a numeric is expected [t46]",
                   name().c_str(), args[1]->kindname());
        return Value();
    }
    const long k = args[1]->get_int();
    if (k < 0) {
        coll_error("Bad argument 2 in function %s (got %s): a positive int is expected [t47]",
                   name().c_str(), args[1]->kindname());
        return Value();
    }
    Items items;
    if (!read_items(*this, env, args[0].forget(), items)) return Value();
    const size_t n = items.size();
    // Checked in floating point before the integer product is formed, so that product is computed
    // only for a size within the limit.
    if (too_large(*this, static_cast<double>(n) * static_cast<double>(k))) return Value();
    // Each item is repeated `k` times before the next one: [1, 2] with k = 2 gives [1, 1, 2, 2],
    // and k = 0 gives an empty result.
    return picked(items, n * static_cast<size_t>(k), [n, k](auto put) {
        for (size_t i = 0; i < n; ++i)
            for (long r = 0; r < k; ++r)
                put(i);
    });
}

// ---- "@sputter" ----

Sputter::Sputter(ScoreEnvironment* env) : PredefinedFunction(env, "@sputter", 3) {}

namespace {

// One sequence for the process, from the generator's default seed, so that the same
// calls after a load give the same results; calls from several threads take turns.
std::mutex sputter_lock;
// Advanced only while sputter_lock is held. Any additional draw elsewhere would shift the results
// of later calls.
std::mt19937 sputter_gen;

} // namespace

// An empty sequence has no entry to repeat: the result is empty.
Value Sputter::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    // Asks for a FloatValue, which is narrower than the is_numeric test used on the third
    // argument.
    if (!args[1]->is<FloatValue>()) {
        coll_error("Bad argument 2 in function %s (got %s): a float is expected [t53]",
                   name().c_str(), args[1]->kindname());
        return Value();
    }
    if (!args[2].is_numeric()) {
        coll_error("Bad argument 3 in function %s (got %s): a numeric is expected [t54]",
                   name().c_str(), args[2]->kindname());
        return Value();
    }
    const long k = args[2]->get_int();
    if (k < 0) {
        coll_error("Bad argument 3 in function %s (got %s): a positive int is expected [t55]",
                   name().c_str(), args[2]->kindname());
        return Value();
    }
    const float p = static_cast<float>(args[1]->get_double());
    // Written as a negation so that NaN, for which both comparisons are false, is refused too.
    if (!(p >= 0.0f && p <= 1.0f)) {
        coll_error("Bad argument 2 in function %s (got %s): a probability p, 0 <= p <= 1 is "
                   "expected [t56]",
                   name().c_str(), args[1]->kindname());
        return Value();
    }
    Items items;
    if (!read_items(*this, env, args[0].forget(), items)) return Value();
    const size_t n = items.size();
    // Must come before the loop below, which puts position 0 first without checking that it
    // exists. No draw is used up in this case.
    if (n == 0) return picked(items, 0, [](auto) {});
    if (too_large(*this, static_cast<double>(k))) return Value();
    // All draws are taken in one block under the lock and the result is built after it is
    // released. Simultaneous calls therefore each get a consecutive stretch of the sequence, and
    // the lock is not held while values are copied.
    std::vector<std::uint32_t> draws(static_cast<size_t>(k));
    {
        std::lock_guard<std::mutex> hold(sputter_lock);
        for (auto& d : draws)
            d = static_cast<std::uint32_t>(sputter_gen());
    }
    return picked(items, static_cast<size_t>(k), [&](auto put) {
        size_t cursor = 0;
        for (std::uint32_t d : draws) {
            put(cursor);
            // Scales the 32-bit draw to the range from 0 to 1. `p` is the chance of staying on the
            // same item: a draw of 2^31 gives 0.5, which moves on when p is 0.5 and stays when p
            // is 0.6. Once the last item is reached, it fills the rest of the result.
            const float u = static_cast<float>(d) * 0x1p-32f;
            if (u >= p && cursor + 1 < n) ++cursor;
        }
    });
}

// ---- "@lace" ----

Lace::Lace(ScoreEnvironment* env) : PredefinedFunction(env, "@lace", 2) {}

// An element that is an empty tab has nothing to give in turn: it is taken whole.
Value Lace::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (bad_arg_type<TabValue>(args[0], 1)) return Value();
    if (!args[1].is_numeric()) {
        coll_error("Bad argument 2 in function %s (got %s): a numeric is expected [t58]",
                   name().c_str(), args[1]->kindname());
        return Value();
    }
    const long k = args[1]->get_int();
    if (k < 0) {
        coll_error("Bad argument 2 in function %s (got %s): a positive int is expected [t59]",
                   name().c_str(), args[1]->kindname());
        return Value();
    }
    const data_tab_t t = snapshot(env, args[0]->as<TabValue>()->val);
    // An empty tab has to be refused before the loop, which takes a remainder by its size.
    if (t.empty()) {
        coll_error("Bad argument 1 in function %s : tab is empty [t59b]", name().c_str());
        return Value();
    }
    if (too_large(*this, static_cast<double>(k))) return Value();
    // One reading position for each element of the outer tab, so a nested tab that appears twice
    // advances separately in each place.
    std::vector<size_t> counters(t.size(), 0);
    data_tab_t out;
    out.reserve(static_cast<size_t>(k));
    for (long i = 0; i < k; ++i) {
        // The outer elements take turns, starting again from the first after the last.
        const size_t j = static_cast<size_t>(i) % t.size();
        const TabValue* u = t[j]->as<TabValue>();
        const data_tab_t* inner = u ? &elements_of(u->val) : nullptr;
        // An element that is not a tab is given whole at each of its turns.
        if (!inner || inner->empty()) {
            out.push_back(t[j]);
            continue;
        }
        // Nested tabs are read in a circle: [[1, 2, 3], 9] with k = 8 gives 1, 9, 2, 9, 3, 9, 1,
        // 9.
        out.push_back((*inner)[counters[j] % inner->size()]);
        counters[j] = (counters[j] + 1) % inner->size();
    }
    return new_tab(std::move(out));
}

// ---- "@normalize" ----

TabNormalize::TabNormalize(ScoreEnvironment* env) : PredefinedFunction(env, "@normalize", -1) {}

Value TabNormalize::apply(_param_t& args) const {
    const size_t n = args.size();
    if (n != 1 && n != 3) {
        coll_error("Bad arguments number in function call %s (1 or 3 expected, %zu provided) "
                   "[t37]",
                   name().c_str(), n);
        return Value();
    }
    if (bad_arg_type<TabValue>(args[0], 1)) return Value();
    const data_tab_t t = snapshot(env, args[0]->as<TabValue>()->val);
    // Comes before the range is looked at, so an empty tab gives an empty tab even with a bad
    // range.
    if (t.empty()) return new_tab({});
    // The range used when only the tab is given.
    double lo = 0, hi = 1;
    if (n == 3) {
        if (!args[1].is_numeric() || !args[2].is_numeric()) {
            coll_error("Bad range (arg 2 and 3) for function %s: a numeric range is expected "
                       "[t39]",
                       name().c_str());
            return Value();
        }
        lo = args[1]->get_double();
        hi = args[2]->get_double();
        // Equal bounds are refused as well as reversed ones.
        if (hi <= lo) {
            coll_error("Bad range for function %s: min = %f < %f = max [t40]", name().c_str(), lo,
                       hi);
            return Value();
        }
    }
    // `a` and `b` become the smallest and largest elements. The same pass checks that each element
    // is numeric, so the second loop can convert them without testing.
    double a = 0, b = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (!t[i].is_numeric()) {
            coll_error(i == 0 ? "Bad element in tab for function %s: a numeric is expected "
                                "instead of '%s' [t41]"
                              : "Bad element in tab for function %s: a numeric is expected "
                                "instead of '%s' [t42]",
                       name().c_str(), t[i]->get_string().c_str());
            return Value();
        }
        const double x = t[i]->get_double();
        // Both start from the first element, not from 0, which would be wrong for a tab lying
        // wholly above or below zero.
        a = i == 0 ? x : std::min(a, x);
        b = i == 0 ? x : std::max(b, x);
    }
    // Guards the division below. A tab of one element also ends here.
    if (a == b) {
        coll_error("Bad tab for function %s: no possible normalization (all elements are equals) "
                   "[t43]",
                   name().c_str());
        return Value();
    }
    // A linear map sending `a` to `lo` and `b` to `hi`. For [2, 4, 6] and the range 0 to 10, the
    // factor is 10 / 4 = 2.5 and the result is [0.0, 5.0, 10.0]. The results are floats even when
    // the elements were integers.
    const double s = (hi - lo) / (b - a);
    data_tab_t out;
    out.reserve(t.size());
    for (const Value& e : t)
        out.push_back(FloatValue((e->get_double() - a) * s + lo));
    return new_tab(std::move(out));
}
