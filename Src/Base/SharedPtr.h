// Intrusive reference counting for run-time objects shared by a few owners (running
// instances, synchronisation strategies, temporal scopes, scalar maps, types, sockets).
// One word per pointer. Counts are atomic: running instances are shared by the threads
// that evaluate for one object.
//
// A fresh object (count 0) is adopted once: `SharedPtr<T>(new T)` or `SharedObject::make`.
// An object already shared is retained: `SharedPtr<T>::retain(p)`. Neither road makes an
// owner of an object that nobody owns (`this` in a constructor, a stack object): adopting
// a shared object and retaining an unshared one are refused as internal errors.
#pragma once

#include "Base/Error.h"
#include "Base/Log.h"

#include <atomic>
#include <cstdint>
#include <utility>

template <typename Elem>
class SharedPtr;

// A move onto itself is a caller's bug, reported apart: moves are everywhere, and the
// report's code kept them from being inlined.
[[gnu::cold, gnu::noinline]] inline void report_invalid_shared_move(const char* what) {
    CORVALA_LOG(LogLevel::ERROR) << what;
}

template <typename Elem>
class SharedObject {
public:
    SharedObject() = default;
    SharedObject(const SharedObject&) : count_(0) {}
    SharedObject& operator=(const SharedObject&) { return *this; }
    ~SharedObject() {
        if (count_.load(std::memory_order_relaxed) != 0) CORVALA_INTERNAL_ERROR();
    }

    template <typename... Args>
    static SharedPtr<Elem> make(Args&&... args) {
        return SharedPtr<Elem>(new Elem(std::forward<Args>(args)...));
    }

    int64_t shared_count() const { return count_.load(std::memory_order_relaxed); }

private:
    template <typename>
    friend class SharedPtr;
    mutable std::atomic<int64_t> count_{0};
};

template <typename Elem>
class SharedPtr {
public:
    SharedPtr() = default;
    SharedPtr(std::nullptr_t) {}
    // Adopts a fresh object.
    explicit SharedPtr(Elem* p) : p_(p) {
        if (!p_) return;
        if (p_->count_.load(std::memory_order_relaxed) != 0) {
            // Already owned elsewhere: sharing it keeps it alive rather than deleting it
            // under its owners' feet.
            CORVALA_INTERNAL_ERROR();
        }
        acquire();
    }
    // Shares an object that some SharedPtr already owns; null for an unowned one (with an
    // internal error).
    static SharedPtr retain(Elem* p) {
        SharedPtr r;
        if (!p) return r;
        if (p->count_.load(std::memory_order_relaxed) <= 0) {
            CORVALA_INTERNAL_ERROR();
            return r;
        }
        r.p_ = p;
        r.acquire();
        return r;
    }
    // Shares the object when it is still owned; null when it is unowned or its last
    // owner is letting it go (a registry that can see objects being destroyed).
    static SharedPtr try_retain(Elem* p) {
        SharedPtr r;
        if (!p) return r;
        int64_t n = p->count_.load(std::memory_order_relaxed);
        while (n > 0)
            if (p->count_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) {
                r.p_ = p;
                break;
            }
        return r;
    }
    SharedPtr(const SharedPtr& o) : p_(o.p_) { acquire(); }
    template <typename Other>
    SharedPtr(const SharedPtr<Other>& o) : p_(o.get()) {
        acquire();
    }
    SharedPtr(SharedPtr&& o) noexcept {
        if (&o == this) [[unlikely]] {
            report_invalid_shared_move("internal error: invalid move");
            return;
        }
        p_ = o.p_;
        o.p_ = nullptr;
    }
    ~SharedPtr() { reset(); }

    SharedPtr& operator=(const SharedPtr& o) {
        if (p_ != o.p_) {
            Elem* old = p_;
            p_ = o.p_;
            acquire();
            release(old);
        }
        return *this;
    }
    SharedPtr& operator=(SharedPtr&& o) noexcept {
        if (&o == this) [[unlikely]]
            report_invalid_shared_move("internal error: invalid move (b)");
        Elem* old = p_;
        p_ = o.p_;
        o.p_ = nullptr;
        release(old);
        return *this;
    }
    SharedPtr& operator=(std::nullptr_t) {
        reset();
        return *this;
    }

    void reset() {
        Elem* old = p_;
        p_ = nullptr;
        release(old);
    }

    Elem* operator->() const { return p_; }
    Elem& operator*() const { return *p_; }
    Elem* get() const { return p_; }
    int64_t use_count() const { return p_ ? p_->count_.load(std::memory_order_relaxed) : 0; }
    explicit operator bool() const { return p_ != nullptr; }
    template <typename Other>
    bool operator==(const SharedPtr<Other>& o) const {
        return p_ == o.get();
    }
    bool operator==(std::nullptr_t) const { return p_ == nullptr; }

private:
    void acquire() const {
        if (p_) p_->count_.fetch_add(1, std::memory_order_relaxed);
    }
    static void release(Elem* p) {
        if (p && p->count_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(p);
    }
    // Out of line so that the compiler does not track the deletion into callers that
    // still hold other references (a false use-after-free warning otherwise).
    [[gnu::noinline]] static void destroy(Elem* p) { delete p; }
    Elem* p_ = nullptr;
};
