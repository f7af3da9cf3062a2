// Regular expressions of the standard library over 8-bit text: "@r_compile" keeps a
// compiled expression under a key, "@r_match", "@r_search" and "@r_findall" apply a kept
// expression or a pattern given on the spot.
//
// The kept expressions are shared by every instance of the process, as scores expect
// (an expression compiled by one score is found by key from another). The cache is
// guarded by its own lock, holds at most `max_kept` keys, and hands out counted
// references to immutable expressions, so matching runs outside the lock.
//
// The standard library's matcher recurses once per state it passes for every character
// it consumes, so the stack it needs grows with the text times the pattern. Text can come
// from outside (OSC, files), and a score thread may already be deep in nested calls:
// small matches run in place, larger ones on a thread of their own with a large stack,
// and a text whose size times the pattern's goes beyond what that stack holds is refused
// with a report.
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Libraries/Function_tab.h"

#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Libraries/RegexBudget.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <regex>

struct RX_match::compiled {
    std::shared_ptr<const std::regex> rx;
    size_t pattern_size = 0;
};

namespace {

constexpr size_t max_kept = 4096;
constexpr size_t max_pattern = 4096;
// Text bytes times pattern bytes: at most a few hundred bytes of stack per unit even in
// instrumented builds.
constexpr size_t in_place_work = 8192;
constexpr size_t big_stack = size_t{256} << 20;

// Runs `work` on a thread with a stack of `big_stack` bytes and waits for it; what it
// throws is thrown again here. Without such a thread the work is refused.
void on_big_stack(const std::function<void()>& work) {
    struct Job {
        const std::function<void()>* work;
        std::exception_ptr failure;
    } job{&work, nullptr};
    auto body = [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
            (*j->work)();
        } catch (...) {
            j->failure = std::current_exception();
        }
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A thread on the default stack would overflow where this one is meant not to.
    if (pthread_attr_setstacksize(&attr, big_stack) != 0) {
        pthread_attr_destroy(&attr);
        throw std::regex_error(std::regex_constants::error_stack);
    }
    pthread_t thread;
    const int failed = pthread_create(&thread, &attr, body, &job);
    pthread_attr_destroy(&attr);
    if (failed) throw std::regex_error(std::regex_constants::error_stack);
    pthread_join(thread, nullptr);
    if (job.failure) std::rethrow_exception(job.failure);
}

} // namespace

void run_regex_work(size_t text, size_t pattern, const std::function<void()>& work) {
    const size_t units = (text + 1) * (pattern + 1);
    if (units <= in_place_work)
        work();
    else
        on_big_stack(work);
}

namespace {

// The name under which scores choose the grammar of their patterns.
const char* const grammar_variable = "$regexp_syntax";

const std::map<std::string, std::regex::flag_type>& grammars() {
    static const auto* table =
        new std::map<std::string, std::regex::flag_type>{{"ECMAScript", std::regex::ECMAScript},
                                                         {"ECMA", std::regex::ECMAScript},
                                                         {"default", std::regex::ECMAScript},
                                                         {"basic", std::regex::basic},
                                                         {"extended", std::regex::extended},
                                                         {"awk", std::regex::awk},
                                                         {"grep", std::regex::grep},
                                                         {"egrep", std::regex::egrep}};
    return *table;
}

std::regex::flag_type grammar_of(const ScoreEnvironment* env) {
    if (!env) return std::regex::ECMAScript;
    Value chosen;
    {
        ProtectEnv hold(env);
        if (!env->frame().is_defined_var(grammar_variable)) return std::regex::ECMAScript;
        chosen = env->frame().unsafe_get_var(grammar_variable);
    }
    if (!is_text(chosen.forget())) return std::regex::ECMAScript;
    auto found = grammars().find(chosen->get_ustring());
    return found == grammars().end() ? std::regex::ECMAScript : found->second;
}

// A function key compares by the function's name, which a process-wide table must not
// read after the function is gone: it is kept as that name.
Value cache_key(const TaggedValue& key) {
    if (const FctValue* f = key.as<FctValue>()) return string_value(f->val ? f->val->name() : "");
    return key.deep_copy();
}

struct Cache {
    std::mutex lock;
    std::map<Value, RX_match::compiled, ValueKeyLess> kept;
};

// Never destroyed: instances may still match while the process unloads.
Cache& cache() {
    static Cache* c = new Cache;
    return *c;
}

bool find_kept(const TaggedValue& key, RX_match::compiled& out) {
    const Value k = key.is<FctValue>() ? cache_key(key) : Value(key);
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    auto found = c.kept.find(k);
    if (found == c.kept.end()) return false;
    out = found->second;
    return true;
}

// False after the two reports of a pattern the library refuses.
bool compile(const ScoreEnvironment* env, const std::string& pattern, RX_match::compiled& out) {
    if (pattern.size() > max_pattern) {
        coll_error("bad regexp '%.64s...'", pattern.c_str());
        coll_error("@r_compile: pattern of %zu bytes, at most %zu are accepted", pattern.size(),
                   max_pattern);
        return false;
    }
    const std::regex::flag_type grammar = grammar_of(env);
    try {
        run_regex_work(pattern.size(), pattern.size(),
                       [&] { out.rx = std::make_shared<const std::regex>(pattern, grammar); });
        out.pattern_size = pattern.size();
        return true;
    } catch (const std::regex_error& e) {
        coll_error("bad regexp '%s'", pattern.c_str());
        coll_error("@r_compile: %s (err code: %i)", e.what(), static_cast<int>(e.code()));
        return false;
    }
}

Value piece(const budgeted_sub_match& m) {
    return string_value(m.matched ? m.str() : std::string());
}

// The whole match when the expression has no group, else groups 1 to n.
void groups_into(data_tab_t& out, const budgeted_match& m) {
    if (m.size() <= 1) {
        out.push_back(piece(m[0]));
        return;
    }
    for (size_t i = 1; i < m.size(); ++i)
        out.push_back(piece(m[i]));
}

Value groups(const budgeted_match& m) {
    data_tab_t out;
    groups_into(out, m);
    return new_tab(std::move(out));
}

} // namespace

