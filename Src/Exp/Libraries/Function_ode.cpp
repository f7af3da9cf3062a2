// The ODE solving functions: "@solve_ode" integrates once, "@solve_ode_init" keeps a
// system under a name, "@solve_ode_system" runs a kept system again, "@solve_ode_dispose"
// releases it. Right-hand sides and zero-crossing functions that are score functions are
// compiled to native code on first use.
#include "Exp/Libraries/Function_ode.h"

#include "Base/Error.h"
#include "Base/WallClock.h"
#include "Exp/Compilation/TypEnv.h"
#include "Exp/Compilation/cType.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Functions/LibraryInstallers.h"
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Ode/NativeEntry.h"
#include "Exp/Values/Values.h"

#include <iostream>
#include <map>
#include <memory>
#include <mutex>

namespace {

// The label tables below store the addresses of these objects, so they need static storage. An
// undefined default_f stands for "no function given", which prepare_arg tests for.
IntValue default_output(0);
UndefValue default_f;
FloatValue default_tolR(1e-4);
FloatValue default_tolA(1e-4);
IntValue default_order(-1);
BoolValue default_lapack(false);
BoolValue default_verbose(false);

// Labels in position order: the five of the call, then the eight of the integrator.
const char* const labels13[] = {"y0",   "t0",   "tn",    "grain",  "output", "fE",     "fI",
                                "tolR", "tolA", "order", "zcross", "lapack", "verbose"};

// Position i ties together labels13, defaults and the index_ constants of BaseSolveOde, so a
// change to one order must be made in the others. A null default marks an argument the caller has
// to give: y0, t0, tn and grain.
PredefinedFunction::labeled_t solve_labels() {
    PredefinedFunction::labeled_t l;
    Expression* defaults[] = {nullptr,         nullptr,        nullptr,    nullptr,
                              &default_output, &default_f,     &default_f, &default_tolR,
                              &default_tolA,   &default_order, &default_f, &default_lapack,
                              &default_verbose};
    for (int i = 0; i < 13; ++i)
        l[labels13[i]] = {i, defaults[i]};
    return l;
}

// The order differs from that of the solving call: t0 comes before y0 here, and run reads the
// arguments by these positions. Only output may be omitted.
PredefinedFunction::labeled_t system_labels() {
    PredefinedFunction::labeled_t l;
    const char* names[] = {"ode", "t0", "y0", "tn", "grain", "output"};
    for (int i = 0; i < 6; ++i)
        l[names[i]] = {i, i == 5 ? &default_output : nullptr};
    return l;
}

// The kept systems are the process's: every object of the host shares them.
struct KeptSystems {
    // Guards both dico and cpt. It is held for the lookup or the change of the table, not while a
    // system is integrated.
    std::mutex lock;
    // Shared ownership lets a run that has already fetched a system finish after its name is
    // disposed.
    std::map<std::string, std::shared_ptr<ode_system>> dico;
    // Number for the next name. It only grows, so a disposed name is not handed out again until
    // the counter wraps.
    unsigned long cpt = 1;
};
// Allocated once on first use and never deleted, so no destructor at process exit can take the
// table away from a thread still using it.
KeptSystems& kept() {
    static auto* k = new KeptSystems;
    return *k;
}

// Declared apart from its definition to carry the attribute, which has the compiler check the
// arguments against the format.
void ode_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ode_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    library_verror(false, fmt, ap);
    va_end(ap);
}

bool numeric(const Value& v) {
    return v->is<IntValue>() || v->is<FloatValue>();
}

// The elements of a tab of numbers as doubles; false (reported) for another element.
bool read_y0(const PredefinedFunction& f, const Value& v, int position, std::vector<double>& y) {
    // position counts from 1 and serves the reports only. Elements read before a refused one stay
    // in y, so its content counts only when the result is true.
    if (f.bad_arg_type<TabValue>(v, position)) return false;
    y.clear();
    const auto* t = v->as<TabValue>();
    // A tab without storage is accepted and leaves y empty.
    if (t->val)
        for (const Value& x : *t->val) {
            if (!numeric(x)) {
                ode_error("%s: bad argument y0 (position %i): expect a tab of numeric, got an "
                          "element %s",
                          f.name().c_str(), position, x->kindname());
                return false;
            }
            y.push_back(x->get_double());
        }
    return true;
}

