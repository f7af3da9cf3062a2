#include "Exp/Values/UniqueIdentifier.h"

#include "Base/Error.h"

#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

namespace {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

struct Tables {
    // Text to number; owns the texts. Node storage: a key never moves. Looked up by
    // view, so that a name given as characters is not copied to be found.
    std::unordered_map<std::string, UniqueIdentifier::number_t, TextHash, std::equal_to<>> uidmap;
    // Number to the text as stored in uidmap.
    std::unordered_map<UniqueIdentifier::number_t, const std::string*> stringmap;
    UniqueIdentifier::number_t counter = 10;
    UniqueIdentifier::number_t first_given = 0;
    std::shared_mutex lock;

    Tables() : uidmap(512), stringmap(512) {
        uidmap.max_load_factor(1.0f);
        stringmap.max_load_factor(1.0f);
    }
};

// Created on first need and never destroyed, so that texts handed out stay valid even
// while other statics are destroyed at exit.
Tables& tables() {
    static Tables* t = new Tables;
    return *t;
}

// The names a thread looked up lately. A score names the same few variables again and
// again, and each lookup in the shared table takes its lock and hashes the whole text. A
// text in the table never moves or goes, so a slot keeps its address. Per thread, as
// objects load on several threads; plain data, so no guard on each access.
struct RecentName {
    const std::string* text;
    UniqueIdentifier::number_t number;
};
constexpr std::size_t recent_slots = 64;
thread_local RecentName recent_names[recent_slots];

// The length and both ends: names of one score mostly differ there, and it reads three
// characters where a hash reads them all.
RecentName& recent_slot(std::string_view text) {
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    return recent_names[(text.size() * 31 + first * 7 + last) % recent_slots];
}

} // namespace

void init_unique_identifier_tables() {
    (void)tables();
}

UniqueIdentifier unique_id(const std::string& text) {
    return unique_id(std::string_view(text));
}

UniqueIdentifier unique_id(std::string_view text) {
    RecentName* slot = text.empty() ? nullptr : &recent_slot(text);
    if (slot && slot->text && *slot->text == text)
        return UniqueIdentifier::from_number(slot->number);
    Tables& t = tables();
    {
        std::shared_lock<std::shared_mutex> read(t.lock);
        auto it = t.uidmap.find(text);
        if (it != t.uidmap.end()) {
            if (slot) *slot = {&it->first, it->second};
            return UniqueIdentifier::from_number(it->second);
        }
    }
    std::unique_lock<std::shared_mutex> write(t.lock);
    auto it = t.uidmap.find(text);
    if (it == t.uidmap.end()) {
        it = t.uidmap.emplace(std::string(text), t.counter + 1).first;
        ++t.counter;
        t.stringmap.emplace(t.counter, &it->first);
        if (t.first_given == 0) t.first_given = t.counter;
    }
    if (slot) *slot = {&it->first, it->second};
    return UniqueIdentifier::from_number(it->second);
}

UniqueIdentifier unique_id(const std::string* text) {
    return text ? unique_id(*text) : UniqueIdentifier();
}

UniqueIdentifier unique_id(const char* text) {
    return text ? unique_id(std::string_view(text)) : UniqueIdentifier();
}

const std::string& uid2string(UniqueIdentifier u) {
    Tables& t = tables();
    {
        std::shared_lock<std::shared_mutex> read(t.lock);
        auto it = t.stringmap.find(u.id);
        if (it != t.stringmap.end()) return *it->second;
    }
    CORVALA_ERROR("Error: unregistered name %lu", u.id);
    static const std::string* unregistered =
        new std::string("<Internal Error: Unregistered Symbol>");
    return *unregistered;
}

UniqueIdentifier::number_t string2uid(std::string_view text) {
    Tables& t = tables();
    std::shared_lock<std::shared_mutex> read(t.lock);
    auto it = t.uidmap.find(text);
    return it == t.uidmap.end() ? 0 : it->second;
}

UniqueIdentifier::UniqueIdentifier(const std::string& text) : id(unique_id(text).id) {}

UniqueIdentifier::UniqueIdentifier(const char* text) : id(unique_id(text).id) {}

const std::string& UniqueIdentifier::str() const {
    return uid2string(*this);
}

UniqueIdentifier::number_t UniqueIdentifier::first_number_given() {
    Tables& t = tables();
    std::shared_lock<std::shared_mutex> read(t.lock);
    return t.first_given;
}

const std::string& identifier_text(UniqueIdentifier u) {
    static const std::string* empty = new std::string;
    return u.is_none() ? *empty : uid2string(u);
}
