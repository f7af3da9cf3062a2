/*
 * Copies, moves and frees lists of expression pairs, emptying a list whenever its pointers leave
 * it so that no expression has two owners.
 */
#include "Exp/Expressions/OwnedLists.h"

namespace {

Expression* clone_or_null(const Expression* e) {
    return e ? e->clone() : nullptr;
}

} // namespace

OwnedExpressionPairs::OwnedExpressionPairs(const OwnedExpressionPairs& other) {
    // Built in a list of its own, whose destructor frees what was cloned when a clone
    // fails halfway (this one's would not run).
    OwnedExpressionPairs copy;
    copy.items_.reserve(other.items_.size());
    for (const auto& [a, b] : other.items_) {
        // Held while the second clone is made: if that throws, the first is in no list yet and
        // would leak.
        Owned<Expression> first(clone_or_null(a));
        copy.emplace_back(first.release(), clone_or_null(b));
    }
    items_ = copy.release();
}

OwnedExpressionPairs& OwnedExpressionPairs::operator=(OwnedExpressionPairs&& other) noexcept {
    if (this != &other) {
        // `old` frees the replaced pairs when it goes out of scope, after the new ones are in
        // place.
        OwnedExpressionPairs old(std::move(*this));
        items_ = std::move(other.items_);
        other.items_.clear();
    }
    return *this;
}

OwnedExpressionPairs::~OwnedExpressionPairs() {
    clear();
}

void OwnedExpressionPairs::clear() {
    // `release` empties the list before the first expression is freed, so a repeated `clear` finds
    // nothing.
    for (const auto& [a, b] : release()) {
        ARoot::release(nullptr, a);
        ARoot::release(nullptr, b);
    }
}

void OwnedExpressionPairs::emplace_back(Expression* first, Expression* second) {
    Owned<Expression> a(first);
    Owned<Expression> b(second);
    items_.emplace_back(a.get(), b.get());
    a.release();
    b.release();
}

std::vector<OwnedExpressionPairs::pair_t> OwnedExpressionPairs::release() {
    std::vector<pair_t> out = std::move(items_);
    items_.clear();
    return out;
}