Value tab_of(const std::vector<double>& xs) {
    auto t = std::make_shared<data_tab_t>();
    t->reserve(xs.size());
    for (double x : xs)
        t->push_back(FloatValue(x));
    return TabValue(std::move(t));
}

// The result is [times, states], or [times, states, roots] when with_roots is set, even if no root
// was found. states[k] is the state at times[k], itself a tab.
Value build_tab_output(const ode_system& s, bool with_roots) {
    auto times = std::make_shared<data_tab_t>();
    auto states = std::make_shared<data_tab_t>();
    times->reserve(s.recorded_times.size());
    states->reserve(s.recorded_states.size());
    for (double t : s.recorded_times)
        times->push_back(FloatValue(t));
    for (const auto& y : s.recorded_states)
        states->push_back(tab_of(y));
    auto out = std::make_shared<data_tab_t>();
    if (with_roots) {
        auto roots = std::make_shared<data_tab_t>();
        roots->reserve(s.root_indices.size());
        for (std::size_t r = 0; r < s.root_indices.size(); ++r) {
            // A root index points into the recorded samples. A negative one turns into a huge
            // unsigned number and so fails the bounds tests below like any other index out of
            // range, giving an empty Value in the event.
            const auto i = static_cast<std::size_t>(s.root_indices[r]);
            auto flags = std::make_shared<data_tab_t>();
            if (r < s.root_flags_list.size())
                for (bool b : s.root_flags_list[r])
                    flags->push_back(BoolValue(b));
            // One event is [time, state, flags], with one boolean per entry of the recorded flag
            // list. If that list is missing, flags stays an empty tab.
            auto event = std::make_shared<data_tab_t>();
            event->push_back(i < times->size() ? (*times)[i] : Value());
            event->push_back(i < states->size() ? (*states)[i] : Value());
            event->push_back(TabValue(std::move(flags)));
            roots->push_back(TabValue(std::move(event)));
        }
        // times and states are moved only now because the events above copy elements out of them.
        // Moving them earlier would leave null pointers to read.
        out->push_back(TabValue(std::move(times)));
        out->push_back(TabValue(std::move(states)));
        out->push_back(TabValue(std::move(roots)));
    } else {
        out->push_back(TabValue(std::move(times)));
        out->push_back(TabValue(std::move(states)));
    }
    return TabValue(std::move(out));
}

Value build_nim_output(const ode_system& s) {
    const auto& times = s.recorded_times;
    const auto& states = s.recorded_states;
    // No sample: no first point to start the map from.
    if (times.empty() || states.empty()) return Value();
    // The dimension count comes from the first state, and the vectors handed to the map are built
    // with that size.
    const std::size_t n = states[0].size();
    const std::vector<interpolate_type> linear(n, static_cast<interpolate_type>(1));
    // The map is seeded with the first sample and a zero duration. The loop then passes
    // differences rather than absolute times: samples at 0, 0.5 and 2 add durations 0.5 and 1.5.
    auto map =
        std::make_shared<NewInterpolatedMap>(linear, std::vector<double>(n, times[0]), states[0],
                                             std::vector<double>(n, 0.0), states[0]);
    // Stops at the shorter of the two lists, so a time without a state is not read.
    for (std::size_t i = 1; i < times.size() && i < states.size(); ++i)
        if (!map->add_last(linear, std::vector<double>(n, times[i] - times[i - 1]), states[i]))
            std::cerr << "---pb nim" << std::endl;
    return NimValue(std::move(map));
}

// output picks the recording mode as well as the form of the result: 2 records the end and returns
// the final state as a tab, 1 builds a map, and any other value builds the nested tab. roots
// matters only for that last form.
Value run_system(ode_system& s, double tn, double grain, int output, bool roots,
                 const std::string& fE_name, const std::string& fI_name) {
    const bool ok = s.eval(tn, grain, output == 2 ? RECORD_END : RECORD_ALL);
    // The two names complete the report of a failed evaluation. No partial result is returned,
    // whatever had been recorded.
    if (!ok) {
        ode_error("    evolution function: %s %s", fE_name.c_str(), fI_name.c_str());
        return Value();
    }
    if (output == 2) return tab_of(s.exchange_state);
    if (output == 1) return build_nim_output(s);
    return build_tab_output(s, roots);
}

// started must come from GetCurrentUnixTimeMs, since the difference is printed as milliseconds.
void report_time(const FunctionDefinition& f, double started) {
    (void)f;
    post_on_reporting_objectf("ode evaluation : %li ms.",
                              static_cast<long>(GetCurrentUnixTimeMs() - started));
}

