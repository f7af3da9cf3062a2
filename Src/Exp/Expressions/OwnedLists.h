// Owning lists of tree parts beyond the plain list of expressions (`OwnedExpressions`):
// a list of parts of one class, and a list of pairs of expressions. Each part is owned by
// the list, released with it through the release rule and cloned into a copy of it; the
// list reads as a vector of pointers (or of pairs of pointers), so code that walks it
// reads as it did over raw vectors.
#pragma once

#include "Exp/Expressions/Expression.h"

#include <cstddef>
#include <utility>
#include <vector>

template <class T>
class OwnedNodes {
public:
    OwnedNodes() = default;
    // Takes ownership of every part.
    explicit OwnedNodes(std::vector<T*> items) : items_(std::move(items)) {}
    OwnedNodes(const OwnedNodes& other) {
        // Cloned into a list of its own, whose destructor frees the clones made so far
        // when one fails (this one's would not run).
        OwnedNodes copy;
        copy.items_.reserve(other.items_.size());
        for (const T* p : other.items_)
            copy.items_.push_back(p ? static_cast<T*>(p->clone()) : nullptr);
        items_ = copy.release();
    }
    OwnedNodes(OwnedNodes&& other) noexcept : items_(std::move(other.items_)) {
        other.items_.clear();
    }
    OwnedNodes& operator=(const OwnedNodes&) = delete;
    OwnedNodes& operator=(OwnedNodes&& other) noexcept {
        if (this != &other) {
            OwnedNodes old(std::move(*this));
            items_ = std::move(other.items_);
            other.items_.clear();
        }
        return *this;
    }
    ~OwnedNodes() { clear(); }

    const std::vector<T*>& items() const { return items_; }
    operator const std::vector<T*>&() const { return items_; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    T* operator[](std::size_t i) const { return items_[i]; }
    T* front() const { return items_.front(); }
    T* back() const { return items_.back(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    // Takes ownership of the part, even when the list cannot grow.
    void push_back(T* p) {
        Owned<T> held(p);
        items_.push_back(p);
        (void)held.release();
    }
    // Frees every part.
    void clear() {
        std::vector<T*> old = release();
        for (const T* p : old)
            ARoot::release(nullptr, p);
    }
    // Hands the parts over to the caller, who then owns them; the list is left empty.
    std::vector<T*> release() {
        std::vector<T*> out = std::move(items_);
        items_.clear();
        return out;
    }

private:
    std::vector<T*> items_;
};

class OwnedExpressionPairs {
public:
    using pair_t = std::pair<Expression*, Expression*>;

    OwnedExpressionPairs() = default;
    // Takes ownership of both expressions of every pair.
    explicit OwnedExpressionPairs(std::vector<pair_t> items) : items_(std::move(items)) {}
    OwnedExpressionPairs(const OwnedExpressionPairs& other);
    OwnedExpressionPairs(OwnedExpressionPairs&& other) noexcept : items_(std::move(other.items_)) {
        other.items_.clear();
    }
    OwnedExpressionPairs& operator=(const OwnedExpressionPairs&) = delete;
    OwnedExpressionPairs& operator=(OwnedExpressionPairs&& other) noexcept;
    ~OwnedExpressionPairs();

    const std::vector<pair_t>& items() const { return items_; }
    operator const std::vector<pair_t>&() const { return items_; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const pair_t& operator[](std::size_t i) const { return items_[i]; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    // Takes ownership of both expressions, even when the list cannot grow.
    void emplace_back(Expression* first, Expression* second);
    // Frees every expression.
    void clear();
    // Hands the pairs over to the caller, who then owns them; the list is left empty.
    std::vector<pair_t> release();

private:
    std::vector<pair_t> items_;
};
