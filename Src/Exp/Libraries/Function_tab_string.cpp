// Tabs and strings read as sequences: reversal, prefixes, suffixes and unbroken runs
// (optionally under a comparison function of the score), the character classes, and
// "@explode", which cuts a string into a tab of strings.
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Libraries/Function_tab.h"

#include "Base/Error.h"
#include "Exp/Functions/CallArguments.h"

#include <algorithm>

// Reverses, compares and cuts sequences, building new values and leaving the arguments as they
// are. The prefix, suffix and run tests share one path: the arguments are read into a Comparison,
// which then checks a whole sequence at a given offset of the other. Cutting by separators or by
// predicate also shares one loop, while cutting by indices has its own. Tabs are copied first, so
// no hold is needed while a score function runs. Texts are handled byte by byte throughout.
TabStringReverse::TabStringReverse(ScoreEnvironment* env)
    : PredefinedFunction(env, "@reverse", 1) {}

// Works on a private copy in both cases, so reversing in place does not touch the argument. Nested
// tabs keep their own order: [1, [2, 3]] gives [[2, 3], 1].
Value TabStringReverse::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const TaggedValue& x = args[0].forget();
    if (const TabValue* t = x.as<TabValue>()) {
        data_tab_t out = snapshot(env, t->val);
        std::reverse(out.begin(), out.end());
        return new_tab(std::move(out));
    }
    if (is_text(x)) {
        std::string out = x.get_ustring();
        std::reverse(out.begin(), out.end());
        return string_value(out);
    }
    coll_error("Bad argument type in function call %s (got %s) [t16]", name().c_str(),
               x.kindname());
    return Value();
}

// ---- prefixes, suffixes and runs ----

namespace {

// Two sequences of the same family, and the element comparison: the equality of the
// value order, or the score's function applied to the two elements (each byte of a text
// as a new one-character String).
struct Comparison {
    // Null selects the built-in equality. The pointer is not owned: it comes from the call's
    // arguments, which must outlive the comparison.
    const FunctionDefinition* f = nullptr;
    data_tab_t a, b;
    std::string sa, sb;
    // Tells which pair is filled: `sa` and `sb` when true, `a` and `b` when false. The size
    // methods and `equal` depend on it.
    bool text = false;

    size_t size_a() const { return text ? sa.size() : a.size(); }
    size_t size_b() const { return text ? sb.size() : b.size(); }
    // `i` indexes the first sequence and `j` the second. The function gets them in that order,
    // which matters when it is not symmetric, such as a "less than".
    bool equal(size_t i, size_t j) const {
        if (!f) return text ? sa[i] == sb[j] : same_value(a[i], b[j]);
        local_pack<2> pack(2);
        if (text) {
            (*pack)[0] = string_value(std::string(1, sa[i]));
            (*pack)[1] = string_value(std::string(1, sb[j]));
        } else {
            (*pack)[0] = a[i];
            (*pack)[1] = b[j];
        }
        return f->apply(*pack)->get_bool();
    }
    // True when the whole first sequence matches the second from `offset` on; an empty first
    // sequence always matches. There is no bounds test: callers must ensure that offset + size_a()
    // does not exceed size_b().
    bool holds_at(size_t offset) const {
        for (size_t i = 0; i < size_a(); ++i)
            if (!equal(i, offset + i)) return false;
        return true;
    }
};

// The checks shared by the three functions, in their order; false after a report.
// `subsequence` picks the codes of "@is_subsequence" in the reports, those of the prefix and
// suffix tests otherwise.
bool read_comparison(const PredefinedFunction& fn, const ScoreEnvironment* env, _param_t& args,
                     bool subsequence, Comparison& c) {
    const size_t n = args.size();
    if (n != 2 && n != 3) {
        coll_error(subsequence ? "%s: Bad arguments number in function call (2 or 3 expected, "
                                 "%zu provided) [t16b]"
                               : "%s: Bad arguments number in function call (2 or 3 expected, "
                                 "%zu provided) [t15b]",
                   fn.name().c_str(), n);
        return false;
    }
    if (n == 3) {
        if (fn.bad_arg_type<FctValue>(args[2], 3, "(optional argument must be a function)"))
            return false;
        c.f = args[2]->get_fct();
        // The null test must come first, as the number of arguments is read through the pointer.
        // Two are required because `equal` always passes a pair.
        if (!c.f || c.f->nb_args() != 2) {
            coll_error(subsequence ? "Bad arguments in function call %s: optional third arg "
                                     "must be a binary function [t16d]"
                                   : "Bad arguments in function call %s: optional third arg "
                                     "must be a binary function [t15d]",
                       fn.name().c_str());
            coll_error("Bad arguments: got function %s", c.f ? c.f->name().c_str() : "");
            return false;
        }
    }
    const TaggedValue& a = args[0].forget();
    const TaggedValue& b = args[1].forget();
    const TabValue* ta = a.as<TabValue>();
    const TabValue* tb = b.as<TabValue>();
    // Both sequences must be of the same family: a tab against a text reaches the report at the
    // end.
    if (ta && tb) {
        c.a = snapshot(env, ta->val);
        c.b = snapshot(env, tb->val);
        return true;
    }
    if (is_text(a) && is_text(b)) {
        c.text = true;
        c.sa = a.get_ustring();
        c.sb = b.get_ustring();
        return true;
    }
    coll_error("Bad argument type in function call %s (got %s) [t16]", fn.name().c_str(),
               a.kindname());
    return false;
}

} // namespace