// A positional call may stop after the first arguments: the built-in fills the trailing
// positions from its defaults itself, as the call site does it only for labeled calls.
template <class F>
Value with_defaults(const PredefinedFunction& f, _param_t& args, F&& apply_full) {
    const int n = f.nb_args();
    // Positions from here on have defaults. With 13 arguments of which 9 have defaults this is 4,
    // so a call with 6 arguments gets positions 6 to 12 filled in.
    const int first_default = n - f.nb_defaults();
    const int given = static_cast<int>(args.size());
    // Complete calls pass through unchanged, and so do calls with too few or too many arguments,
    // whose count apply_full then checks and reports.
    if (given >= n || given < first_default) return apply_full(args);
    local_pack<> full(static_cast<size_t>(n));
    for (int i = 0; i < given; ++i)
        (*full)[static_cast<size_t>(i)] = args[static_cast<size_t>(i)];
    for (int i = given; i < n; ++i) {
        // Defaults are evaluated anew for each call. A position without one gets an empty Value.
        const Expression* e = f.default_val(i);
        (*full)[static_cast<size_t>(i)] = e ? e->eval() : Value();
    }
    return apply_full(*full);
}

} // namespace

// ---- BaseSolveOde ----

BaseSolveOde::BaseSolveOde(ScoreEnvironment* env, const std::string& name)
    : PredefinedFunction(env, name, 13, false, solve_labels()) {}

// Decodes and checks the arguments into c, and leaves compilation for the end so that a refused
// argument costs none. Reports number positions from 1, hence the + 1 on each index.
bool BaseSolveOde::prepare_arg(_param_t& args, call_t& c) const {
    const std::string n = name();
    c = call_t();
    // An undefined value means the function was not given. At least one of fE and fI must remain
    // after both tests.
    if (!args[index_fE]->is<UndefValue>()) {
        if (bad_arg_type<FctValue>(args[index_fE], index_fE + 1)) return false;
        c.fE = args[index_fE]->get_fct();
    }
    if (!args[index_fI]->is<UndefValue>()) {
        if (bad_arg_type<FctValue>(args[index_fI], index_fI + 1)) return false;
        c.fI = args[index_fI]->get_fct();
    }
    if (!c.fE && !c.fI) {
        ode_error("%s: bad arguments: at least one rhs function must be specified (parameter fE "
                  "or fI)",
                  n.c_str());
        return false;
    }
    // The dash stands in for an absent function in reports and in the names of kept systems.
    c.fE_name = c.fE ? c.fE->name() : "-";
    c.fI_name = c.fI ? c.fI->name() : "-";
    if (bad_arg_type<IntValue>(args[index_order], index_order + 1)) return false;
    c.order = static_cast<int>(args[index_order]->get_int());
    if (bad_arg_type<IntValue>(args[index_output], index_output + 1)) return false;
    // The unsigned conversion turns a negative output into a huge number, so the single test
    // against 2 refuses both sides of the range.
    const auto output = static_cast<unsigned long>(args[index_output]->get_int());
    if (output > 2) {
        ode_error("%s: bad argument: parameter 'ouput' maust be in [0..2] (got %lu)", n.c_str(),
                  output);
        return false;
    }
    c.output = static_cast<int>(output);
    if (bad_arg_type<BoolValue>(args[index_lapack], index_lapack + 1)) return false;
    if (bad_arg_type<BoolValue>(args[index_verbose], index_verbose + 1)) return false;
    c.lapack = args[index_lapack]->get_bool();
    c.verbose = args[index_verbose]->get_bool();
    // numbers and targets run in parallel: entry k of one is stored through entry k of the other.
    // Reordering one alone would silently swap values such as the two tolerances.
    const int numbers[] = {index_t0, index_tn, index_tolA, index_tolR, index_grain};
    double* targets[] = {&c.t0, &c.tn, &c.tolA, &c.tolR, &c.grain};
    for (int k = 0; k < 5; ++k) {
        const int i = numbers[k];
        if (!numeric(args[i])) {
            ode_error("%s: bad argument %s (position %i): expect a numeric got %s", n.c_str(),
                      labels13[i], i + 1, args[i]->kindname());
            return false;
        }
        *targets[k] = args[i]->get_double();
    }
    // Written as a negation so that a NaN bound, for which each comparison is false, is refused
    // too. The same holds for grain and for the tolerances below.
    if (!(c.t0 < c.tn)) {
        ode_error("%s: bad integration interval [%f %f]", n.c_str(), c.t0, c.tn);
        return false;
    }
    if (!(c.grain > 0)) {
        ode_error("%s: negative sampling step: %f", n.c_str(), c.grain);
        return false;
    }
    // The sample count is estimated before anything is allocated, and each output form has its own
    // ceiling. An interval of 10 with grain 2e-5 makes 5e5 samples, accepted for a tab and for the
    // final state but refused for a nim.
    const double iterations = (c.tn - c.t0) / c.grain;
    if (c.output == 0 && iterations > 1e6) {
        ode_error("%s: sampling %f too small: cowardly refuses to build a tab with more than 1e6 "
                  "elements",
                  n.c_str(), c.grain);
        return false;
    }
    if (c.output == 1 && iterations > 1e5) {
        ode_error("%s: sampling %f too small: cowardly refuses to build a nim with more than 1e5 "
                  "elements",
                  n.c_str(), c.grain);
        return false;
    }
    if (c.output == 2 && iterations > 1e7) {
        ode_error("%s: sampling %f too small: cowardly refuses to launch more than 1e7 iterations",
                  n.c_str(), c.grain);
        return false;
    }
    if (!(c.tolA > 1e-15) || !(c.tolR > 1e-15)) {
        ode_error("%s: bad tolerance (must be greater than 1e-15)", n.c_str());
        return false;
    }
    if (!read_y0(*this, args[index_y0], index_y0 + 1, c.y0)) return false;
    // An undefined zcross and a tab without storage both leave c.zcross empty, which later means
    // no root finding.
    if (!args[index_zcross]->is<UndefValue>()) {
        if (bad_arg_type<TabValue>(args[index_zcross], index_zcross + 1)) return false;
        const auto* t = args[index_zcross]->as<TabValue>();
        if (t->val)
            for (const Value& z : *t->val) {
                if (!z->is<FctValue>()) {
                    ode_error("%s: bad argument: zcross elements must be functions (got %s)",
                              n.c_str(), z->kindname());
                    return false;
                }
                c.zcross.push_back(z->get_fct());
            }
    }
    return compile_if_needed(c);
}

