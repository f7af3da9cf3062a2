#include "Tree/ActionName.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

std::atomic<unsigned long> generated_counter{1};

} // namespace

unsigned long next_generated_number() {
    return generated_counter.fetch_add(1);
}

std::string generated_name_text(unsigned long number, const char* base, bool variable,
                                std::string_view tail) {
    const char* suffix = "";
    if (base) {
        if (base[0] == '$' && std::strncmp(base, "$__anonymous", 11) == 0)
            suffix = base + 11;
        else if (base[0] == '_' && std::strncmp(base, "__anonymous", 10) == 0)
            suffix = base + 10;
        else
            suffix = base;
    }
    // Formatted by hand in a buffer and made a string once: a formatted print, or a string
    // grown bit by bit, costs more than the rest of the name's making.
    constexpr size_t longest = 126;
    char text[longest];
    const std::string_view prefix = variable ? "$__anonymous" : "__anonymous";
    std::memcpy(text, prefix.data(), prefix.size());
    char* end = std::to_chars(text + prefix.size(), text + longest, number).ptr;
    if (end < text + longest) *end++ = '_';
    const size_t room = static_cast<size_t>(text + longest - end);
    const size_t length = std::min(std::strlen(suffix), room);
    std::memcpy(end, suffix, length);
    const size_t size = static_cast<size_t>(end - text) + length;
    if (tail.empty()) return std::string(text, size);
    std::string name;
    name.reserve(size + tail.size());
    name.append(text, size).append(tail);
    return name;
}

ActionName ActionName::generated(const char* literal_base) {
    ActionName n;
    n.base_ = literal_base;
    n.number_ = next_generated_number();
    return n;
}

ActionName ActionName::generated(std::string base) {
    ActionName n(std::move(base));
    n.number_ = next_generated_number();
    return n;
}

ActionName::ActionName(const ActionName& other)
    : text_(other.text_), base_(other.base_), number_(other.number_) {}

ActionName& ActionName::operator=(const ActionName& other) {
    if (this == &other) return *this;
    forget_made();
    text_ = other.text_;
    base_ = other.base_;
    number_ = other.number_;
    return *this;
}

ActionName& ActionName::operator=(ActionName&& other) noexcept {
    if (this == &other) return *this;
    forget_made();
    text_ = std::move(other.text_);
    made_.store(take_made(other.made_), std::memory_order_relaxed);
    base_ = other.base_;
    number_ = other.number_;
    other.number_ = 0;
    other.base_ = nullptr;
    return *this;
}

ActionName& ActionName::operator=(std::string text) {
    forget_made();
    text_ = std::move(text);
    base_ = nullptr;
    number_ = 0;
    return *this;
}

void ActionName::forget_made() {
    delete take_made(made_);
}

void ActionName::settle() {
    if (number_ == 0) return;
    if (std::string* made = take_made(made_)) {
        text_ = std::move(*made);
        delete made;
    } else {
        text_ = generated_name_text(number_, base(), false);
    }
    base_ = nullptr;
    number_ = 0;
}

const std::string& ActionName::make() const {
    auto* made = new std::string(generated_name_text(number_, base(), false));
    std::string* expected = nullptr;
    if (made_.compare_exchange_strong(expected, made, std::memory_order_acq_rel,
                                      std::memory_order_acquire))
        return *made;
    delete made;
    return *expected;
}
