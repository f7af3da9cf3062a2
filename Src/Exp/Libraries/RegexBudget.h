// The standard matcher backtracks without bound: "(a|a)*b" against thirty letters takes
// some 2^30 steps, a minute of a score's thread. Every match of a score's pattern runs over
// these iterators instead of bare pointers: they count the moves the matcher makes
// through the text and stop it, past the budget, with a kind of the library's own
// complexity error, which the callers report (or take as no match).
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <regex>
#include <string>

// Moves through the text one match (or one whole "@r_findall") may make: a base, and a
// few per byte of text, which a simple pattern never needs (texts are bounded by
// `regex_max_work`). About a second of an unoptimised build at most.
inline constexpr std::size_t regex_base_steps = std::size_t{1} << 20;
inline constexpr std::size_t regex_steps_per_byte = 32;

// What a match throws when it has spent its budget: the pattern is valid, the text costs
// it too many steps. A kind of the library's complexity error, so that callers that only
// know that one still stop.
class regex_budget_spent : public std::regex_error {
public:
    explicit regex_budget_spent(std::size_t steps)
        : std::regex_error(std::regex_constants::error_complexity), steps(steps) {}
    std::size_t steps; // the budget that was spent
};

class RegexSteps {
public:
    explicit RegexSteps(std::size_t text_bytes)
        : budget_(regex_base_steps + regex_steps_per_byte * text_bytes), left_(budget_) {}
    void spend() {
        if (left_ == 0) throw regex_budget_spent(budget_);
        --left_;
    }

private:
    std::size_t budget_;
    std::size_t left_;
};

class budgeted_iterator {
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    budgeted_iterator() = default;
    budgeted_iterator(const char* at, RegexSteps* steps) : at_(at), steps_(steps) {}

    reference operator*() const { return *at_; }
    budgeted_iterator& operator++() {
        steps_->spend();
        ++at_;
        return *this;
    }
    budgeted_iterator operator++(int) {
        budgeted_iterator before = *this;
        ++*this;
        return before;
    }
    budgeted_iterator& operator--() {
        steps_->spend();
        --at_;
        return *this;
    }
    budgeted_iterator operator--(int) {
        budgeted_iterator before = *this;
        --*this;
        return before;
    }
    bool operator==(const budgeted_iterator& other) const { return at_ == other.at_; }
    bool operator!=(const budgeted_iterator& other) const { return at_ != other.at_; }
    const char* base() const { return at_; }

private:
    const char* at_ = nullptr;
    RegexSteps* steps_ = nullptr;
};

using budgeted_match = std::match_results<budgeted_iterator>;
using budgeted_sub_match = std::sub_match<budgeted_iterator>;
using budgeted_regex_iterator = std::regex_iterator<budgeted_iterator>;

// The whole text matches; throws `std::regex_error` past the budget.
inline bool budgeted_regex_match(const std::string& text, const std::regex& rx) {
    RegexSteps steps(text.size());
    const char* begin = text.data();
    return std::regex_match(budgeted_iterator(begin, &steps),
                            budgeted_iterator(begin + text.size(), &steps), rx);
}

// The standard matcher recurses per character and per state, so the stack a match needs
// grows with the text's bytes times the pattern's. Work up to `regex_max_work` units fits
// the large stack that `run_regex_work` gives larger work (small work runs in place);
// what the work throws is thrown again to the caller.
inline constexpr std::size_t regex_max_work = std::size_t{1} << 19;
void run_regex_work(std::size_t text, std::size_t pattern, const std::function<void()>& work);