TabStringPrefix::TabStringPrefix(ScoreEnvironment* env, const std::string& name, bool p)
    : PredefinedFunction(env, name, -1), prefix(p) {}

Value TabStringPrefix::apply(_param_t& args) const {
    Comparison c;
    if (!read_comparison(*this, env, args, false, c)) return Value();
    const size_t m = c.size_a(), n = c.size_b();
    // Besides giving the answer for a first sequence that is too long, this keeps the unsigned n -
    // m below from wrapping round.
    if (n < m) return BoolValue(false);
    // A suffix is a match at the only offset where both ends meet: sizes 2 and 5 give offset 3.
    return BoolValue(c.holds_at(prefix ? 0 : n - m));
}

TabStringSubSeq::TabStringSubSeq(ScoreEnvironment* env)
    : PredefinedFunction(env, "@is_subsequence", -1) {}

// Looks for the first sequence as an unbroken run in the second and gives the index where it
// starts. [2, 3] in [1, 2, 3] fails at 0 and holds at 1, so the result is 1.
Value TabStringSubSeq::apply(_param_t& args) const {
    Comparison c;
    if (!read_comparison(*this, env, args, true, c)) return Value();
    const size_t m = c.size_a(), n = c.size_b();
    // An empty sequence is found at the start, even in another empty one.
    if (m == 0) return IntValue(0);
    if (m > n) return BoolValue(false);
    // The last start tried is n - m, which keeps holds_at within the second sequence.
    for (size_t s = 0; s + m <= n; ++s)
        if (c.holds_at(s)) return IntValue(static_cast<long>(s));
    return IntValue(-1);
}

// ---- character classes ----

IsCharX::IsCharX(ScoreEnvironment* env, const std::string& name, fn_t f)
    : PredefinedFunction(env, name, 1), fn(f) {}

// An empty string gives true, as no character fails the test. The walk stops at the first one that
// does.
Value IsCharX::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (bad_arg_type<StringValue>(args[0], 1)) return Value();
    // The cast fixes the sign whatever the platform's plain char: the byte 0xE9 reaches `fn` as
    // -23, so `fn` must cope with negative values.
    for (char c : args[0]->get_ustring())
        if (!fn(static_cast<signed char>(c))) return BoolValue(false);
    return BoolValue(true);
}

// ---- "@explode" ----

StringExplode::StringExplode(ScoreEnvironment* env) : PredefinedFunction(env, "@explode", -1) {}

