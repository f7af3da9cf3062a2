// Score functions applied over the elements of a tab ("@map", "@scan", "@reduce",
// "@succession") and sorting ("@sort").
//
// A function of the score runs between two elements and may change the tab it is
// applied over, from this thread or (under the environment lock) from another: the walk
// goes over a copy taken under that lock. A sort with a comparison function of the
// score sorts such a copy too and puts the result back under the lock; the comparison
// need not be a strict weak order (`safe_sort`).
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Libraries/Function_tab.h"

#include "Exp/Functions/CallArguments.h"

#include <algorithm>
#include <vector>

namespace {

bool refuse_function(const FunctionDefinition& f, const TaggedValue& v, const char* fmt) {
    if (is_applicable_value(v)) return false;
    coll_error(fmt, f.name().c_str(), v.kindname());
    return true;
}

} // namespace

MapOnTab::MapOnTab(ScoreEnvironment* env) : PredefinedFunction(env, "@map", 2) {}

Value MapOnTab::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const TaggedValue& f = args[0].forget();
    if (refuse_function(*this, f,
                        "Bad argument type for arg 1 in function call %s: expect a funct got a "
                        "%s [t7]"))
        return Value();
    if (bad_arg_type<TabValue>(args[1], 2)) return Value();
    const Snapshot copy(env, args[1]->as<TabValue>()->val);
    const data_tab_t& in = copy.elements();
    data_tab_t out;
    out.reserve(in.size());
    for (const Value& e : in)
        out.push_back(f.apply(e));
    return new_tab(std::move(out));
}

ScanOnTab::ScanOnTab(ScoreEnvironment* env) : PredefinedFunction(env, "@scan", 2) {}

Value ScanOnTab::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const TaggedValue& f = args[0].forget();
    if (refuse_function(*this, f,
                        "Bad argument type for arg 1 in function call %s: expect a funct got a "
                        "%s [T10]"))
        return Value();
    if (bad_arg_type<TabValue>(args[1], 2)) return Value();
    const Snapshot copy(env, args[1]->as<TabValue>()->val);
    const data_tab_t& in = copy.elements();
    data_tab_t out;
    if (in.empty()) return new_tab(std::move(out));
    out.reserve(in.size());
    Value acc = in[0];
    out.push_back(acc);
    local_pack<2> pack(2);
    for (size_t i = 1; i < in.size(); ++i) {
        (*pack)[0] = std::move(acc);
        (*pack)[1] = in[i];
        acc = f.apply(*pack);
        out.push_back(acc);
    }
    return new_tab(std::move(out));
}

ReduceOnTab::ReduceOnTab(ScoreEnvironment* env) : PredefinedFunction(env, "@reduce", -1) {}

Value ReduceOnTab::apply(_param_t& args) const {
    const char* const refused =
        "Bad argument type in function call %s: expect a funct got a %s [T13]";
    const size_t n = args.size();
    if (n != 2 && n != 3) {
        coll_error("%s: 2 or 3 arguments expected,  %zu provided", name().c_str(), n);
        if (n >= 1) refuse_function(*this, args[0].forget(), refused);
        return Value();
    }
    const TaggedValue& f = args[0].forget();
    if (refuse_function(*this, f, refused)) return Value();
    if (bad_arg_type<TabValue>(args[n - 1], static_cast<int>(n))) return Value();
    const Snapshot copy(env, args[n - 1]->as<TabValue>()->val);
    const data_tab_t& in = copy.elements();
    size_t from = 0;
    Value acc;
    if (n == 3) {
        acc = args[1];
    } else {
        if (in.empty()) return Value();
        acc = in[0];
        from = 1;
    }
    local_pack<2> pack(2);
    for (size_t i = from; i < in.size(); ++i) {
        (*pack)[0] = std::move(acc);
        (*pack)[1] = in[i];
        acc = f.apply(*pack);
    }
    return acc;
}

SuccOnTab::SuccOnTab(ScoreEnvironment* env) : PredefinedFunction(env, "@succession", 2) {}

