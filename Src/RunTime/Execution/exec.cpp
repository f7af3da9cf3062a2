#include "RunTime/Execution/exec.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Base/Prefetch.h"
#include "Base/SpareBlocks.h"
#include "Base/SpareNodes.h"
#include "Exp/Environment/VarManagement.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/ExecLoop.h"
#include "RunTime/Time/GlobalQueue.h"
#include "RunTime/Time/InstanceScopes.h"
#include "RunTime/Time/ScopeScheduler.h"
#include "RunTime/Time/SyncScope.h"
#include "Tree/Action.h"
#include "Tree/Actions/Group.h"
#include "Tree/Proc.h"
#include "Tree/duration.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

namespace {

// Numbers are unique in the process: an Exe value names its instance in whichever
// instance of the object holds it.
// One count gives both, the number 99 above the creation (the first instance is number
// 100): taking them is one atomic update, which a loop's iteration fired in place pays for
// as an instance would.
std::atomic<unsigned long> next_creation{1};
constexpr unsigned long uid_offset = 99;

TS_scheduler* queue_of(TemporalScope* s) {
    if (SyncScope* sync = as_sync_scope(s)) return sync;
    return dynamic_cast<TS_scheduler*>(s);
}

} // namespace

// The entry an instance waits with in a scope's queue. It holds the instance while it
// waits; the instance only points back at it, so a scope that drops its queue frees both.
class ScopeWaker final : public TimedEntry {
public:
    // Taken and dropped at every wait of every instance: the blocks are kept.
    static void* operator new(std::size_t size) { return Blocks::take(size); }
    static void operator delete(void* p, std::size_t size) noexcept { Blocks::give(p, size); }

    ScopeWaker(SharedPtr<CorvTimer> owner)
        : TimedEntry(owner->priority(), owner->creation_number()), owner_(std::move(owner)) {}
    ~ScopeWaker() override {
        if (owner_ && owner_->waker_ == this) owner_->waker_ = nullptr;
    }

    // While the instance runs its step, this entry is its spare: a next wait takes it again
    // instead of a new one (the queue that called back holds it until the step returns).
    void callback() override {
        SharedPtr<CorvTimer> owner = take();
        if (!owner || owner->zombie) return;
        owner->wait_date = -1.0;
        const bool physical = owner->waits_in_physical_scope;
        owner->waits_in_physical_scope = false;
        owner->date = physical ? owner->scope_position() : beat_position;
        // The physical scope's beats are seconds: a wait there knows its lateness in
        // seconds only, its written date in the instance's own beats is found later.
        owner->due_date_ = physical ? std::numeric_limits<double>::quiet_NaN() : due_position;
        owner->late_seconds_ = physical ? beat_position - due_position : 0.0;
        struct Spare {
            CorvTimer& owner;
            ScopeWaker* waker;
            ~Spare() {
                if (owner.spare_waker_ == waker) owner.spare_waker_ = nullptr;
            }
        } spare{*owner, this};
        owner->spare_waker_ = this;
        owner->callback_held(nullptr);
    }
    void terminate() override {
        if (SharedPtr<CorvTimer> owner = take()) {
            owner->wait_date = -1.0;
            owner->terminate();
        }
    }
    std::string action_name() const override { return owner_ ? owner_->label() : std::string(); }
    void warm(int hops) const override {
        if (!owner_) return;
        // What a step reads leads the instance: its first four lines of the eight.
        if (hops == 1)
            prefetch_bytes(owner_.get(), 4 * cache_line_bytes);
        else
            owner_->warm(hops - 1);
    }

    SharedPtr<CorvTimer> take() {
        SharedPtr<CorvTimer> owner = std::move(owner_);
        if (owner && owner->waker_ == this) owner->waker_ = nullptr;
        return owner;
    }

    // The entry of the step under way waits again, for the same instance and as a fresh
    // one would; no queue holds it.
    void wait_again(SharedPtr<CorvTimer> owner) {
        priority = owner->priority();
        beat_position = 0.0;
        waiting_in_physical_time = false;
        owner_ = std::move(owner);
    }

private:
    using Blocks = SpareBlocks<ScopeWaker, 4096, 16384>;
    SharedPtr<CorvTimer> owner_;
};

