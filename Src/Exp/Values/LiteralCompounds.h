// Listings write constants as score text that reads back to them. A map constant (one read
// from JSON or XML text, say) reads back as a map literal, which is evaluated when it runs
// and lists as "MAP {(k, v)}", and a tab holding one as a tab literal, "TAB [...]"; written
// in those forms from the start, a listing and the listing of its reading are one text. A
// float is written in its exact form: the display form keeps six digits, and past them
// writes an exponent after which ".0" reads as one more number.
#pragma once

// While one lives, values printed on this thread write maps, and tabs holding a map at any
// depth, in the literal forms, and floats in the exact form; elsewhere, and on other
// threads, values print as ever.
class LiteralCompounds {
public:
    LiteralCompounds();
    ~LiteralCompounds();
    LiteralCompounds(const LiteralCompounds&) = delete;
    LiteralCompounds& operator=(const LiteralCompounds&) = delete;

    // Whether a listing is being written on this thread: what prints in another form for
    // inspection writes the form that reads back.
    static bool active();

private:
    bool before_;
};
