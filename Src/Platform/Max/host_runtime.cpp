/*
 * Drives a run by alternating two sources of work: the queue of deferred calls and the clocks. The
 * loops empty the queue before time moves, so a call queued at one date runs before any clock of a
 * later date. A run begins with start, which sets the mode and the origin of time that the other
 * functions rely on. Messages go in through the inlet senders, and what comes out reaches
 * listeners, among them the three a Journal attaches for its lifetime.
 */
#include "Platform/Max/host_runtime.h"

#include <cstdio>
#include <limits>

namespace host_runtime {

// The order matters: the scheduler thread and the signal chain stop first, so neither works on
// clocks or time while these are reset. Clocks are disarmed before the origin moves, since their
// dates belong to the earlier run. The scheduler thread starts last, once mode and origin are set.
void start(TimeMode mode) {
    host_clock::stop_thread();
    host_dsp::stop();
    if (std::size_t n = host_clock::disarm_all())
        post("WARNING: host runtime: %zu clocks of an earlier run were disarmed", n);
    if (std::size_t n = host_defer::clear())
        post("WARNING: host runtime: %zu deferred calls of an earlier run were dropped", n);
    host_defer::set_main_thread();
    host_console::set_object_namer(
        [](t_object* x) { return std::string(object_classname(x)->s_name); });
    host_time::set_mode(mode == TimeMode::real ? host_time::Mode::real
                                               : host_time::Mode::simulated);
    host_time::reset_origin();
    if (mode == TimeMode::real) host_clock::start_thread();
}

void stop() {
    host_clock::stop_thread();
    host_dsp::stop();
}

TimeMode time_mode() {
    return host_time::mode() == host_time::Mode::real ? TimeMode::real : TimeMode::simulated;
}

double now_ms() {
    return host_time::now_ms();
}

// A negative or NaN `ms` counts as 0: at date 100, advance(-5) asks for date 100, so time never
// goes back.
void advance(double ms) {
    host_clock::advance_to(host_time::now_ms() + (ms > 0 ? ms : 0));
}

void advance_to(double date_ms) {
    host_clock::advance_to(date_ms);
}

std::size_t pump_main() {
    return host_defer::pump();
}

void run_until_idle(double limit_ms) {
    // A deferred call that always defers itself again would keep this loop going.
    constexpr long MAX_ROUNDS = 1000000;
    for (long round = 0; round < MAX_ROUNDS; ++round) {
        host_defer::pump();
        if (host_defer::pending() > 0) continue;
        // A firing a clock's task runs itself is one round of this loop.
        long more = MAX_ROUNDS - round - 1;
        // The clock call lowers `more` by the firings it uses, and these count against the same
        // limit. At round 10, `more` starts at 999989; if it comes back as 999986, round becomes
        // 13, then 14 by the loop's own step.
        const long offered = more;
        if (!host_clock::advance_to_next(limit_ms, &more)) {
            // A computation still due at the present date may queue more.
            if (host_time::settle()) continue;
            return;
        }
        round += offered - more;
    }
    // Reached only when the rounds run out, as an idle run returns from inside the loop.
    error("host runtime: still busy after %ld rounds; stopped", MAX_ROUNDS);
}

void serve_main(const std::function<bool()>& done) {
    if (time_mode() == TimeMode::simulated) {
        constexpr long MAX_ROUNDS = 1000000;
        // `done` is asked before each round, so nothing runs when it is already true.
        for (long round = 0; round < MAX_ROUNDS && !done(); ++round) {
            host_defer::pump();
            if (host_defer::pending() > 0) continue;
            if (!host_clock::advance_to_next(std::numeric_limits<double>::infinity())) {
                if (host_time::settle()) continue;
                return;
            }
        }
        return;
    }
    while (!done()) {
        // The wait is bounded so that `done` is asked again even when no call arrives.
        if (host_defer::wait_for_calls(10)) host_defer::pump();
    }
}

int add_outlet_listener(std::function<void(const host_outlet::Write&)> listener) {
    return host_outlet::listeners().add(std::move(listener));
}

void remove_outlet_listener(int id) {
    host_outlet::listeners().remove(id);
}

int add_receive_listener(std::function<void(const host_receive::Delivery&)> listener) {
    return host_receive::listeners().add(std::move(listener));
}

void remove_receive_listener(int id) {
    host_receive::listeners().remove(id);
}

t_max_err send_to_inlet(t_object* x, long inlet, const std::string& selector,
                        std::vector<t_atom> atoms) {
    return host_inlet::send(x, inlet, gensym(selector.c_str()), long(atoms.size()), atoms.data());
}

// An empty text becomes "bang". "gotobeat 1.5" starts with a symbol, which becomes the selector
// and leaves one atom, 1.5; "3" goes as "int", and "3 4" as "list" with both atoms kept.
t_max_err send_text(t_object* x, const std::string& text, long inlet) {
    std::vector<t_atom> atoms = host_atom::parse(text);
    if (atoms.empty()) return send_to_inlet(x, inlet, "bang");
    if (atoms[0].a_type == A_SYM) {
        std::string selector = atoms[0].a_w.w_sym->s_name;
        atoms.erase(atoms.begin());
        return send_to_inlet(x, inlet, selector, std::move(atoms));
    }
    if (atoms.size() == 1)
        return send_to_inlet(x, inlet, atoms[0].a_type == A_LONG ? "int" : "float", atoms);
    return send_to_inlet(x, inlet, "list", std::move(atoms));
}

bool dsp_start(double samplerate, long blocksize) {
    return host_dsp::start(samplerate, blocksize);
}
void dsp_stop() {
    host_dsp::stop();
}
long run_signal_blocks(long count) {
    return host_dsp::run_blocks(count);
}

std::string date_text(double date_ms) {
    std::string text = "[";
    host_atom::append_fixed(text, date_ms, 3, 11);
    text += "] ";
    return text;
}

// The listeners hold `this` and run on whichever thread records, hence the mutex in add. Lines
// stand in the order they arrive and are not sorted by date.
Journal::Journal() {
    outlet_id_ = host_outlet::listeners().add(
        [this](const host_outlet::Write& w) { add(w.date, w.text()); });
    receive_id_ = host_receive::listeners().add(
        [this](const host_receive::Delivery& d) { add(d.date, d.text()); });
    console_id_ = host_console::add_listener([this](const host_console::Line& l) {
        std::string who = l.object ? std::string(object_classname(l.object)->s_name) + " " : "";
        add(l.date, "console " + who + l.describe());
    });
}

// Removal comes before the mutex and the lines are destroyed, since a listener still attached
// would write into them.
Journal::~Journal() {
    host_outlet::listeners().remove(outlet_id_);
    host_receive::listeners().remove(receive_id_);
    host_console::remove_listener(console_id_);
}

void Journal::add(double date, const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(date_text(date) + what);
}

std::vector<std::string> Journal::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::string Journal::text() const {
    std::string out;
    // Works on the copy that lines() makes, so the mutex is not held while the text is built.
    for (const std::string& l : lines())
        out += l + "\n";
    return out;
}

void Journal::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

} // namespace host_runtime
