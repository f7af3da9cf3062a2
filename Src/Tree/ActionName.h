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
#include <ostream>
#include <string>
#include <string_view>

class ActionName {
public:
    ActionName() = default;
    // A written (or already made) name.
    ActionName(std::string text) : text_(std::move(text)) {}
    ActionName(const char* text) : text_(text) {}
    ActionName(const ActionName& other);
    // Every action's name is moved on its way in: kept inline, as a call cost more.
    ActionName(ActionName&& other) noexcept
        : text_(std::move(other.text_)), made_(take_made(other.made_)), base_(other.base_),
          number_(other.number_) {
        other.number_ = 0;
        other.base_ = nullptr;
    }
    ActionName& operator=(const ActionName& other);
    ActionName& operator=(ActionName&& other) noexcept;
    ActionName& operator=(std::string text);
    ActionName& operator=(const char* text) { return *this = std::string(text); }
    ~ActionName() {
        if (made_.load(std::memory_order_relaxed)) forget_made();
    }

    // A generated name on `base`, numbered now: the text of `anonymous_name(base, false)`.
    // A literal base is kept by its address (it must last as long as the name), any other
    // in the name.
    static ActionName generated(const char* literal_base);
    static ActionName generated(std::string base);

    // Whether the name is generated and its text not written yet.
    bool pending() const { return number_ != 0; }
    // The text of a pending name, written now into the name itself; only while no other
    // thread can read the name (the action is still being made).
    void settle();

    const std::string& str() const {
        if (number_ == 0) return text_;
        if (const std::string* made = made_.load(std::memory_order_acquire)) return *made;
        return make();
    }
    operator const std::string&() const { return str(); }

    // ---- what the code reads of a name as a string ----
    // A generated name is never empty: no text is needed to tell.
    bool empty() const { return number_ == 0 && text_.empty(); }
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
    const std::string& make() const;
    void forget_made();
    // Moving, assigning, settling and destroying are never concurrent with a read: a load
    // tells whether there is a text to hand on, without a locked exchange per action made.
    static std::string* take_made(std::atomic<std::string*>& slot) {
        std::string* made = slot.load(std::memory_order_acquire);
        if (made) slot.store(nullptr, std::memory_order_relaxed);
        return made;
    }

    const char* base() const { return base_ ? base_ : text_.c_str(); }

    // A written name, a generated one once settled, or the base of a pending generated
    // name that has no literal base.
    std::string text_;
    // The text of a generated name, once read; owned.
    mutable std::atomic<std::string*> made_{nullptr};
    // The literal base of a generated name; the number is 0 for a written name.
    const char* base_ = nullptr;
    unsigned long number_ = 0;
};

// The text of the generated name of `number` on `base` ("$__anonymous" with `variable`),
// as `anonymous_name` writes it, then `suffix`.
std::string generated_name_text(unsigned long number, const char* base, bool variable,
                                std::string_view suffix = {});
// The next number of generated names: one counter for the process, so that names made on
// two threads never collide.
unsigned long next_generated_number();
