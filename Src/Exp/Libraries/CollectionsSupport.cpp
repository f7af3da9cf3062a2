/*
 * Gives the map and tab built-ins their error reports, reads that accept missing payloads, copies
 * of tabs and calls of score values. A copy is taken under the environment lock, whose hold ends
 * before the caller walks the elements. Snapshot takes its buffer from a per-thread pool and hands
 * it back when destroyed.
 */
#include "Exp/Libraries/CollectionsSupport.h"

#include "Base/Error.h"
#include "Base/ExecutionState.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/CallExpression.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Libraries/Function_lib0.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

void coll_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    library_verror(true, fmt, ap);
    va_end(ap);
}

void coll_error_unlocated(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    library_verror(false, fmt, ap);
    va_end(ap);
}

const data_tab_t& elements_of(const tab_t& t) {
    // Allocated once and never freed, so the reference handed out stays valid even while the
    // process shuts down.
    static const data_tab_t* none = new data_tab_t;
    return t ? *t : *none;
}

const map_t& entries_of(const map_ptr_t& m) {
    static const map_t* none = new map_t;
    return m ? *m : *none;
}

bool is_applicable_value(const TaggedValue& v) {
    return v.is<FctValue>() || v.is<PafValue>() || v.is<MapValue>() || v.is<NimValue>() ||
           v.is<TabValue>();
}

data_tab_t snapshot(const ScoreEnvironment* env, const tab_t& t) {
    if (!t) return {};
    if (!env) return *t;
    // The result is constructed before `hold` is destroyed, so the whole copy happens under the
    // lock.
    ProtectEnv hold(env);
    return *t;
}

namespace {

// Buffers kept per thread: at most 4 of at most 2^20 elements (24 MB) each; a larger one
// is given back to the allocator.
constexpr size_t kept_capacity = size_t{1} << 20;
constexpr size_t kept_buffers = 4;
thread_local std::vector<std::unique_ptr<data_tab_t>> snapshot_buffers;

} // namespace

Snapshot::Snapshot(const ScoreEnvironment* env, const tab_t& t) {
    if (snapshot_buffers.empty()) {
        buffer_ = std::make_unique<data_tab_t>();
    } else {
        // The buffer leaves the pool while in use, so a nested Snapshot cannot pick the same one.
        buffer_ = std::move(snapshot_buffers.back());
        snapshot_buffers.pop_back();
    }
    if (!t) return;
    EnvHold hold(env);
    buffer_->assign(t->begin(), t->end());
}

Snapshot::~Snapshot() {
    // Destroys the copied elements at once but keeps the capacity, which is what the next walk
    // reuses.
    buffer_->clear();
    if (buffer_->capacity() <= kept_capacity && snapshot_buffers.size() < kept_buffers)
        snapshot_buffers.push_back(std::move(buffer_));
}

Value apply1(const TaggedValue& f, const TaggedValue& x) {
    return f.apply(x);
}

Value apply2(const TaggedValue& f, const TaggedValue& x, const TaggedValue& y) {
    local_pack<2> pack(2);
    (*pack)[0] = x;
    (*pack)[1] = y;
    return f.apply(*pack);
}