// Looks up the native entries first and compiles only when one is missing, so repeated calls with
// the same functions skip the compiler. zcross_entries gets one slot per function, null ones
// included, to stay aligned with zcross.
bool BaseSolveOde::compile_if_needed(call_t& c) const {
    c.fE_entry = reinterpret_cast<rhs_t>(ode_native_entry(c.fE));
    c.fI_entry = reinterpret_cast<rhs_t>(ode_native_entry(c.fI));
    c.zcross_entries.clear();
    for (const FunctionDefinition* z : c.zcross)
        c.zcross_entries.push_back(reinterpret_cast<rootfind_t>(ode_native_entry(z)));
    // The pointer is tested as well because an absent function also has a null entry, and that one
    // must not trigger a compilation.
    const bool fE_needs = c.fE && !c.fE_entry;
    const bool fI_needs = c.fI && !c.fI_entry;
    bool any = fE_needs || fI_needs;
    for (rootfind_t e : c.zcross_entries)
        any = any || !e;
    if (!any) return true;
    ScoreEnvironment* g = env;
    if (!g) return false;
    TypEnv types(g);
    const ctype_t tab = make_ctype<TabType>(cType::real());
    // These types describe the native signatures: a right-hand side takes a real and two tabs of
    // reals and returns an integer, a zero-crossing function takes a real and one tab and returns
    // a real. They have to agree with rhs_t and rootfind_t, to which the entries are cast without
    // a check.
    const ctype_t rhs =
        make_ctype<FctType>(cType::integer(), std::vector<ctype_t>{cType::real(), tab, tab});
    const ctype_t root =
        make_ctype<FctType>(cType::real(), std::vector<ctype_t>{cType::real(), tab});
    if (fE_needs) types.define(c.fE, rhs);
    // One function may serve as both fE and fI; it is then defined a single time, while each entry
    // is still fetched below.
    if (fI_needs && c.fI != c.fE) types.define(c.fI, rhs);
    for (std::size_t i = 0; i < c.zcross.size(); ++i)
        if (!c.zcross_entries[i] && !types.define(c.zcross[i], root)) return false;
    if (!g->compil(types)) {
        ode_error("%s: unable to compil ode system (%s, %s)%s", name().c_str(), c.fE_name.c_str(),
                  c.fI_name.c_str(), c.zcross.empty() ? "" : " with zero-crossing functions");
        return false;
    }
    auto fetch = [&](const FunctionDefinition* f, void*& entry) {
        // Used for the report only: the first character of the name is dropped, so "@f" gives
        // "C_f_compiled".
        const std::string cname = "C_" + f->name().substr(1) + "_compiled";
        // The function's own compiled form, not the process-wide registry by name: another
        // object may compile a function of the same name at any time.
        entry = ode_native_entry(f);
        if (entry) return true;
        CORVALA_INTERNAL_ERROR();
        ode_error("%s: Unable to find the base C function %s from the compiled function: "
                  "%s_compiled",
                  name().c_str(), cname.c_str(), f->name().c_str());
        return false;
    };
    void* e = nullptr;
    if (fE_needs) {
        if (!fetch(c.fE, e)) return false;
        c.fE_entry = reinterpret_cast<rhs_t>(e);
    }
    if (fI_needs) {
        if (!fetch(c.fI, e)) return false;
        c.fI_entry = reinterpret_cast<rhs_t>(e);
    }
    // Entries found before the compilation are left as they were; just the null slots are fetched.
    for (std::size_t i = 0; i < c.zcross.size(); ++i)
        if (!c.zcross_entries[i]) {
            if (!fetch(c.zcross[i], e)) return false;
            c.zcross_entries[i] = reinterpret_cast<rootfind_t>(e);
        }
    return true;
}