bool InstanceOverflowGuard::admit(corvala_core* core, std::size_t live) {
    high_water = std::max(high_water, live);
    const auto mark = static_cast<unsigned long>(high_water);
    if (high_water >= fatal) {
        CORVALA_ERROR("Fatal Error: too much (%lu) active groups: give up", mark);
        std::fprintf(stderr, "Fatal Error: too much (%lu) active groups: give up\n", mark);
        CORVALA_ERROR("Fatal Error: too much (%lu) active groups: stopping current program", mark);
        // Every instance ends and nothing more is fired: the runaway stops here, whatever
        // called for the creation, also when the transport had already stopped (a played
        // score whose last event has passed).
        if (core) {
            core->Killall();
            core->corvala_stop(false);
        }
        return false;
    }
    if (high_water >= alert_threshold) {
        std::fprintf(stderr, "### Corvala ALERT: %lu simultaneously active groups\n", mark);
        std::fflush(stderr);
        CORVALA_ERROR("### ALERT: %lu simultaneously active groups", mark);
        alert_threshold += alert_step;
    }
    return true;
}

CorvTimer::CorvTimer(corvala_core* core, int priority)
    : core_(core), creation_number_(next_creation.fetch_add(1)), priority_(priority),
      uid_(creation_number_ + uid_offset) {
    genv = full_env_from(core_);
    if (genv) {
        genv->exe_register(this);
        registered_ = true;
    }
}

CorvTimer::CorvTimer(corvala_core* core, Bloc* bloc, double at, const Expression* until_expr,
                     double delay_value, duration_type unit, ProcDefinition* proc_def)
    : CorvTimer(core, bloc, at, until_expr, delay_value, unit, proc_def, false) {}

CorvTimer::CorvTimer(corvala_core* core, Bloc* bloc, double at, const Expression* until_expr,
                     double delay_value, duration_type unit, ProcDefinition* proc_def,
                     OwnFrameFirst)
    : CorvTimer(core, bloc, at, until_expr, delay_value, unit, proc_def, true) {}

CorvTimer::CorvTimer(corvala_core* core, Bloc* bloc, double at, const Expression* until_expr,
                     double delay_value, duration_type unit, ProcDefinition* proc_def,
                     bool frame_first)
    : core_(core), creation_number_(next_creation.fetch_add(1)),
      priority_(bloc ? bloc->position.priority : 0), action(bloc),
      uid_(creation_number_ + uid_offset) {
    genv = full_env_from(core_);
    if (core_) {
        // An instance inside another copies its stack and frees it when it ends: the room
        // is kept (one more, for a group's own frame).
        const std::vector<Environment*>& outer = core_->current_envs();
        if (!outer.empty()) {
            envs = SpareRooms<Environment*>::take(outer.size() + 1);
            envs.assign(outer.begin(), outer.end());
        }
        score = core_->get_score();
    }
    // The lateness starts as a plain number: no expression to copy.
    retard.number = delay_value;
    retard.unit = unit;
    exclusive = bloc && bloc->exclusive;
    in_construction = true;
    creation_date = genv ? genv->now : 0.0;
    last_activation_date = creation_date;
    if (bloc && bloc->during) {
        during_unit = bloc->during->unit;
        during_duration = bloc->during->eval();
    }
    if (bloc && bloc->during_count) {
        const int64_t n = bloc->during_count->eval()->get_int();
        during_count = n < 0 ? 0 : n;
    }
    until = until_expr;
    if (core_) {
        SharedPtr<CorvTimer> current = core_->current_exe();
        if (current.get() != this) parent = std::move(current);
    }
    proc = proc_def;
    // The creator's hold until `build`; a kind's constructor may already wait or end.
    construction_hold_ = SharedPtr<CorvTimer>(this);
    date = at;

    if ((until && until->eval()->get_bool()) || during_duration <= 0.0 || during_count == 0 ||
        (core_ && core_->killall_activated())) {
        terminate();
        return;
    }
    if (genv && !genv->overflow_guard.admit(core_, genv->live_count())) {
        zombie = true;
        envs.clear();
        return;
    }
    // A child enters its parent's set and leaves it with every nested firing (a loop's
    // iteration, a group inside a group): the nodes are kept.
    if (parent) insert_keeping_nodes(parent->childs, static_cast<const CorvTimer*>(this));
    admitted_ = true;
    if (!frame_first) settle(delay_value, unit);
}

