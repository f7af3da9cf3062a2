#include "Tree/ActionName.h"

#include "Base/NodePool.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

std::atomic<unsigned long> generated_counter{1};

} // namespace

unsigned long next_generated_number() {
    return generated_counter.fetch_add(1);
}

namespace {

// The text of a generated name in `text`, which holds `ActionName::text_room` characters;
// its length.
std::size_t write_generated(char* text, unsigned long number, const char* base, bool variable) {
    const char* suffix = "";
    if (base) {
        if (base[0] == '$' && std::strncmp(base, "$__anonymous", 11) == 0)
            suffix = base + 11;
        else if (base[0] == '_' && std::strncmp(base, "__anonymous", 10) == 0)
            suffix = base + 10;
        else
            suffix = base;
    }
    constexpr size_t longest = ActionName::text_room;
    const std::string_view prefix = variable ? "$__anonymous" : "__anonymous";
    std::memcpy(text, prefix.data(), prefix.size());
    char* end = std::to_chars(text + prefix.size(), text + longest, number).ptr;
    if (end < text + longest) *end++ = '_';
    const size_t room = static_cast<size_t>(text + longest - end);
    const size_t length = std::min(std::strlen(suffix), room);
    std::memcpy(end, suffix, length);
    return static_cast<size_t>(end - text) + length;
}

} // namespace

std::string generated_name_text(unsigned long number, const char* base, bool variable,
                                std::string_view tail) {
    // Formatted by hand in a buffer and made a string once: a formatted print, or a string
    // grown bit by bit, costs more than the rest of the name's making.
    char text[ActionName::text_room];
    const size_t size = write_generated(text, number, base, variable);
    if (tail.empty()) return std::string(text, size);
    std::string name;
    name.reserve(size + tail.size());
    name.append(text, size).append(tail);
    return name;
}

namespace {

// A name's text object comes from the parts' pool, as the action holding it does: a
// score's blocks and groups each hold one, and the heap's road cost more than the rest of
// a written name's making.
std::string* new_text(std::string text) {
    return ::new (node_pool::take(sizeof(std::string))) std::string(std::move(text));
}

void delete_text(const std::string* text) noexcept {
    if (!text) return;
    auto* t = const_cast<std::string*>(text);
    std::destroy_at(t);
    node_pool::give(t, sizeof(std::string));
}

} // namespace

// A generated name whose base is no literal: its text is made from the record, which
// stays until the name goes, so that a reader that loses the race to publish the text
// never reads a freed base.
struct ActionName::Based {
    unsigned long number;
    std::string base;
    mutable std::atomic<std::string*> made{nullptr};
    ~Based() { delete_text(made.load(std::memory_order_relaxed)); }
};

// A record comes from the parts' pool too: an event's group is named on the event's cue.
std::uintptr_t ActionName::new_based(unsigned long number, std::string base) {
    void* room = node_pool::take(sizeof(Based));
    return reinterpret_cast<std::uintptr_t>(::new (room) Based{number, std::move(base)});
}

void ActionName::delete_based(Based* b) noexcept {
    std::destroy_at(b);
    node_pool::give(b, sizeof(Based));
}

namespace {

// The literal bases of generated names: a handful of texts of the program, each given a
// place once, so that a name holds its base in a few bits. Places are read without the
// lock: a place is written before the count that shows it.
constexpr std::size_t base_places = std::size_t{1} << 8;
std::atomic<const char*> literal_bases[base_places];
std::atomic<std::size_t> literal_count{0};
std::mutex literal_lock;

// The place of `base`, or base_places when the table is full.
std::size_t literal_place(const char* base) {
    std::size_t n = literal_count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i)
        if (literal_bases[i].load(std::memory_order_relaxed) == base) return i;
    std::lock_guard<std::mutex> hold(literal_lock);
    const std::size_t seen = n;
    n = literal_count.load(std::memory_order_relaxed);
    for (std::size_t i = seen; i < n; ++i)
        if (literal_bases[i].load(std::memory_order_relaxed) == base) return i;
    if (n == base_places) return base_places;
    literal_bases[n].store(base, std::memory_order_relaxed);
    literal_count.store(n + 1, std::memory_order_release);
    return n;
}

} // namespace

ActionName ActionName::generated(const char* literal_base) {
    const unsigned long number = next_generated_number();
    const std::size_t place = literal_place(literal_base);
    ActionName n;
    // A number too large for the word (never met: it counts every name the process made)
    // or a full table keeps the base in a record.
    if (place == base_places || number >= (std::uintptr_t{1} << (62 - base_bits))) {
        n.word_.store(new_based(number, literal_base) | based_tag, std::memory_order_relaxed);
        return n;
    }
    n.word_.store((static_cast<std::uintptr_t>(number) << (base_bits + 2)) | (place << 2) |
                      numbered_tag,
                  std::memory_order_relaxed);
    return n;
}

ActionName ActionName::generated(std::string base) {
    const unsigned long number = next_generated_number();
    ActionName n;
    n.word_.store(new_based(number, std::move(base)) | based_tag, std::memory_order_relaxed);
    return n;
}

std::uintptr_t ActionName::written(std::string text) {
    if (text.empty()) return 0;
    return reinterpret_cast<std::uintptr_t>(new_text(std::move(text)));
}

const std::string& ActionName::empty_text() {
    static const std::string none;
    return none;
}

