/*
 * Holds calls in one process-wide queue until the main thread runs them. Queueing a routine checks
 * it, copies its atoms and notes its owner; `pump` then takes calls out one at a time and runs
 * each with the queue unlocked. `forget` uses the noted owner to drop what an object still has
 * waiting. The mutex guards the queue itself, while the pending count and the main thread's id are
 * atomics that can be read without it.
 */
#include "Platform/Max/ext_defer.h"

#include "Platform/Max/ext_atom.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/ext_object.h"
#include "Platform/Max/ext_outlet.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace host_defer {
namespace {

struct Call {
    t_object* owner = nullptr; // the object the call belongs to, for forget
    void* ob = nullptr;
    host_call::Callable fn;
    t_symbol* selector = nullptr;
    std::vector<t_atom> atoms;
    std::function<void()> own; // the layer's own work, instead of fn
};

struct Queue {
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<Call> calls;
    // The size of `calls`, written under the mutex after every change: the host's loop
    // asks for pending calls between any two wake-ups, and there mostly are none.
    std::atomic<std::size_t> count{0};
    // Starts as the thread that first calls `queue()`; `set_main_thread` replaces it.
    std::atomic<std::thread::id> main_thread{std::this_thread::get_id()};

    void recount() { count.store(calls.size(), std::memory_order_release); }
};

Queue& queue() {
    static Queue* q = new Queue; // calls may be queued during static destruction
    return *q;
}

// Static initialisation runs on the process's main thread.
[[maybe_unused]] const bool main_thread_noted = (queue(), true);

// Liveness is tested before the cast because `ob` is an untyped pointer. A call addressed to an
// outlet is given the object that owns the outlet, so `forget` on that object finds it too.
t_object* owner_of(void* ob) {
    if (!host_object::is_live(ob)) return nullptr;
    auto* x = static_cast<t_object*>(ob);
    if (t_object* owner = host_outlet::owner(x)) return owner;
    return x;
}

void call_routine(void* ob, const host_call::Callable& fn, t_symbol* s, long argc, t_atom* argv) {
    host_call::Arg args[4];
    std::size_t n = host_call::pack(args, ob, s, argc, argv);
    host_call::CallStatus status = fn.call(args, n);
    if (status != host_call::CallStatus::ok)
        error("defer: deferred call not made: %s", host_call::status_text(status));
}

void run(Call& c) {
    try {
        if (c.own)
            c.own();
        else
            call_routine(c.ob, c.fn, c.selector, long(c.atoms.size()), c.atoms.data());
    } catch (const std::exception& e) {
        error("defer: deferred call failed: %s", e.what());
    } catch (...) {
        error("defer: deferred call failed");
    }
}

bool routine_fits(const host_call::Callable& fn) {
    using host_call::ParamKind;
    auto fits = [&](std::size_t i, ParamKind k) {
        return fn.kinds[i] == k || fn.kinds[i] == ParamKind::any;
    };
    return fn && fn.arity == 4 && fits(0, ParamKind::pointer) && fits(1, ParamKind::pointer) &&
           fits(2, ParamKind::integer) && fits(3, ParamKind::pointer);
}

} // namespace

void enqueue(void* ob, host_call::Callable fn, t_symbol* s, long argc, const t_atom* argv,
             bool at_front) {
    if (!routine_fits(fn)) {
        error("defer: the routine must take (object, selector, count, atoms)");
        return;
    }
    // Having no atoms is fine: count 0 with a null pointer passes, while count 2 with a null
    // pointer, or count -1, is refused.
    if (argc < 0 || (argc > 0 && !argv)) {
        error("defer: malformed atoms");
        return;
    }
    Call c;
    c.owner = owner_of(ob);
    c.ob = ob;
    c.fn = fn;
    c.selector = s;
    c.atoms = host_atom::copy(argc, argv);
    Queue& q = queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    // Front calls run newest first: A, then B, both queued at the front, leave the queue as B, A.
    if (at_front)
        q.calls.push_front(std::move(c));
    else
        q.calls.push_back(std::move(c));
    q.recount();
    q.queued.notify_all();
}

void run_now(void* ob, host_call::Callable fn, t_symbol* s, long argc, t_atom* argv) {
    if (!routine_fits(fn)) {
        error("defer: the routine must take (object, selector, count, atoms)");
        return;
    }
    Call c;
    c.ob = ob;
    c.fn = fn;
    c.selector = s;
    c.atoms = host_atom::copy(argc, argv);
    run(c);
}

void post(t_object* owner, std::function<void()> call) {
    Call c;
    c.owner = owner;
    c.own = std::move(call);
    Queue& q = queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.calls.push_back(std::move(c));
    q.recount();
    q.queued.notify_all();
}

bool wait_for_calls(double ms) {
    Queue& q = queue();
    std::unique_lock<std::mutex> lock(q.mutex);
    // The predicate makes a call already queued answer at once, and a wake-up that finds the queue
    // empty wait on for the time left.
    return q.queued.wait_for(lock, std::chrono::duration<double, std::milli>(ms),
                             [&] { return !q.calls.empty(); });
}

std::size_t pump() {
    Queue& q = queue();
    if (std::this_thread::get_id() != q.main_thread.load()) {
        error("defer: only the main thread runs deferred calls");
        return 0;
    }
    // With 3 calls queued and the first queueing another at the back, 3 run, the answer is 3 and 1
    // stays pending.
    const std::size_t budget = q.count.load(std::memory_order_acquire);
    std::size_t ran = 0;
    // Calls queued while the pump runs wait for the next pump, so a call that queues
    // itself again cannot hold the main thread.
    for (; ran < budget; ++ran) {
        Call c;
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            // A call just run may have dropped others through `forget` or `clear`, leaving fewer
            // than the budget.
            if (q.calls.empty()) break;
            c = std::move(q.calls.front());
            q.calls.pop_front();
            q.recount();
        }
        // Run after unlocking, because the mutex is not recursive and the call may itself queue or
        // forget calls.
        run(c);
    }
    return ran;
}

std::size_t pending() {
    return queue().count.load(std::memory_order_acquire);
}

void forget(t_object* x) {
    Queue& q = queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    // `ob` is compared as well, for calls queued without an owner because their target was not
    // live, and for an `x` that is itself an outlet.
    for (auto it = q.calls.begin(); it != q.calls.end();)
        if (it->owner == x || it->ob == x)
            it = q.calls.erase(it);
        else
            ++it;
    q.recount();
}

std::size_t clear() {
    Queue& q = queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    std::size_t n = q.calls.size();
    q.calls.clear();
    q.recount();
    return n;
}

// Moves both `pump` and `systhread_ismainthread` over to the calling thread.
void set_main_thread() {
    queue().main_thread.store(std::this_thread::get_id());
}

} // namespace host_defer

bool systhread_ismainthread() {
    return std::this_thread::get_id() == host_defer::queue().main_thread.load();
}