void CorvTimer::settle(double delay_value, duration_type unit) {
    if (!admitted_) return;
    admitted_ = false;
    // Registered first: the scope's expressions find the instance they run in by its number.
    if (genv) {
        genv->exe_register(this);
        registered_ = true;
    }
    {
        // Attributes that name the action's own variables read them in this instance's
        // frame, which its kind has built by now; the others read where it was fired.
        std::optional<ChangeContext> inside;
        if (action && action->strategy_in_own_frame) inside.emplace(core_, this);
        choose_scope(delay_value, unit);
    }
    local_origin = date;
    // Every instance enters its action's set and leaves it when it ends: the nodes are kept.
    if (action) insert_keeping_nodes(action->active_instances, this);
    if (proc) proc->register_instance(this);
}

// An instance whose action selects a strategy gets a scope made from its attributes as they
// evaluate now, starting where its enclosing scope stands; one without, or sharing its
// parent's strategy, runs in its parent's scope; at top level it follows the musician
// through the environment's default strategy, so that it keeps its own position.
void CorvTimer::choose_scope(double delay_value, duration_type unit) {
    const ActionSync* sync = action ? action->strategy.get() : nullptr;
    if (sync && sync->choice.kind == StrategyKind::none) sync = nullptr;
    SharedPtr<TemporalScope> outer = parent ? parent->scope_hold : SharedPtr<TemporalScope>();
    const ActionSync* parent_sync =
        parent && parent->action ? parent->action->strategy.get() : nullptr;
    const bool inherits = outer && (!sync || sync == parent_sync);
    if (genv && !inherits) {
        TemporalScope* base = outer ? outer.get() : genv->musician_scope.get();
        double start = date;
        if (auto* s = as_sync_scope(base))
            start = s->add_durations(date, RELATIVE, delay_value, unit);
        if (!std::isfinite(start)) start = base ? base->real_beat_position() : 0.0;
        const InstanceScope made =
            sync ? make_instance_scope(*genv, *sync, start) : make_default_scope(*genv, start);
        scope_hold = made.scope;
    }
    if (!scope_hold) scope_hold = outer ? outer : (genv ? genv->musician_scope : nullptr);
    scope = scope_hold.get();
}

void CorvTimer::warm(int hops) const {
    const std::size_t next = cursor_.next;
    if (hops < 1 || !cursor_.next_action || next >= cursor_.count) return;
    // Firing reads the child's first two lines (guard, flags, delay, continuation, place)
    // and the start of its own kind's part, where a message keeps what it sends, from the
    // first line boundary after the action's part on; the rest of its ten lines serve
    // listings and loads. Of the child after it, the step reads the group's entry and its
    // place in the group's children. The hint is given again at the last hop, in case the
    // first was dropped.
    constexpr std::size_t own_part =
        (sizeof(Action) + cache_line_bytes - 1) / cache_line_bytes * cache_line_bytes;
    const auto* child = reinterpret_cast<const char*>(cursor_.next_action);
    prefetch_bytes(child, 2 * cache_line_bytes);
    prefetch_bytes(child + own_part, 2 * cache_line_bytes);
    if (next + 1 < cursor_.count) {
        prefetch_line(cursor_.steps + next + 1);
        prefetch_line(cursor_.children + next + 1);
    }
}

// What ending does first, for an instance that goes without having ended.
void CorvTimer::terminate_from_destructor() {
    if (zombie) {
        CORVALA_LOG(LogLevel::ERROR)
            << "internal error in terminate_from_destructor: already terminated";
        return;
    }
    zombie = true;
    if (action->fby_continuation && !(core_ && core_->killall_activated()))
        fire_end_continuation(false);
    end_all_waiting();
}