// Needs the entries that compile_if_needed fills in, so prepare_arg must have succeeded on c.
// Callers make this call inside their try block, which turns an OdeException into a report.
std::unique_ptr<ode_system> BaseSolveOde::make_system(const call_t& c) const {
    return std::make_unique<ode_system>(c.y0, c.t0, c.grain, c.fE_name, c.fE_entry, c.fI_name,
                                        c.fI_entry, c.tolR, c.tolA, c.order, c.lapack ? 1 : 0,
                                        def_location);
}

// Trailing defaults are filled in first, so solve can index its arguments up to index_verbose.
Value BaseSolveOde::apply(_param_t& args) const {
    return with_defaults(*this, args, [this](_param_t& a) { return solve(a); });
}

Value BaseSolveOde::solve(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    call_t c;
    if (!prepare_arg(args, c)) return Value();
    // Taken after prepare_arg, so the reported time leaves out the checks and any compilation.
    const double started = GetCurrentUnixTimeMs();
    try {
        std::unique_ptr<ode_system> s = make_system(c);
        // Root finding has to be attached before the run. The same condition is passed on as
        // roots, so a call with zero-crossing functions and output 0 gets the third tab.
        if (!c.zcross_entries.empty()) s->add_rootfinding(c.zcross_entries, {});
        Value v = run_system(*s, c.tn, c.grain, c.output, !c.zcross_entries.empty(), c.fE_name,
                             c.fI_name);
        if (c.verbose) {
            report_time(*this, started);
            s->print_stat(std::cerr);
        }
        return v;
    } catch (const OdeException& e) {
        ode_error("%s: something wrong in ode resolution: %s", name().c_str(), e.what());
        return Value();
    }
}

SolveOde::SolveOde(ScoreEnvironment* env) : BaseSolveOde(env, "@solve_ode") {}

SolveOde_init::SolveOde_init(ScoreEnvironment* env) : BaseSolveOde(env, "@solve_ode_init") {}

Value SolveOde_init::apply(_param_t& args) const {
    return with_defaults(*this, args, [this](_param_t& a) { return keep(a); });
}

// Takes the same arguments and checks as solve, but stores the system instead of running it and
// returns its name.
Value SolveOde_init::keep(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    call_t c;
    if (!prepare_arg(args, c)) return Value();
    try {
        // Built before the lock is taken, so neither a slow construction nor an exception holds up
        // other users of the table.
        std::shared_ptr<ode_system> s = make_system(c);
        KeptSystems& k = kept();
        const std::lock_guard<std::mutex> hold(k.lock);
        // With counter 1, fE_name "@f" and no fI, the name is "1-ode_system-@f_-". The counter is
        // read and advanced under the lock, so two keeps of the same functions get different
        // names.
        const std::string n =
            std::to_string(k.cpt++) + "-ode_system-" + c.fE_name + "_" + c.fI_name;
        k.dico[n] = std::move(s);
        return StringValue(std::make_shared<std::string>(n));
    } catch (const OdeException& e) {
        ode_error("%s: something wrong in ode resolution: %s", name().c_str(), e.what());
        return Value();
    }
}

