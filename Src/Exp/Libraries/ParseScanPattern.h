// The format language of "@parse" and its compiled form.
//
// A format is compiled once per call into a tree of `ScanPattern` nodes whose root is a
// tab pattern; the matcher (ParseMatcher.h) walks that tree over the input. A tab
// pattern holds its element patterns in order, the last one always END.
//
// In a format:
//     %i %d %a %b        an int, a float, an arithmetic expression, a boolean
//     %s  %s=STOPS  %sN  a string (up to a blank, up to one of STOPS; N: its length)
//     %[ ... %]          a nested tab (bracket '[' and separators ", " unless its header
//                        says otherwise)
//     blanks, or '% '    optional white space
//     other text         literal text; '%%' '%,' '%;' and '%' before white space stand
//                        for the second character
//     , ;                end an element and are never literal; a ';' (outside nested tabs)
//                        makes the tab a set, whose elements match in any order.
// A tab's text may begin with a header: a count ('*' any number, '+' at least one, or N
// exactly), then "delim=C" (the bracket; nothing after '=' for none) and "sep=CHARS"
// (the separator characters), in either order.
//
// The compiler is lenient: an unknown directive such as '%f', or a carriage return,
// vertical tab or form feed at the start of an element, silently ends the element list;
// stray ',' ';' and '%]' are ignored. Only an unclosed '%[' and nesting deeper than
// `max_nesting` make it fail, after an error report.
#pragma once

#include "Base/CLocaleText.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// How much of a text a parse report shows: reports hold at most their buffer.
int shown_length(std::string_view text);

class ScanPattern {
public:
    // Element kinds.
    static constexpr char END = 0;
    static constexpr char SPACE = ' ';
    static constexpr char LIT = '%';
    static constexpr char TAB = '[';
    static constexpr char ARITH = 'a';
    static constexpr char BOOL = 'b';
    static constexpr char FLOAT = 'd';
    static constexpr char INT = 'i';
    static constexpr char STR = 's';

    // Sizes of a tab that are not counts; a str pattern without a length has size -1 too.
    static constexpr long ANY_SIZE = -1;      // '*'
    static constexpr long NONEMPTY_SIZE = -2; // '+'
    static constexpr long NO_SIZE = -3;       // no count written

    // Nested tabs deeper than this are refused: compiling and matching recurse once per
    // level, and must not exhaust the stack of a small thread.
    static constexpr int max_nesting = 100;

    std::vector<ScanPattern> elements; // tab: its element patterns, END last
    std::string text;                  // lit: the text, escapes resolved
    std::string sep;                   // tab: the separator characters; str: the stops
    long size = 0;                     // tab: count or a size above; str: length or -1
    char kind = END;
    char bra = 0;              // tab: the opening bracket, 0 for none
    bool set_matching = false; // tab: elements matched in any order

    // An END pattern.
    ScanPattern() = default;
    // A lit pattern.
    explicit ScanPattern(std::string literal) : text(std::move(literal)), kind(LIT) {}
    // A str pattern.
    ScanPattern(int32_t length, std::string stops)
        : sep(std::move(stops)), size(length), kind(STR) {}

    // Compiles the format into this pattern, which becomes a tab pattern. `top` is true
    // for the whole format of a call, false for a nested tab. False after an error report
    // when a '%[' is not closed or tabs nest too deep.
    bool build_format(std::string_view format, bool top);

    // Makes this pattern a tab with its defaults, reads the header at the start of the
    // text and answers where the elements begin.
    std::size_t tab_metadata(std::string_view text, bool top);

    // The end of the element that starts at `pos`: `pos` itself for a zero-length
    // element, npos (after the report) for an unclosed '%['.
    static std::size_t tokenize(std::string_view format, std::size_t pos);
    // From the '%[' at `pos`: the position of the '%' of its matching '%]', or npos
    // after the report.
    static std::size_t end_tab(std::string_view format, std::size_t pos);
    // From the '%s' at `pos`: the end of that element.
    static std::size_t end_string(std::string_view format, std::size_t pos);
    // After "delim=" at `pos`: the bracket (0 for none), or nothing when the header ends
    // at a '%' there. `pos` moves over what was read.
    static std::optional<char> eat_delim_keyword(std::string_view text, std::size_t& pos);
    // After "sep=" at `pos`: the separators. `pos` moves over what was read.
    static std::string eat_sep_keyword(std::string_view text, std::size_t& pos);
    // The closing character of a bracket; a character that is no bracket closes itself.
    static char end_bra(char bra);

    // The clean-up of a compiled tab: a size of 0 keeps only END; repeated space and
    // empty lit patterns go; a set has its ints and floats read as arithmetic, is put
    // in the set order and loses its duplicates.
    void clean_tab();
    // The set order: lit, tab (by size: counts increasing, then -3, -2, -1),
    // arithmetic, bool, space, str, END, int, float; patterns of another same kind
    // keep their order.
    static bool compare(const ScanPattern& a, const ScanPattern& b);
    // Equality within a set: same kind and, for lit the text, for str the stops and the
    // size, for tab the separators, the bracket and the size.
    static bool eq(const ScanPattern& a, const ScanPattern& b);

    // The kind's name, as messages show it.
    std::string name() const;
    // The printed form (the stream operator's).
    std::string printed() const;

    // A boolean at the cursor: '0' or '1' not followed by a digit, or "true" / "false" in
    // any letter case not followed by a letter. When there is none the cursor does not
    // move (and the answer is false). No white space is passed.
    static bool eat_bool(TextCursor& cursor);
    // The text up to the first stop character, which is passed but not kept; the whole
    // rest when no stop character follows (or the stop list is empty).
    static std::string eat_string(TextCursor& cursor, const std::string& stops);

private:
    bool build(std::string_view format, bool top, int depth);
    bool append_element(std::string_view element, int depth);
};

// str(N) or str(=STOPS); lit(TEXT); tab{SIZE,bra=C,sep=SEPS|ELEMENTS} with ';' in place
// of ',' for a set; other kinds by name.
std::ostream& operator<<(std::ostream& os, const ScanPattern& pattern);
