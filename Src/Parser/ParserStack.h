// The storage of the parser's stack: the few operations the generated parser asks of its
// container. A push is one test and the entry built in place, inline in the parse loop;
// only a full stack takes the call that doubles it. About a third of a load's parser
// steps push, so the vector's out-of-line insertion cost a call at each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace parse {

// The deepest a score may nest. Every recursive walk of the tree (folding, binding,
// firing nested groups) goes once per level, so this bound holds them all, whatever the
// thread's stack and however large the sanitizers make a frame, and a walk that copies at
// every level stays cheap. Two checks keep it, so that the load stops with one report
// naming the line (`ParseDriver::run_parser`) before a walk meets a deeper tree:
// - the parser holds at most `max_pending_symbols`: every construct still open in the
//   text (a parenthesis, a call, a tab literal, a prefix operator, a group, an "if")
//   keeps one to four;
// - an expression the grammar builds is at most `max_tree_depth` deep: chains that do
//   not nest in the text (`$a + $b + ...`, `$t[0][0]...`) still build deep trees.
inline constexpr std::size_t max_pending_symbols = 3000;
inline constexpr std::uint32_t max_tree_depth = 3000;

// Thrown when a push would pass `max_pending_symbols`, or a node `max_tree_depth`.
struct NestedTooDeeply {};

template <class T>
class StackStorage {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;

    // The stack starts with room for n entries, and with n entries as a vector would.
    explicit StackStorage(size_type n) {
        grow(n);
        while (size() < n)
            emplace_back();
    }
    StackStorage(const StackStorage&) = delete;
    StackStorage& operator=(const StackStorage&) = delete;
    ~StackStorage() {
        clear();
        ::operator delete(begin_);
    }

    size_type size() const { return static_cast<size_type>(end_ - begin_); }
    iterator begin() { return begin_; }
    iterator end() { return end_; }
    const_iterator begin() const { return begin_; }
    const_iterator end() const { return end_; }
    T& operator[](size_type i) { return begin_[i]; }
    const T& operator[](size_type i) const { return begin_[i]; }

    template <class... Args>
    T& emplace_back(Args&&... args) {
        if (end_ == capacity_end_) grow(2 * size());
        T* entry = ::new (static_cast<void*>(end_)) T(std::forward<Args>(args)...);
        ++end_;
        return *entry;
    }
    void push_back(T&& value) { emplace_back(std::move(value)); }
    void pop_back() {
        --end_;
        end_->~T();
    }
    // The n top entries, top first. The end is written once, where a pop of each entry
    // wrote it after each destruction.
    void pop(size_type n) {
        T* entry = end_;
        end_ -= n;
        while (entry != end_)
            (--entry)->~T();
    }
    void clear() { pop(size()); }

private:
    [[gnu::noinline]] void grow(size_type wanted) {
        if (size() >= max_pending_symbols) throw NestedTooDeeply{};
        size_type capacity = wanted < 16 ? 16 : wanted;
        if (capacity > max_pending_symbols) capacity = max_pending_symbols;
        T* fresh = static_cast<T*>(::operator new(capacity * sizeof(T)));
        T* out = fresh;
        for (T* p = begin_; p != end_; ++p, ++out) {
            ::new (static_cast<void*>(out)) T(std::move(*p));
            p->~T();
        }
        ::operator delete(begin_);
        begin_ = fresh;
        end_ = out;
        capacity_end_ = fresh + capacity;
    }

    T* begin_ = nullptr;
    T* end_ = nullptr;
    T* capacity_end_ = nullptr;
};

} // namespace parse