namespace {

// Pieces start at 0 and at each position i > start for which `cut(i)` holds; the
// character opening a piece is never tested.
template <class Cut>
Value cut_before(const std::string& s, Cut cut) {
    // The character that causes a cut opens the next piece and is not dropped: "a,b" cut at the
    // comma gives "a" and ",b". Two cuts in a row give a one-character piece, never an empty one.
    data_tab_t out;
    // Without this exit the final push would add an empty piece for an empty string.
    if (s.empty()) return new_tab(std::move(out));
    size_t start = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if (cut(i)) {
            out.push_back(string_value(s.substr(start, i - start)));
            start = i;
        }
    out.push_back(string_value(s.substr(start)));
    return new_tab(std::move(out));
}

// `separators` is a set of characters, not a text to find as a whole: ", " cuts before each comma
// and before each space. With no separator the string stays in one piece.
Value cut_at_separators(const std::string& s, const std::string& separators) {
    if (separators.empty()) return s.empty() ? new_tab({}) : new_tab({string_value(s)});
    return cut_before(s, [&](size_t i) { return separators.find(s[i]) != std::string::npos; });
}

} // namespace

Value StringExplode::apply(_param_t& args) const {
    const size_t n = args.size();
    if (n != 1 && n != 2) {
        coll_error("%s: bad argument numbers: 1 or 2 expected, %zu provided", name().c_str(), n);
        return Value();
    }
    if (bad_arg_type<StringValue>(args[0], 1)) return Value();
    // A copy, so the text being cut stays the same while a predicate runs score code.
    const std::string s = args[0]->get_ustring();
    if (n == 1) {
        data_tab_t out;
        out.reserve(s.size());
        for (char c : s)
            out.push_back(string_value(std::string(1, c)));
        return new_tab(std::move(out));
    }
    const TaggedValue& c = args[1].forget();
    if (is_text(c)) return cut_at_separators(s, c.get_ustring());
    if (const TabValue* t = c.as<TabValue>()) {
        const data_tab_t cuts = snapshot(env, t->val);
        // Both start true and can only be cleared, so a mixed tab clears both and is refused,
        // while an empty one clears neither.
        bool numbers = true, texts = true;
        for (const Value& e : cuts) {
            numbers = numbers && e.is_numeric();
            texts = texts && is_text(e.forget());
        }
        if (!numbers && !texts) {
            coll_error("%s: bad second argument: it must be a tab of integers or a tab of string",
                       name().c_str());
            return Value();
        }
        // The texts are joined into one set, so ["ab", ","] cuts before a, b or a comma, just like
        // "ab,". An empty tab joins to no separator at all.
        if (cuts.empty() || texts) {
            std::string separators;
            for (const Value& e : cuts)
                separators += e->get_ustring();
            return cut_at_separators(s, separators);
        }
        data_tab_t out;
        // Start of the piece being built, and so the lowest index still allowed. "abcdef" with [2,
        // 4] gives "ab", "cd" and "ef".
        size_t h = 0;
        for (const Value& e : cuts) {
            const long k = e->get_int();
            // Compared as signed numbers, so a negative index is refused here before the cast
            // below could turn it into a huge one.
            if (k < static_cast<long>(h)) {
                coll_error("%s: bad second argument: if it is a tab of indices, they must be "
                           "given in ascending order",
                           name().c_str());
                return Value();
            }
            // An index past the end counts as the end: 9 on "abc" closes the piece at 3.
            const size_t at = std::min(static_cast<size_t>(k), s.size());
            // Skips an index equal to the current start, such as 0 at the beginning or a repeated
            // one, which would give an empty piece.
            if (at == h) continue;
            out.push_back(string_value(s.substr(h, at - h)));
            h = at;
        }
        // The rest after the last index forms a piece only if something is left.
        if (h < s.size()) out.push_back(string_value(s.substr(h)));
        return new_tab(std::move(out));
    }
    // Any of these kinds can serve as the predicate: it is applied to each character after the
    // first, as a one-character String, and a true result opens a new piece there.
    if (c.is<FctValue>() || c.is<PafValue>() || c.is<MapValue>() || c.is<NimValue>()) {
        return cut_before(
            s, [&](size_t i) { return c.apply(string_value(std::string(1, s[i])))->get_bool(); });
    }
    coll_error("%s: bad argument type: second argument must be a string, a tab or a predicate, got "
               "%s",
               name().c_str(), c.kindname());
    return Value();
}
