// Listings write constants as score text that reads back to them. A map constant (one read
// from JSON or XML text, say) reads back as a map literal, which is evaluated when it runs
// and lists as "MAP {(k, v)}", and a tab holding one as a tab literal, "TAB [...]"; written
// in those forms from the start, a listing and the listing of its reading are one text.
#pragma once

// While one lives, values printed on this thread write maps, and tabs holding a map at any
// depth, in the literal forms; elsewhere, and on other threads, values print as ever.
class LiteralCompounds {
public:
    LiteralCompounds();
    ~LiteralCompounds();
    LiteralCompounds(const LiteralCompounds&) = delete;
    LiteralCompounds& operator=(const LiteralCompounds&) = delete;

private:
    bool before_;
};
