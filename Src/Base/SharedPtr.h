// Intrusive single-threaded reference counting for run-time objects shared by a few
// owners (running instances, synchronisation strategies, temporal scopes, scalar maps,
// types, sockets). One word per pointer, plain counts: a given object is copied and
// released by one thread at a time.
#pragma once

#include "Base/Error.h"
#include "Base/Log.h"

#include <cstdint>
#include <utility>

template <typename Elem>
class SharedPtr;

template <typename Elem>
class SharedObject {
public:
    SharedObject() = default;
    SharedObject(const SharedObject&) : count_(0) {}
    SharedObject& operator=(const SharedObject&) { return *this; }
    ~SharedObject() {
        if (count_ != 0) CORVALA_INTERNAL_ERROR();
    }

    template <typename... Args>
    static SharedPtr<Elem> make(Args&&... args) {
        return SharedPtr<Elem>(new Elem(std::forward<Args>(args)...));
    }

    int64_t shared_count() const { return count_; }

private:
    template <typename>
    friend class SharedPtr;
    mutable int64_t count_ = 0;
};

template <typename Elem>
class SharedPtr {
public:
    SharedPtr() = default;
    SharedPtr(std::nullptr_t) {}
    // Takes a fresh object (count 0) or shares one already held elsewhere.
    explicit SharedPtr(Elem* p) : p_(p) { acquire(); }
    SharedPtr(const SharedPtr& o) : p_(o.p_) { acquire(); }
    template <typename Other>
    SharedPtr(const SharedPtr<Other>& o) : p_(o.get()) {
        acquire();
    }
    SharedPtr(SharedPtr&& o) noexcept {
        if (&o == this) {
            CORVALA_LOG(LogLevel::ERROR) << "internal error: invalid move";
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
        if (&o == this) CORVALA_LOG(LogLevel::ERROR) << "internal error: invalid move (b)";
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
    int64_t use_count() const { return p_ ? p_->count_ : 0; }
    explicit operator bool() const { return p_ != nullptr; }
    template <typename Other>
    bool operator==(const SharedPtr<Other>& o) const {
        return p_ == o.get();
    }
    bool operator==(std::nullptr_t) const { return p_ == nullptr; }

private:
    void acquire() const {
        if (p_) ++p_->count_;
    }
    static void release(Elem* p) {
        if (p && --p->count_ == 0) destroy(p);
    }
    // Out of line so that the compiler does not track the deletion into callers that
    // still hold other references (a false use-after-free warning otherwise).
    [[gnu::noinline]] static void destroy(Elem* p) { delete p; }
    Elem* p_ = nullptr;
};