CorvTimer::~CorvTimer() {
    // First: a target of this instance must never be used again.
    if (!osc_sends_.empty() && core_) core_->osc_instance_ends(this);
    if (!zombie && in_construction == false && action) terminate_from_destructor();
    if (registered_ && genv) genv->exe_unregister(this);
    if (action && !ended_by_fired && !(core_ && core_->killall_activated()) &&
        action->ended_by_continuation) {
        ended_by_fired = true;
        fire_end_continuation(true);
    }
    if (action) erase_keeping_nodes(action->active_instances, this);
    set_proc(nullptr);
    if (owned_bloc) ARoot::release(nullptr, owned_bloc);
    core_ = nullptr;
    if (parent) erase_keeping_nodes(parent->childs, static_cast<const CorvTimer*>(this));
    SpareRooms<Environment*>::give(envs);
}

void CorvTimer::callback(var_management*) {}

exe_id_t CorvTimer::build(CorvTimer* fresh) {
    if (!fresh) return 0;
    SharedPtr<CorvTimer> hold = std::move(fresh->construction_hold_);
    fresh->in_construction = false;
    const exe_id_t id = fresh->uid_;
    if (!fresh->zombie && fresh->eternal()) {
        fresh->construction_hold_ = std::move(hold);
        return id;
    }
    const bool last = hold.use_count() == 1;
    hold.reset();
    return last ? 0 : id;
}

void pass_over_instance_numbers() {
    next_creation.fetch_add(1, std::memory_order_relaxed);
}

void CorvTimer::set_proc(ProcDefinition* p) {
    if (proc) proc->unregister_instance(this);
    proc = p;
    if (proc) proc->register_instance(this);
}

void CorvTimer::set_context() {
    if (core_) core_->set_context({&envs, this});
}

double CorvTimer::scope_position() const {
    if (auto* sync = as_sync_scope(scope)) return sync->real_beat_position();
    if (scope) return scope->real_beat_position();
    return genv ? genv->rnow : 0.0;
}

// Every step of every instance adds its delay in the delay's own unit: that sum needs no
// scope.
double CorvTimer::add_durations(double a, duration_type ua, double b, duration_type ub) const {
    if (b == 0.0) return a;
    if (ua == ub) return a + b;
    if (auto* sync = as_sync_scope(scope)) return sync->add_durations(a, ua, b, ub);
    return a + b;
}

void CorvTimer::schedule(double delay_value, duration_type unit) {
    stall_catch_up_ = false;
    if (zombie) return;
    if (std::isnan(delay_value)) {
        CORVALA_ERROR("Bad duration (NaN) in schedule action");
        return;
    }
    wait_date = date;
    if (delay_value < 1e-4 && std::isfinite(date)) {
        wait_date = -1.0;
        callback(nullptr);
        return;
    }
    TS_scheduler* queue = queue_of(scope);
    if (!queue) {
        CORVALA_ERROR("No temporal scope to wait %g in for %s", delay_value, label().c_str());
        wait_date = -1.0;
        return;
    }
    if (waker_) release_wait_entry();
    ScopeWaker* waker = spare_waker_;
    spare_waker_ = nullptr;
    SharedPtr<TimedEntry> entry;
    if (waker) {
        waker->wait_again(SharedPtr<CorvTimer>::retain(this));
        entry = SharedPtr<TimedEntry>::retain(waker);
    } else {
        waker = new ScopeWaker(SharedPtr<CorvTimer>::retain(this));
        entry = SharedPtr<TimedEntry>(waker);
    }
    waker_ = waker;
    waits_in_physical_scope =
        unit == ABSOLUTE && queue->physical_scope && queue->physical_scope != queue;
    queue->schedule_in(delay_value, unit, std::move(entry));
}

bool CorvTimer::take_lateness() {
    const double due = due_date_;
    const double late_seconds = late_seconds_;
    due_date_ = std::numeric_limits<double>::quiet_NaN();
    late_seconds_ = 0.0;
    if (retard.number != 0.0 || !std::isfinite(date)) return false;
    if (std::isfinite(due)) {
        const double late = date - due;
        if (!(late > 0.0)) return false;
        date = due;
        retard.number = late;
        retard.unit = RELATIVE;
        stall_catch_up_ = true;
        return true;
    }
    if (!(late_seconds > 0.0) || !std::isfinite(late_seconds)) return false;
    date -= beats_elapsed_during(late_seconds);
    retard.number = late_seconds;
    retard.unit = ABSOLUTE;
    stall_catch_up_ = true;
    return true;
}

