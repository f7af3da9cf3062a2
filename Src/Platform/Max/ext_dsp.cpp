/*
 * Keeps the list of signal objects and runs their perform routines block by block. z_dsp_setup
 * registers an object; start then sends "dsp64" to the registered objects, whose methods answer
 * with "dsp_add64" to the chain object, and chain_add64 turns each accepted request into a Perform
 * with its own buffers. run_blocks fills the inputs from the attached sources, calls the routines
 * in the order they were added, and last_output copies what they left. The lists live in one Chain
 * behind a recursive mutex, while the rate, block size, frame count and on flag are atomics that
 * can be read without it.
 */
#include "Platform/Max/ext_dsp.h"

#include "Base/ExecutionState.h"
#include "Base/ReportQueue.h"

#include "Platform/Max/ext_class.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/ext_object.h"
#include "Platform/Max/ext_outlet.h"
#include "Platform/Max/ext_symbol.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

namespace host_dsp {
namespace {

struct Perform {
    t_object* x = nullptr;
    host_call::Callable routine;
    long flags = 0;
    void* userparam = nullptr;
    std::vector<std::vector<double>> in_buffers, out_buffers;
    // Point into the buffers above, in the array form the routine expects; the buffers must keep
    // their size for as long as the Perform lives.
    std::vector<double*> ins, outs;
    bool failed = false; // reported once
};

struct Chain {
    // Recursive because start holds it while it calls the "dsp64" methods, and those may call back
    // into functions such as signal_inlets that lock it again.
    std::recursive_mutex mutex;     // building, freeing and sources against the blocks
    std::vector<t_object*> objects; // signal objects in set-up order
    std::map<std::pair<t_object*, long>, Source> sources;
    std::vector<std::unique_ptr<Perform>> performs;
    // Points at start's local list while the "dsp64" methods are being called; null makes
    // chain_add64 refuse.
    std::vector<std::unique_ptr<Perform>>* building = nullptr;
    std::atomic<bool> on{false};
    std::atomic<double> samplerate{44100.0};
    std::atomic<long> blocksize{64};
    std::atomic<long long> frames{0};
};

Chain& chain() {
    static Chain* c = new Chain; // objects may be freed during static destruction
    return *c;
}

// The cast holds only for an object that begins with a t_pxobject; z_dsp_setup checks the class's
// signal flag and size before it registers one.
t_pxobject* px(t_object* x) {
    return reinterpret_cast<t_pxobject*>(x);
}

// "dsp_add64" on the chain object, during a build.
void chain_add64(t_object* self, t_object* x, host_call::Arg perform, long flags, void* userparam) {
    (void)self;
    Chain& c = chain(); // the builder holds the lock
    host_call::Callable routine = host_call::callable_of(perform);
    // The arity must be 9 because run_perform passes exactly that many arguments.
    if (!c.building || !routine || routine.arity != 9 || !host_object::is_live(x)) {
        error("dsp_add64: refused: no chain is being built, or the routine does not take "
              "(object, dsp64, ins, numins, outs, numouts, frames, flags, userparam)");
        return;
    }
    auto p = std::make_unique<Perform>();
    p->x = x;
    p->routine = routine;
    p->flags = flags;
    p->userparam = userparam;
    long frames = c.blocksize.load();
    // The buffers are allocated now so that a block need not allocate. Two signal inlets at a
    // block size of 64 give two buffers of 64 samples; start has stored the new size before this
    // runs.
    p->in_buffers.assign(size_t(std::max(0L, px(x)->z_in)), std::vector<double>(size_t(frames)));
    p->out_buffers.assign(size_t(host_outlet::signal_count(x)),
                          std::vector<double>(size_t(frames)));
    // Taken once the outer vectors have their final size. Moving the unique_ptr into the list
    // later leaves these addresses valid.
    for (auto& b : p->in_buffers)
        p->ins.push_back(b.data());
    for (auto& b : p->out_buffers)
        p->outs.push_back(b.data());
    c.building->push_back(std::move(p));
}

t_object* chain_object() {
    static t_object* o = [] {
        // The chain object lives as long as the process.
        t_class* k = host_class::internal_class(
            "dspchain", [](t_object*) { error("object_free: the signal chain cannot be freed"); });
        // A_CANT makes the typed dispatch refuse this message, so it arrives through
        // object_method, which keeps the C++ argument types.
        host_class::add_method(k, host_call::make_callable(&chain_add64), "dsp_add64", {A_CANT});
        auto* x = new t_object{};
        host_object::init_header(x, k);
        return x;
    }();
    return o;
}

// The caller holds the lock. The performs go along with the object, so no later block calls a
// routine with a freed pointer.
void remove_locked(Chain& c, t_object* x) {
    c.objects.erase(std::remove(c.objects.begin(), c.objects.end(), x), c.objects.end());
    c.performs.erase(std::remove_if(c.performs.begin(), c.performs.end(),
                                    [&](const std::unique_ptr<Perform>& p) { return p->x == x; }),
                     c.performs.end());
    for (auto it = c.sources.begin(); it != c.sources.end();)
        it = it->first.first == x ? c.sources.erase(it) : std::next(it);
}

void run_perform(Perform& p, long frames, long long first, Chain& c) {
    for (std::size_t i = 0; i < p.ins.size(); ++i) {
        auto it = c.sources.find({p.x, long(i)});
        if (it != c.sources.end() && it->second)
            it->second(p.ins[i], frames, first);
        else
            std::fill(p.ins[i], p.ins[i] + frames, 0.0);
    }
    // Outputs start as silence, so a routine that writes nothing does not repeat its previous
    // block.
    for (double* out : p.outs)
        std::fill(out, out + frames, 0.0);
    host_call::Arg args[9];
    std::size_t n =
        host_call::pack(args, p.x, chain_object(), p.ins.data(), long(p.ins.size()), p.outs.data(),
                        long(p.outs.size()), frames, p.flags, p.userparam);
    try {
        // The flag belongs to the Perform: a routine that fails on each block is reported once,
        // and again only after start has built a new one.
        if (p.routine.call(args, n) != host_call::CallStatus::ok && !p.failed) {
            p.failed = true;
            error("dsp: perform routine not called");
        }
    } catch (...) {
        if (!p.failed) error("dsp: perform routine failed");
        p.failed = true;
    }
}

} // namespace

long signal_inlets(t_object* x) {
    Chain& c = chain();
    std::lock_guard<std::recursive_mutex> lock(c.mutex);
    // The search comes first so that z_in is read only from objects z_dsp_setup has accepted;
    // others answer 0.
    if (std::find(c.objects.begin(), c.objects.end(), x) == c.objects.end()) return 0;
    return px(x)->z_in;
}

// Waits for a block that is running on another thread, so once this returns the chain no longer
// uses the object.
void forget(t_object* x) {
    Chain& c = chain();
    std::lock_guard<std::recursive_mutex> lock(c.mutex);
    remove_locked(c, x);
}

bool start(double samplerate, long blocksize) {
    // Written as a negation so that a NaN rate is refused too.
    if (!(samplerate > 0) || blocksize <= 0) {
        error("dsp: the sample rate and the block size must be positive");
        return false;
    }
    Chain& c = chain();
    // Creates the chain object before there are routines to run, so run_perform finds it already
    // made.
    t_object* dsp64 = chain_object();
    std::lock_guard<std::recursive_mutex> lock(c.mutex);
    c.samplerate.store(samplerate);
    c.blocksize.store(blocksize);
    c.frames.store(0);
    std::vector<std::unique_ptr<Perform>> built;
    c.building = &built;
    static t_symbol* const sym_dsp64 = gensym("dsp64");
    for (t_object* x : c.objects) {
        if (!host_class::find_method(x->o_class, sym_dsp64)) continue;
        long inlets = std::max(0L, px(x)->z_in);
        // One entry per signal inlet, then one per outlet. Inlets count as connected only if a
        // source is attached, outlets always do: two inlets with a source on the first, and one
        // outlet, give {1, 0, 1}.
        std::vector<short> count(size_t(inlets + host_outlet::count(x)), 0);
        for (long i = 0; i < inlets; ++i)
            count[size_t(i)] = c.sources.count({x, i}) ? 1 : 0;
        for (std::size_t i = size_t(inlets); i < count.size(); ++i)
            count[i] = 1;
        host_call::Arg args[5];
        std::size_t n = host_call::pack(args, dsp64, count.data(), samplerate, blocksize, 0L);
        // call_direct lets exceptions through. Catching them here lets the remaining objects be
        // built and makes sure `building` is reset before the local list goes away.
        try {
            host_dispatch::call_direct(x, sym_dsp64, args, n);
        } catch (const std::exception& e) {
            object_error(x, "dsp64 failed: %s", e.what());
        } catch (...) {
            object_error(x, "dsp64 failed");
        }
    }
    c.building = nullptr;
    // The old routines stay in place until this swap, but no block runs them meanwhile, since the
    // lock is held throughout.
    c.performs = std::move(built);
    // Perform routines run on a real-time thread: their reports need the drainer.
    start_report_drainer();
    c.on.store(true);
    return true;
}

// Objects and sources stay registered, so start can rebuild the chain; the buffers go with the
// performs, and last_output is empty afterwards.
void stop() {
    Chain& c = chain();
    std::lock_guard<std::recursive_mutex> lock(c.mutex);
    c.performs.clear();
    c.on.store(false);
}

bool running() {
    return chain().on.load();
}

// Replaces an earlier source of the same inlet and feeds it from the next block on. The connection
// counts given to "dsp64" change only at the next start.
void attach_source(t_object* x, long inlet, Source source) {
    Chain& c = chain();
    std::lock_guard<std::recursive_mutex> lock(c.mutex);
    c.sources[{x, inlet}] = std::move(source);
}

void detach_sources(t_object* x) {
    Chain& c = chain();
    std::lock_guard<std::recursive_mutex> lock(c.mutex);
    for (auto it = c.sources.begin(); it != c.sources.end();)
        it = it->first.first == x ? c.sources.erase(it) : std::next(it);
}

long run_blocks(long count) {
    RealTimeThreadScope real_time;
    Chain& c = chain();
    long ran = 0;
    for (long b = 0; b < count; ++b) {
        std::unique_lock<std::recursive_mutex> lock(c.mutex, std::try_to_lock);
        // A block that finds the lock taken or the chain off is dropped, not retried, and the
        // frame position stands still: with one of four blocks dropped the answer is 3.
        if (!lock.owns_lock() || !c.on.load()) continue;
        long frames = c.blocksize.load();
        long long first = c.frames.load();
        for (auto& p : c.performs)
            run_perform(*p, frames, first, c);
        // Advanced after the last routine, so the sources of one block share the same `first`; at
        // 64 frames the third block starts at 128.
        c.frames.store(first + frames);
        ++ran;
    }
    return ran;
}

// Returns a copy, which stays valid when the chain is rebuilt. If the object added several
// routines, the first one with such an outlet answers; an unknown object or outlet gives an empty
// vector.
std::vector<double> last_output(t_object* x, long signal_outlet) {
    Chain& c = chain();
    std::lock_guard<std::recursive_mutex> lock(c.mutex);
    for (auto& p : c.performs)
        if (p->x == x && signal_outlet >= 0 && signal_outlet < long(p->out_buffers.size()))
            return p->out_buffers[size_t(signal_outlet)];
    return {};
}

long long frames_done() {
    return chain().frames.load();
}

} // namespace host_dsp

void z_dsp_setup(t_pxobject* x, long nsignals) {
    auto* o = reinterpret_cast<t_object*>(x);
    if (!host_object::is_live(o) || !o->o_class->c_dsp ||
        o->o_class->c_size < long(sizeof(t_pxobject)) || nsignals < 0) {
        error("z_dsp_setup: not a live signal object, or a negative number of inlets");
        return;
    }
    host_dsp::Chain& c = host_dsp::chain();
    std::lock_guard<std::recursive_mutex> lock(c.mutex);
    x->z_in = nsignals;
    // A repeated set-up changes the inlet count but keeps the object's place in the order. Buffers
    // already built keep their number until the next start.
    if (std::find(c.objects.begin(), c.objects.end(), o) == c.objects.end()) c.objects.push_back(o);
}

void z_dsp_free(t_pxobject* x) {
    host_dsp::forget(reinterpret_cast<t_object*>(x));
}

double sys_getsr() {
    return host_dsp::chain().samplerate.load();
}
long sys_getblksize() {
    return host_dsp::chain().blocksize.load();
}
long sys_getdspstate() {
    return host_dsp::running() ? 1 : 0;
}
