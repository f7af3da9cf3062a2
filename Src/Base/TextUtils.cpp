#include "Base/TextUtils.h"

#include "Base/Error.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <strings.h>
#include <vector>

namespace {

std::uint64_t load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint64_t load32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    return h;
}

// Every word the scanner hands on is hashed here, and most are a few letters long: eight
// bytes a step, the tail read as one overlapping load, no call and few branches.
std::size_t text_hash(std::string_view text) noexcept {
    const char* p = text.data();
    std::size_t n = text.size();
    std::uint64_t h = 0x9E3779B97F4A7C15u ^ (n * 0xC2B2AE3D27D4EB4Fu);
    if (n >= 8) {
        for (; n > 8; p += 8, n -= 8)
            h = mix(h ^ load64(p));
        h ^= load64(p + n - 8);
    } else if (n >= 4) {
        h ^= load32(p) << 32 | load32(p + n - 4);
    } else if (n > 0) {
        h ^= std::uint64_t(static_cast<unsigned char>(p[0])) << 16 |
             std::uint64_t(static_cast<unsigned char>(p[n / 2])) << 8 |
             static_cast<unsigned char>(p[n - 1]);
    }
    return static_cast<std::size_t>(mix(mix(h) * 0xC4CEB9FE1A85EC53u));
}

// Open addressing over (hash, text) pairs: a lookup reads one slot and, when the hashes
// agree, the text itself, instead of walking bucket lists of nodes. Texts are allocated
// one by one and never freed or moved, whatever the table does. Guarded because the
// parser of one instance and the run-time of another may store texts at the same time.
class TextStore {
public:
    const std::string* find(std::string_view text, std::size_t hash) const {
        std::shared_lock<std::shared_mutex> read(lock_);
        return find_locked(text, hash);
    }

    const std::string* insert(std::string_view text, std::size_t hash) {
        std::unique_lock<std::shared_mutex> write(lock_);
        if (const std::string* found = find_locked(text, hash)) return found;
        if (2 * (count_ + 1) > slots_.size()) grow();
        const std::string* stored = new std::string(text);
        place(Slot{hash, stored});
        ++count_;
        return stored;
    }

private:
    struct Slot {
        std::size_t hash = 0;
        const std::string* text = nullptr;
    };

    const std::string* find_locked(std::string_view text, std::size_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (!slot.text) return nullptr;
            if (slot.hash == hash && *slot.text == text) return slot.text;
        }
    }

    void place(Slot slot) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = slot.hash & mask;
        while (slots_[i].text)
            i = (i + 1) & mask;
        slots_[i] = slot;
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.text) place(slot);
    }

    mutable std::shared_mutex lock_;
    std::vector<Slot> slots_ = std::vector<Slot>(4096); // a power of two, at most half full
    std::size_t count_ = 0;
};

TextStore& text_store() {
    // Never destroyed: stored texts stay valid while other statics are destroyed at exit.
    static TextStore* store = new TextStore;
    return *store;
}

// Each thread remembers the texts it met last, by hash. A hit reads only texts that are
// never changed or freed, so it needs no lock. Allocated on a thread's first text: a
// large thread-local block would weigh on every thread of the host process.
struct RecentTexts {
    static constexpr std::size_t slots = 2048;
    // A text beside its hash: a lookup reads one cache line of the table.
    struct Entry {
        std::size_t hash = 0;
        const std::string* text = nullptr;
    };
    Entry entries[slots] = {};
};

// After the thread's own destructors have run (static destructors at exit may still
// store texts), the store is asked directly.
struct RecentTextsHolder {
    RecentTexts* texts = nullptr;
    bool gone = false;
    ~RecentTextsHolder() {
        delete texts;
        texts = nullptr;
        gone = true;
    }
};

thread_local RecentTextsHolder recent_texts;

} // namespace