SolveOde_system::SolveOde_system(ScoreEnvironment* env)
    : PredefinedFunction(env, "@solve_ode_system", 6, false, system_labels()) {}

Value SolveOde_system::apply(_param_t& args) const {
    return with_defaults(*this, args, [this](_param_t& a) { return run(a); });
}

Value SolveOde_system::run(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (bad_arg_type<StringValue>(args[0], 1)) return Value();
    const std::string n = args[0]->get_string();
    // The pointer is copied under the lock, which is released before the run. This copy keeps the
    // system alive if another thread disposes of the name meanwhile.
    std::shared_ptr<ode_system> s;
    {
        KeptSystems& k = kept();
        const std::lock_guard<std::mutex> hold(k.lock);
        auto it = k.dico.find(n);
        if (it != k.dico.end()) s = it->second;
    }
    if (!s) {
        ode_error("%s: unnow system '%s'", name().c_str(), n.c_str());
        return Value();
    }
    // positions, names and values run in parallel. Position 2 is skipped because y0 is a tab and
    // is read separately.
    const int positions[] = {1, 3, 4};
    const char* names[] = {"t0", "tn", "grain"};
    double values[3];
    for (int k = 0; k < 3; ++k) {
        const int i = positions[k];
        if (!numeric(args[i])) {
            ode_error("%s: bad argument %s (position %i): expect a numeric got %s", name().c_str(),
                      names[k], i + 1, args[i]->kindname());
            return Value();
        }
        values[k] = args[i]->get_double();
    }
    std::vector<double> y0;
    if (!read_y0(*this, args[2], 3, y0)) return Value();
    if (bad_arg_type<IntValue>(args[5], 6)) return Value();
    const long output = args[5]->get_int();
    const double started = GetCurrentUnixTimeMs();
    try {
        // Two objects may run the same kept system: one run at a time.
        static std::mutex running;
        // The mutex is a single static one, so runs of different kept systems also wait for each
        // other. It is held until the result has been built, since run_system reads the samples
        // and the state out of the shared system.
        const std::lock_guard<std::mutex> hold(running);
        // Restarts the system from the y0 and t0 of this call. When it is refused, nothing is run.
        if (!s->reInit(y0, values[0], true, nullptr, nullptr)) return Value();
        // Outputs other than 0 and 2 become 1, so 5 gives a nim. With roots false, output 0 gives
        // [times, states].
        Value v = run_system(*s, values[1], values[2], output == 2 ? 2 : (output == 0 ? 0 : 1),
                             false, "", "");
        // This call has no verbose argument; the setting of the environment's core decides, and
        // without a core nothing is printed.
        const corvala_core* core = env ? env->core() : nullptr;
        if (core && verbose(core) != 0) {
            report_time(*this, started);
            s->print_stat(std::cerr);
        }
        return v;
    } catch (const OdeException& e) {
        ode_error("%s: something wrong in ode resolution: %s", name().c_str(), e.what());
        return Value();
    }
}

SolveOde_dispose::SolveOde_dispose(ScoreEnvironment* env)
    : PredefinedFunction(env, "@solve_ode_dispose", 1) {}

Value SolveOde_dispose::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (bad_arg_type<StringValue>(args[0], 1)) return Value();
    const std::string n = args[0]->get_string();
    // Declared outside the locked block so that, when this is the last owner, the system is
    // destroyed after the table's lock has been released. A run still holding it delays the
    // destruction further.
    std::shared_ptr<ode_system> gone;
    {
        KeptSystems& k = kept();
        const std::lock_guard<std::mutex> hold(k.lock);
        auto it = k.dico.find(n);
        if (it != k.dico.end()) {
            gone = std::move(it->second);
            k.dico.erase(it);
        }
    }
    // Disposing of the same name twice ends here the second time, with a report and an empty
    // Value.
    if (!gone) {
        ode_error("%s: unnow system '%s'", name().c_str(), n.c_str());
        return Value();
    }
    return BoolValue(true);
}

// The pointers are not kept here: constructing each function with env is all the installation
// does.
void install_predefined_ode_function(ScoreEnvironment* env) {
    new SolveOde(env);
    new SolveOde_init(env);
    new SolveOde_system(env);
    new SolveOde_dispose(env);
}