// A copy of a generated name is the same name not read yet, as its text would be.
std::uintptr_t ActionName::copy_of(std::uintptr_t w) {
    if (w == 0) return 0;
    switch (w & tag_mask) {
    case written_tag:
        return written(*text_of(w));
    case made_tag:
        return reinterpret_cast<std::uintptr_t>(new_text(*text_of(w))) | made_tag;
    case based_tag: {
        const Based& b = *reinterpret_cast<const Based*>(w & ~tag_mask);
        return new_based(b.number, b.base) | based_tag;
    }
    default:
        return w;
    }
}

void ActionName::release(std::atomic<std::uintptr_t>& word) noexcept {
    const std::uintptr_t w = word.exchange(0, std::memory_order_relaxed);
    if (!owns_block(w)) return;
    if ((w & tag_mask) == based_tag)
        delete_based(reinterpret_cast<Based*>(w & ~tag_mask));
    else
        delete_text(text_of(w));
}

ActionName& ActionName::operator=(const ActionName& other) {
    if (this == &other) return *this;
    const std::uintptr_t copied = copy_of(other.word_.load(std::memory_order_acquire));
    release(word_);
    word_.store(copied, std::memory_order_relaxed);
    return *this;
}

ActionName& ActionName::operator=(ActionName&& other) noexcept {
    if (this == &other) return *this;
    release(word_);
    word_.store(other.word_.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

ActionName& ActionName::operator=(std::string text) {
    const std::uintptr_t w = written(std::move(text));
    release(word_);
    word_.store(w, std::memory_order_relaxed);
    return *this;
}

void ActionName::settle() {
    const std::uintptr_t w = word_.load(std::memory_order_relaxed);
    switch (w & tag_mask) {
    case written_tag:
        return;
    case made_tag:
        word_.store(w & ~tag_mask, std::memory_order_relaxed);
        return;
    case based_tag: {
        // A text already made is the record's to give: taken over, not copied.
        auto* b = reinterpret_cast<Based*>(w & ~tag_mask);
        std::string* made = b->made.exchange(nullptr, std::memory_order_relaxed);
        if (!made) made = new_text(generated_name_text(b->number, b->base.c_str(), false));
        delete_based(b);
        word_.store(reinterpret_cast<std::uintptr_t>(made), std::memory_order_relaxed);
        return;
    }
    default:
        // Written straight into the name's own text: making it through `str` and copying it
        // cost two blocks more, and two frees.
        word_.store(reinterpret_cast<std::uintptr_t>(new_text(numbered_text(w))),
                    std::memory_order_relaxed);
    }
}

std::string_view ActionName::text_in(char* buffer) const {
    const std::uintptr_t w = word_.load(std::memory_order_acquire);
    switch (w & tag_mask) {
    case written_tag:
    case made_tag:
        return w ? std::string_view(*text_of(w)) : std::string_view();
    case based_tag: {
        const Based& b = *reinterpret_cast<const Based*>(w & ~tag_mask);
        if (const std::string* made = b.made.load(std::memory_order_acquire)) return *made;
        return {buffer, write_generated(buffer, b.number, b.base.c_str(), false)};
    }
    default: {
        const unsigned long number = static_cast<unsigned long>(w >> (base_bits + 2));
        const std::size_t place = (w >> 2) & ((std::uintptr_t{1} << base_bits) - 1);
        return {buffer,
                write_generated(buffer, number,
                                literal_bases[place].load(std::memory_order_relaxed), false)};
    }
    }
}

std::string ActionName::numbered_text(std::uintptr_t w) {
    const unsigned long number = static_cast<unsigned long>(w >> (base_bits + 2));
    const std::size_t place = (w >> 2) & ((std::uintptr_t{1} << base_bits) - 1);
    return generated_name_text(number, literal_bases[place].load(std::memory_order_relaxed), false);
}

const std::string& ActionName::make(std::uintptr_t w) const {
    if ((w & tag_mask) == based_tag) {
        const Based& b = *reinterpret_cast<const Based*>(w & ~tag_mask);
        if (const std::string* made = b.made.load(std::memory_order_acquire)) return *made;
        auto* made = new_text(generated_name_text(b.number, b.base.c_str(), false));
        std::string* expected = nullptr;
        if (b.made.compare_exchange_strong(expected, made, std::memory_order_acq_rel,
                                           std::memory_order_acquire))
            return *made;
        delete_text(made);
        return *expected;
    }
    auto* made = new_text(numbered_text(w));
    const std::uintptr_t published = reinterpret_cast<std::uintptr_t>(made) | made_tag;
    std::uintptr_t expected = w;
    if (word_.compare_exchange_strong(expected, published, std::memory_order_acq_rel,
                                      std::memory_order_acquire))
        return *made;
    delete_text(made);
    return *text_of(expected);
}

std::string anonymous_name(const char* base, bool variable) {
    return generated_name_text(next_generated_number(), base, variable);
}

std::string anonymous_name(const std::string& base, bool variable) {
    return anonymous_name(base.c_str(), variable);
}

// Generated names start with "$__anonymous" or "__anonymous". A generated name that is
// renamed keeps the last letter of the old prefix, so one letter less is compared.
int is_an_anonymous_name(const char* name) {
    if (!name) return 3;
    if (std::strncmp(name, "$__anonymous", 11) == 0) return 1;
    if (std::strncmp(name, "__anonymous", 10) == 0) return 2;
    return 0;
}

int is_an_anonymous_name(const std::string& name) {
    return is_an_anonymous_name(name.c_str());
}

int is_an_anonymous_name(const std::string* name) {
    return name ? is_an_anonymous_name(name->c_str()) : 3;
}

int is_an_anonymous_name(const ActionName& name) {
    return name.pending() ? 2 : is_an_anonymous_name(name.str());
}