namespace {

// A text the thread has not met lately: found in the store, or stored there.
[[gnu::noinline]] const std::string* uniq_stored(std::string_view text, std::size_t hash) {
    TextStore& store = text_store();
    RecentTextsHolder& holder = recent_texts;
    if (holder.gone) {
        const std::string* stored = store.find(text, hash);
        return stored ? stored : store.insert(text, hash);
    }
    if (!holder.texts) holder.texts = new RecentTexts;
    const std::string* stored = store.find(text, hash);
    if (!stored) stored = store.insert(text, hash);
    const std::size_t slot = hash % RecentTexts::slots;
    holder.texts->entries[slot] = {hash, stored};
    return stored;
}

} // namespace

const std::string* uniq(std::string_view text) {
    // The scanner asks for nearly every word it reads, and most were met lately: the
    // thread's own table answers them with one comparison and nothing more.
    const std::size_t hash = text_hash(text);
    if (const RecentTexts* recent = recent_texts.texts) {
        const std::size_t slot = hash % RecentTexts::slots;
        const RecentTexts::Entry& seen = recent->entries[slot];
        if (seen.hash == hash && seen.text && *seen.text == text) return seen.text;
    }
    return uniq_stored(text, hash);
}

const std::string* uniq(const std::string& text) {
    return uniq(std::string_view(text));
}

const std::string* uniq(const char* text) {
    return uniq(std::string_view(text ? text : ""));
}

bool case_insensitive_less(const char* a, const char* b) {
    return strcasecmp(a, b) < 0;
}

