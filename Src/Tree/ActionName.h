// The name of an action: the name the score wrote, or a generated one.
//
// Most actions of a score are written without a name or label, and each takes a generated
// name ("__anonymous", a number, "_" and a base) that nothing reads while the score loads:
// it is longer than a string holds in place, so making its text costs a heap block and a
// formatting per action. A generated name therefore keeps its number and base, taken when
// the action is made (so numbering is the same whenever the text is read), and writes its
// text on first read. Reads may come from several threads at once (a trace on the audio
// thread, a listing elsewhere): the first text made is published with one
// compare-and-swap, a reader that loses frees its own and takes the winner's, so no
// reader ever waits. Once made, the text keeps its address for the name's life.
//
// Assigning or constructing a name is not concurrent with reading it, as for any string.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

class ActionName {
public:
    ActionName() = default;
    // A written (or already made) name.
    ActionName(std::string text) : word_(written(std::move(text))) {}
    ActionName(const char* text) : ActionName(std::string(text)) {}
    ActionName(const ActionName& other)
        : word_(copy_of(other.word_.load(std::memory_order_acquire))) {}
    // Every action's name is moved on its way in: kept inline, as a call cost more.
    ActionName(ActionName&& other) noexcept
        : word_(other.word_.exchange(0, std::memory_order_relaxed)) {}
    ActionName& operator=(const ActionName& other);
    ActionName& operator=(ActionName&& other) noexcept;
    ActionName& operator=(std::string text);
    ActionName& operator=(const char* text) { return *this = std::string(text); }
    ~ActionName() {
        if (owns_block(word_.load(std::memory_order_relaxed))) release(word_);
    }

    // A generated name on `base`, numbered now: the text of `anonymous_name(base, false)`.
    // A literal base is kept by its address (it must last as long as the process), any
    // other in a record of the name's own.
    static ActionName generated(const char* literal_base);
    static ActionName generated(std::string base);

    // Whether the name is generated and not settled (its text may have been read).
    bool pending() const { return (word_.load(std::memory_order_acquire) & tag_mask) != 0; }
    // The text of a pending name, written now into the name itself; only while no other
    // thread can read the name (the action is still being made).
    void settle();

    const std::string& str() const {
        const std::uintptr_t w = word_.load(std::memory_order_acquire);
        const std::uintptr_t tag = w & tag_mask;
        if (tag == written_tag || tag == made_tag) return w ? *text_of(w) : empty_text();
        return make(w);
    }
    operator const std::string&() const { return str(); }

    // The name's text without making it: a pending name is written into `buffer`, which
    // must hold `text_room` characters, and the view reads it there. A table that hashes
    // and compares names thus makes no text for names nobody reads.
    static constexpr std::size_t text_room = 126;
    std::string_view text_in(char* buffer) const;

    // ---- what the code reads of a name as a string ----
    // A generated name is never empty: no text is needed to tell.
    bool empty() const { return word_.load(std::memory_order_acquire) == 0; }
    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    std::size_t size() const { return str().size(); }
    std::size_t length() const { return str().size(); }
    std::string substr(std::size_t pos = 0, std::size_t n = std::string::npos) const {
        return str().substr(pos, n);
    }
    std::size_t find(std::string_view what, std::size_t pos = 0) const {
        return str().find(what, pos);
    }
    std::size_t rfind(std::string_view what, std::size_t pos = std::string::npos) const {
        return str().rfind(what, pos);
    }
    std::size_t find(char c, std::size_t pos = 0) const { return str().find(c, pos); }
    std::size_t rfind(char c, std::size_t pos = std::string::npos) const {
        return str().rfind(c, pos);
    }
    bool starts_with(std::string_view what) const { return str().starts_with(what); }
    int compare(std::string_view other) const { return str().compare(other); }
    char operator[](std::size_t i) const { return str()[i]; }

    friend bool operator==(const ActionName& a, const ActionName& b) { return a.str() == b.str(); }
    friend bool operator==(const ActionName& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const ActionName& a, const char* b) { return a.str() == b; }
    friend bool operator<(const ActionName& a, const ActionName& b) { return a.str() < b.str(); }
    friend std::string operator+(const ActionName& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const ActionName& a, const char* b) { return a.str() + b; }
    friend std::string operator+(const std::string& a, const ActionName& b) { return a + b.str(); }
    friend std::string operator+(const char* a, const ActionName& b) { return a + b.str(); }
    friend std::ostream& operator<<(std::ostream& os, const ActionName& n) { return os << n.str(); }

private:
    // Every action of a loaded score holds a name, so the name is one word. Its two low
    // bits tell what the rest is (a text or a record is aligned on at least four bytes):
    //   written: the owned text, or 0 for the empty name;
    //   made: the owned text of a generated name, once read;
    //   numbered: a generated name not read yet, its number and its literal base's place in
    //     the process's table of bases above the tag (no block at all);
    //   based: an owned record of a generated name whose base is no literal.
    static constexpr std::uintptr_t tag_mask = 3, written_tag = 0, made_tag = 1, based_tag = 2,
                                    numbered_tag = 3;
    static constexpr unsigned base_bits = 8;
    struct Based;
    static std::uintptr_t new_based(unsigned long number, std::string base);
    static void delete_based(Based* b) noexcept;

    static bool owns_block(std::uintptr_t w) { return w != 0 && (w & tag_mask) != numbered_tag; }
    static std::uintptr_t written(std::string text);
    static std::uintptr_t copy_of(std::uintptr_t w);
    static void release(std::atomic<std::uintptr_t>& word) noexcept;
    static const std::string* text_of(std::uintptr_t w) {
        return reinterpret_cast<const std::string*>(w & ~tag_mask);
    }
    static const std::string& empty_text();
    const std::string& make(std::uintptr_t w) const;
    // The text of a numbered name.
    static std::string numbered_text(std::uintptr_t w);

    mutable std::atomic<std::uintptr_t> word_{0};
};

// The text of the generated name of `number` on `base` ("$__anonymous" with `variable`),
// as `anonymous_name` writes it, then `suffix`.
std::string generated_name_text(unsigned long number, const char* base, bool variable,
                                std::string_view suffix = {});
// The next number of generated names: one counter for the process, so that names made on
// two threads never collide.
unsigned long next_generated_number();

// A fresh generated name: "__anonymous" ("$__anonymous" for a variable), a counter, "_"
// and the base (less an earlier generated prefix, so that renaming keeps names short).
std::string anonymous_name(const char* base, bool variable);
std::string anonymous_name(const std::string& base, bool variable);

// 1 for a name with the prefix of generated variable names, 2 with the prefix of other
// generated names, 3 for a null pointer, 0 otherwise. Generated names are never
// registered as labels and are hidden in listings.
int is_an_anonymous_name(const char* name);
int is_an_anonymous_name(const std::string& name);
int is_an_anonymous_name(const std::string* name);
// A generated action name answers without writing its text.
int is_an_anonymous_name(const ActionName& name);