Value SuccOnTab::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const TaggedValue& f = args[0].forget();
    if (refuse_function(*this, f,
                        "Bad argument type for arg 1 in function call %s: expect a funct got a "
                        "%s [T83]"))
        return Value();
    if (bad_arg_type<TabValue>(args[1], 2)) return Value();
    const Snapshot copy(env, args[1]->as<TabValue>()->val);
    const data_tab_t& in = copy.elements();
    data_tab_t out;
    if (in.size() < 2) return new_tab(std::move(out));
    out.reserve(in.size() - 1);
    local_pack<2> pack(2);
    for (size_t i = 0; i + 1 < in.size(); ++i) {
        (*pack)[0] = in[i];
        (*pack)[1] = in[i + 1];
        out.push_back(f.apply(*pack));
    }
    return new_tab(std::move(out));
}

// ---- sorting ----

TabSort::TabSort(ScoreEnvironment* env) : PredefinedFunction(env, "@sort", -1) {}

namespace {

// The order of values of a tab of Ints is the order of their numbers, and Ints have no
// identity: sorting the numbers gives the same tab, without a comparison through the
// kinds per step.
bool sort_ints(data_tab_t& t) {
    std::vector<long> numbers;
    numbers.reserve(t.size());
    for (const Value& e : t) {
        const IntValue* i = e->as<IntValue>();
        if (!i) return false;
        numbers.push_back(i->val);
    }
    std::sort(numbers.begin(), numbers.end());
    for (size_t i = 0; i < numbers.size(); ++i)
        t[i] = IntValue(numbers[i]);
    return true;
}

// The comparison function of the score applied to copies of the two elements.
struct WrapSortFct {
    const FunctionDefinition* cmp;
    bool operator()(const Value& a, const Value& b) const {
        local_pack<2> pack(2);
        (*pack)[0] = a;
        (*pack)[1] = b;
        return cmp->apply(*pack)->get_bool();
    }
    // Each comparison gets two strings of its own: the function may keep its arguments
    // or change them in place without touching the next comparison.
    bool operator()(char a, char b) const {
        local_pack<2> pack(2);
        (*pack)[0] = string_value(std::string(1, a));
        (*pack)[1] = string_value(std::string(1, b));
        return cmp->apply(*pack)->get_bool();
    }
};

} // namespace

Value TabSort::apply(_param_t& args) const {
    const size_t n = args.size();
    if (n != 1 && n != 2) {
        coll_error("Bad arguments number in function call %s (one or two expected, %zu "
                   "provided) [t80]",
                   name().c_str(), n);
        return Value();
    }
    const TaggedValue& x = args[0].forget();
    const TabValue* tab = x.as<TabValue>();
    const StringValue* text = x.as<StringValue>();
    if (!tab && !text) {
        coll_error("Bad arguments type in function call %s : first arg must be stringor tab (got "
                   "%s) [t72b]",
                   name().c_str(), x.kindname());
        return Value();
    }
    if (n == 2 && !args[1]->is<FctValue>()) {
        coll_error("Bad argument 2 in function %s (got %s): a comparison function is expected "
                   "[t82]",
                   name().c_str(), args[1]->kindname());
        return Value();
    }
    if ((tab && !tab->val) || (text && !text->val)) return args[0];
    if (n == 1) {
        // No score code runs: the payload is sorted in place under the lock, in the key
        // order of values (a strict weak order, unlike the plain order of values).
        EnvHold hold(env);
        if (text)
            safe_sort(*text->val, signed_less);
        else if (!sort_ints(*tab->val))
            std::sort(tab->val->begin(), tab->val->end(), ValueKeyLess());
        return args[0];
    }
    const FunctionDefinition* cmp = args[1]->get_fct();
    if (!cmp) return args[0];
    const WrapSortFct less{cmp};
    if (tab) {
        data_tab_t copy = snapshot(env, tab->val);
        safe_sort(copy, less);
        EnvHold hold(env);
        tab->val->swap(copy);
    } else {
        std::string copy;
        {
            EnvHold hold(env);
            copy = *text->val;
        }
        safe_sort(copy, less);
        EnvHold hold(env);
        text->val->swap(copy);
    }
    return args[0];
}