RX_regex::RX_regex(ScoreEnvironment* env) : PredefinedFunction(env, "@r_compile", 2) {}

Value RX_regex::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (bad_arg_type<StringOrSymb>(args[1], 2)) return Value();
    RX_match::compiled rx;
    if (!compile(env, args[1]->get_ustring(), rx)) return Value();
    Value key = cache_key(args[0].forget());
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    auto found = c.kept.find(key);
    if (found != c.kept.end()) {
        found->second = std::move(rx);
    } else if (c.kept.size() >= max_kept) {
        coll_error("@r_compile: %zu regular expressions are kept already, no more can be kept",
                   max_kept);
        return Value();
    } else {
        c.kept.emplace(std::move(key), std::move(rx));
    }
    return args[0];
}

RX_match::RX_match(ScoreEnvironment* env, const char* name, routine_t r)
    : PredefinedFunction(env, name, 2), routine(r) {}

Value RX_match::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (bad_arg_type<StringValue>(args[1], 2)) return Value();
    const TaggedValue& r = args[0].forget();
    compiled rx;
    if (!find_kept(r, rx)) {
        if (!is_text(r)) {
            coll_error("Bad arguments type in function call %s : first arg must be a string or a "
                       "key given in a previous @regexp call (got %s)",
                       name().c_str(), r.kindname());
            return Value();
        }
        if (!compile(env, r.get_ustring(), rx)) return Value();
    }
    const std::string text = args[1]->get_ustring();
    if ((text.size() + 1) * (rx.pattern_size + 1) > regex_max_work) {
        coll_error("%s: a text of %zu bytes is too long for this regular expression (at most %zu)",
                   name().c_str(), text.size(), regex_max_work / (rx.pattern_size + 1) - 1);
        return Value();
    }
    try {
        Value result;
        run_regex_work(text.size(), rx.pattern_size, [&] { result = routine(rx, text); });
        return result;
    } catch (const regex_budget_spent& e) {
        // The pattern is sound: this text makes it backtrack past what a match may cost.
        coll_error("%s: matching '%s' against a text of %zu bytes was stopped after %zu steps: "
                   "the pattern backtracks too much on it",
                   name().c_str(), r.get_string().c_str(), text.size(), e.steps);
        return Value();
    } catch (const std::regex_error& e) {
        coll_error("bad regexp '%s'", r.get_string().c_str());
        coll_error("@r_compile: %s (err code: %i)", e.what(), static_cast<int>(e.code()));
        return Value();
    }
}

Value RX_match::match(const compiled& rx, const std::string& text) {
    RegexSteps steps(text.size());
    budgeted_match m;
    if (!std::regex_match(budgeted_iterator(text.data(), &steps),
                          budgeted_iterator(text.data() + text.size(), &steps), m, *rx.rx))
        return BoolValue(false);
    return groups(m);
}

Value RX_match::search(const compiled& rx, const std::string& text) {
    RegexSteps steps(text.size());
    budgeted_match m;
    if (!std::regex_search(budgeted_iterator(text.data(), &steps),
                           budgeted_iterator(text.data() + text.size(), &steps), m, *rx.rx))
        return BoolValue(false);
    data_tab_t out;
    out.push_back(piece(m.prefix()));
    groups_into(out, m);
    out.push_back(piece(m.suffix()));
    return new_tab(std::move(out));
}

Value RX_match::findall(const compiled& rx, const std::string& text) {
    RegexSteps steps(text.size());
    const budgeted_iterator begin(text.data(), &steps);
    const budgeted_iterator end(text.data() + text.size(), &steps);
    data_tab_t out;
    const char* previous = begin.base();
    bool any = false;
    for (budgeted_regex_iterator it(begin, end, *rx.rx), last; it != last; ++it) {
        const budgeted_match& m = *it;
        any = true;
        out.push_back(string_value(std::string(previous, m[0].first.base())));
        out.push_back(groups(m));
        previous = m[0].second.base();
    }
    if (!any) return BoolValue(false);
    out.push_back(string_value(std::string(previous, end.base())));
    return new_tab(std::move(out));
}