void CorvTimer::join_parent_catch_up() {
    if (!parent || !parent->stall_catch_up_ || !(retard.number > 0.0)) return;
    stall_catch_up_ = true;
    creation_date -= add_durations(0.0, ABSOLUTE, retard.number, retard.unit);
}

double CorvTimer::beats_elapsed_during(double seconds) const {
    TS_scheduler* queue = queue_of(scope);
    if (!queue || !genv) return 0.0;
    // Through what the scope already went through, so that a tempo change during those
    // seconds counts as it was played.
    const double beats = queue->sec2beat(genv->now) - queue->sec2beat(genv->now - seconds);
    return std::isfinite(beats) && beats > 0.0 ? beats : 0.0;
}

double CorvTimer::adjust_retard(double delay_value, duration_type unit) {
    if (std::isinf(delay_value)) return delay_value;
    const double r = add_durations(delay_value, unit, -retard.number, retard.unit);
    // The lateness is only ever a number (never an expression to copy), so it is set in
    // place: every step of every instance comes here.
    retard.unit = unit;
    if (r < 0) {
        retard.number = -r;
        retard_pending = true;
    } else {
        retard.number = 0.0;
    }
    return r;
}

void CorvTimer::release_wait_entry() {
    if (!waker_) return;
    SharedPtr<TimedEntry> entry = SharedPtr<TimedEntry>::retain(waker_);
    TS_scheduler* queue = queue_of(scope);
    if (queue) {
        if (waits_in_physical_scope && queue->physical_scope)
            queue->physical_scope->remove(entry);
        else
            queue->remove(entry);
    }
    (void)static_cast<ScopeWaker*>(entry.get())->take();
    waker_ = nullptr;
}

void CorvTimer::stop_waiting() {
    if (wait_date >= 0) release_wait_entry();
    waits_in_physical_scope = false;
    wait_date = -1.0;
}

bool CorvTimer::end_all_waiting() {
    if (!waited_vars.empty()) {
        // Detaching edits the set, so it walks a copy.
        const std::set<var_management*> vars = waited_vars;
        for (var_management* vm : vars)
            vm->detach(this);
        waited_vars.clear();
    }
    if (wait_date >= 0) stop_waiting();
    // An instance stays in its environment's registry from its registration to its
    // destructor: every instance ends through here, so the flag answers, not the registry.
    return !(genv && registered_);
}

bool CorvTimer::end_duration() {
    if (!std::isnan(during_duration)) {
        const double now = genv ? genv->now : 0.0;
        // While it catches up a stall, a step counts from its written date: what the stall
        // held back inside the window still fires.
        const double elapsed =
            during_unit == RELATIVE
                ? (stall_catch_up_ ? date : scope_position()) - local_origin
                : now - creation_date -
                      (stall_catch_up_ ? add_durations(0.0, ABSOLUTE, retard.number, retard.unit)
                                       : 0.0);
        const bool over = elapsed >= during_duration;
        if (over) {
            terminate();
            return true;
        }
    }
    last_activation_date = genv ? genv->now : 0.0;
    if (during_count < 0) return false;
    if (during_count == 0) {
        terminate();
        return true;
    }
    --during_count;
    return false;
}

bool CorvTimer::end_until() {
    if (!until) return false;
    const bool own = action && until == action->until.get();
    if (own ? action->until_hot.test(*until) : until->eval()->get_bool()) {
        terminate();
        return true;
    }
    return false;
}

bool CorvTimer::start_callback() {
    // Most instances wait for nothing else and have neither "during" nor "until": their
    // prologue only writes its dates.
    if (wait_date < 0 && std::isnan(during_duration) && during_count < 0 && !until) {
        waits_in_physical_scope = false;
        wait_date = -1.0;
        last_activation_date = genv ? genv->now : 0.0;
        return true;
    }
    stop_waiting();
    if (end_duration()) return false;
    return !end_until();
}

void CorvTimer::fire_end_continuation(bool ended_by) {
    Action* next = ended_by ? action->ended_by_continuation.get() : action->fby_continuation.get();
    if (!next || !core_) return;
    const exe_context_t saved = corvala_execution_context::get_context();
    if (parent)
        parent->set_context();
    else
        core_->set_static_context();
    next->Fire(date, 0.0, RELATIVE);
    corvala_execution_context::restore_context(saved);
}