bool string_insensitive_less(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool comp_char(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

namespace {

bool typographic_quote_at(const std::string& s, size_t i) {
    return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
           static_cast<unsigned char>(s[i + 1]) == 0x80 &&
           (static_cast<unsigned char>(s[i + 2]) == 0x9C ||
            static_cast<unsigned char>(s[i + 2]) == 0x9D);
}

} // namespace

std::string normalize_string(const std::string& s) {
    std::string result;
    result.reserve(s.size());
    size_t i = 0;
    if (!s.empty() && s[0] == '"') i = 1;
    const size_t n = s.size();
    while (i < n) {
        char c = s[i];
        if (c == '"' && i == n - 1) break;
        if (c == '\\') {
            if (i + 1 >= n) { // a trailing backslash stands for itself
                result += '\\';
                break;
            }
            char next = s[i + 1];
            switch (next) {
            case 't':
                result += '\t';
                break;
            case 'n':
                result += '\n';
                break;
            default:
                result += next;
                break;
            }
            i += 2;
            continue;
        }
        if (typographic_quote_at(s, i)) {
            post_on_reporting_object(
                "Warning: double quotation mark in string “ or ” are not string terminators");
            post_on_reporting_object("(use a backslash in string before these characters to "
                                     "suppress the warning message)");
        }
        result += c;
        ++i;
    }
    return result;
}

std::string normalize_string(const char* s) {
    return normalize_string(std::string(s ? s : ""));
}

char* labelfrom(const char* s) {
    std::string out;
    for (size_t i = 0; s && s[i]; ++i) {
        char c = s[i];
        if (c == '\t' || c == '\n' || c == ' ' || c == ';') break;
        if (c == '/') {
            if (s[i + 1] == '/') break;
            out += c;
            if (s[i + 1] == '\0') break;
            out += s[++i];
            continue;
        }
        out += c;
    }
    char* result = new char[out.size() + 1];
    std::memcpy(result, out.c_str(), out.size() + 1);
    return result;
}

size_t end_prefix(const std::string& line) {
    // Longer words first: "@insert" must not cut "@insert_once" short.
    static const char* const prefixes[] = {"@insert_once", "@include_once", "#insert_once",
                                           "@insert",      "@include",      "#insert",
                                           "#include"};
    for (const char* p : prefixes) {
        size_t len = std::strlen(p);
        if (len < line.size() && strncasecmp(line.c_str(), p, len) == 0) return len;
    }
    return 0;
}

namespace {

size_t skip_blanks(const std::string& line, size_t p) {
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
        ++p;
    return p;
}

size_t trimmed_end(const std::string& line, size_t from) {
    size_t e = line.size();
    while (e > from && (line[e - 1] == ' ' || line[e - 1] == '\t' || line[e - 1] == '\n'))
        --e;
    return e;
}

} // namespace

std::string file_from_line(const std::string& line, const std::string& dir) {
    size_t p = skip_blanks(line, end_prefix(line));
    size_t e = trimmed_end(line, p);
    std::string name = normalize_string(line.substr(p, e - p));
    if (!name.empty() && name[0] == '/') return name;
    return dir + name;
}

std::string var_from_line(const std::string& line) {
    size_t p = skip_blanks(line, end_prefix(line));
    if (p >= line.size() || line[p] != '$') return "";
    return line.substr(p, trimmed_end(line, p) - p);
}

const char* const RT_TEMPO_VAR = "$RT_TEMPO";
const char* const TEMPO_COEF_VAR = "$TEMPO_COEF";
const char* const SCORE_TEMPO_VAR = "$SCORE_TEMPO";
const char* const PITCH_VAR = "$PITCH";
const char* const DUR_VAR = "$DURATION";
const char* const BEAT_POS_VAR = "$BEAT_POS";
const char* const LAST_LABEL_VAR = "$LAST_EVENT_LABEL";
const char* const NOW_VAR = "$NOW";
const char* const RNOW_VAR = "$RNOW";
const char* const RNOW_NS_VAR = "$RNOW_NS";
const char* const RCNOW_VAR = "$RCNOW";
const char* const APPROX_RATIO_VAR = "$APPROX_RATIO";
const char* const ENERGY_VAR = "$ENERGY";
const char* const JUMP_UPDATED = "$JUMP_UPDATED";
const char* const FIRST_DETECTED_EVENT = "$FIRST_DETECTED_EVENT";
const char* const GLOBAL_TRANSPOSITION_VAR = "$GLOBAL_TRANPOSITION";
const char* const LOCAL_TRANSPOSITION_VAR = "$LOCAL_TRANSPOSITION";
const char* const THISOBJ_VAR = "$THISOBJ";
const char* const MYSELF_VAR = "$MYSELF";

const char* enum2string(AudioPolicy v) {
    switch (static_cast<int>(v)) {
    case 0:
        return "host-callback";
    case 1:
        return "own-thread";
    default:
        return nullptr;
    }
}

const char* enum2string(AudioInput v) {
    return static_cast<int>(v) == 0 ? "single-audio" : "audio+feedback";
}

const char* enum2string(AudioBuffer v) {
    return static_cast<int>(v) == 0 ? "fixed-host-buffer-size" : "dynamic-host-buffer-size";
}

const char* enum2string(TimerPolicy v) {
    switch (static_cast<int>(v)) {
    case 0:
        return "host-provided-timer";
    case 1:
        return "Virtual-time-timer";
    case 2:
        return "C++-based-timer";
    case 3:
        return "Kevent-based-timer";
    default:
        return nullptr;
    }
}

const char* enum2string(MessagePolicy v) {
    switch (static_cast<int>(v)) {
    case 0:
        return "immediate";
    case 1:
        return "async from timer thread";
    default:
        return nullptr;
    }
}

int char_since_endl(std::ostream& os) {
    auto* buffer = dynamic_cast<std::stringbuf*>(os.rdbuf());
    if (!buffer) return -1;
    std::string c = buffer->str();
    size_t p = c.rfind('\n');
    if (p == std::string::npos) p = 0;
    return static_cast<int>(c.size() - p);
}

std::ostream& operator<<(std::ostream& os, DoubleText d) {
    if (std::isnan(d.value)) return os << "nan";
    return os << d.value;
}