void CorvTimer::terminate() {
    SharedPtr<CorvTimer> self = SharedPtr<CorvTimer>::retain(this);
    const bool killall = core_ && core_->killall_activated();
    const bool first = !zombie;
    if (first) {
        zombie = true;
        if (action && action->fby_continuation && !killall) fire_end_continuation(false);
        end_all_waiting();
    }
    if (action && !killall && !ended_by_fired && childs.empty() && action->ended_by_continuation) {
        ended_by_fired = true;
        fire_end_continuation(true);
    }
    if (first && eternal() && !in_construction) construction_hold_.reset();
}

void CorvTimer::Child_kill(rec_type rec) {
    if (is_atkill_handler()) {
        std::ostringstream os;
        show(os);
        std::fprintf(stderr, "## I cannot kill the handler %s\n", os.str().c_str());
        CORVALA_WARNING("cannot kill an at-kill handler");
        return;
    }
    if (kill_childs_is_runing && !zombie) {
        CORVALA_WARNING("unusual recursive kill of %s: please report the score", label().c_str());
        return;
    }
    SharedPtr<CorvTimer> self = SharedPtr<CorvTimer>::retain(this);
    Action* handler = action ? action->abort_handler : nullptr;
    const bool run_handler =
        handler && !abort_handler_fired && (rec != KILL_TREE_LIVE_HANDLER || !zombie);
    if (run_handler && core_) {
        abort_handler_fired = true;
        ChangeContext context(core_, this);
        handler->Fire(genv ? genv->rnow : 0.0, 0.0, RELATIVE);
    }
    if (rec == KILL_SELF) {
        terminate();
        return;
    }
    kill_childs_is_runing = true;
    std::vector<SharedPtr<CorvTimer>> snapshot;
    snapshot.reserve(childs.size());
    for (const CorvTimer* c : childs)
        if (!c->is_atkill_handler())
            if (auto held = SharedPtr<CorvTimer>::try_retain(const_cast<CorvTimer*>(c)))
                snapshot.push_back(std::move(held));
    terminate();
    for (auto& c : snapshot)
        if (!genv || genv->is_live(c.get())) c->Child_kill(rec);
}

bool CorvTimer::child_of(const CorvTimer* other) const {
    if (!other) return true;
    for (const CorvTimer* t = this; t; t = t->parent.get())
        if (t == other) return true;
    return false;
}

std::string CorvTimer::label() const {
    return action ? action->name.str() : std::string();
}

std::string CorvTimer::if_label() const {
    if (!action || action->name.empty() || is_an_anonymous_name(action->name)) return {};
    return action->name;
}

bool CorvTimer::is_atkill_handler() const {
    return action && action->is_abort_handler;
}

double CorvTimer::elapsed_time() const {
    return (genv ? genv->now : 0.0) - creation_date;
}

double CorvTimer::elapsed_local_relative_time() const {
    return scope_position() - local_origin;
}

void CorvTimer::print_status(std::ostream& os) const {
    os << label() << "[pid=" << uid_ << ", count=" << shared_count() << ", ";
    if (!core_) os << "!!!deleted))), ";
    if (zombie) os << "zombie, ";
    if (in_construction) os << "in construction, ";
    if (kill_childs_is_runing) os << "kill runing, ";
    if (is_atkill_handler()) os << "atkill handler, ";
    if (childs.empty())
        os << "nochild";
    else
        os << "childs: " << childs.size();
    if (!zombie) os << ", ref: " << shared_count();
    os << "]: ";
    if (action) os << action_location_text(action->location);
}

void CorvTimer::show(std::ostream& os) const {
    os << kind_label();
    print_status(os);
}

std::ostream& operator<<(std::ostream& os, const CorvTimer& t) {
    t.show(os);
    return os;
}

corvala_core* corvala_from(const CorvTimer* t) {
    return t ? t->core() : nullptr;
}

bool cllbck_compare::operator()(const CorvTimer* a, const CorvTimer* b) const {
    if (!b) return a != nullptr;
    if (!a) return false;
    if (a->priority() != b->priority()) return a->priority() < b->priority();
    return a->creation_number() < b->creation_number();
}
