/*
 * Compiles the text of a format into a tree of ScanPattern nodes, and holds the helpers that read
 * booleans and strings and print a pattern for the reports. build takes the head of a tab first
 * (count, bracket, separators), then alternates between tokenize, which finds where the next
 * element ends, and append_element, which turns that piece into nodes and calls build again for a
 * nested tab. These two must agree on the syntax, since append_element trusts the ends it is
 * given. An END node closes each list, and clean_tab then tidies it and puts sets into the order
 * in which they are tried.
 */
#include "Exp/Libraries/ParseScanPattern.h"

#include "Base/Error.h"

#include <algorithm>
#include <climits>
#include <sstream>
#include <utility>

int shown_length(std::string_view text) {
    // The minimum is taken before the conversion, so that a very long text cannot overflow the int
    // that "%.*s" expects.
    return static_cast<int>(std::min<std::size_t>(text.size(), REPORT_BUFFER_SIZE));
}

namespace {

// The second character of an escape pair '%%', '%,', '%;' or '%' before white space.
bool escaped(char c) {
    return c == '%' || c == ',' || c == ';' || c_isspace(c);
}

bool ends_element(char c) {
    return c == ',' || c == ';' || c_isspace(c);
}

// A literal run from `pos`: up to a ',' or ';', white space, the end, or a '%' that
// begins no escape pair. A '%' that ends the format is taken and stands for nothing.
std::size_t literal_run(std::string_view f, std::size_t pos) {
    while (pos < f.size()) {
        char c = f[pos];
        if (ends_element(c)) break;
        // An escape pair is passed as a unit, so its second character does not end the run: in
        // "a%,b,c" the run from 0 passes "%," and stops at index 4, before the plain comma.
        if (c == '%') {
            if (pos + 1 == f.size()) return pos + 1;
            if (!escaped(f[pos + 1])) break;
            pos += 2;
            continue;
        }
        ++pos;
    }
    return pos;
}

// The text of a literal element with each escape pair read as its second character.
std::string resolve_escapes(std::string_view element) {
    std::string text;
    for (std::size_t i = 0; i < element.size(); ++i) {
        if (element[i] == '%') {
            // "a%,b" becomes "a,b"; a '%' with nothing after it is dropped.
            if (i + 1 < element.size()) text.push_back(element[++i]);
        } else {
            text.push_back(element[i]);
        }
    }
    return text;
}

// A count written in decimal digits at `pos`, held at `limit` when larger.
long read_count(std::string_view text, std::size_t& pos, long limit) {
    long n = 0;
    for (; pos < text.size() && c_isdigit(text[pos]); ++pos) {
        long digit = text[pos] - '0';
        // The test comes before the multiplication, so the count cannot overflow. With limit 100,
        // "125" goes to 1, then 12, and then 12 > (100 - 5) / 10 = 9 gives 100, where it stays.
        // The remaining digits are still passed.
        n = n > (limit - digit) / 10 ? limit : n * 10 + digit;
    }
    return n;
}

// Whether the tab's text holds a ';' outside nested tabs and outside escape pairs.
bool has_set_mark(std::string_view text) {
    // One ';' at this level makes the whole tab a set, even if its other elements are parted by
    // commas. Marks inside a nested tab count only when that tab is built.
    int depth = 0;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '%') {
            if (i + 1 < text.size()) {
                if (text[i + 1] == '[')
                    ++depth;
                else if (text[i + 1] == ']' && depth > 0) // a stray '%]' is ignored
                    --depth;
            }
            i += 2;
            continue;
        }
        if (c == ';' && depth == 0) return true;
        ++i;
    }
    return false;
}

void skip_space(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && c_isspace(text[pos]))
        ++pos;
}

// Leaves white space alone, because between elements it is an element of its own.
void skip_ends(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && (text[pos] == ',' || text[pos] == ';'))
        ++pos;
}

void skip_space_and_ends(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && ends_element(text[pos]))
        ++pos;
}

ScanPattern of_kind(char kind) {
    ScanPattern p;
    p.kind = kind;
    return p;
}

// '%s', '%sN' or '%s=STOPS'.
ScanPattern string_element(std::string_view element) {
    std::string_view rest = element.substr(2);
    if (!rest.empty() && rest[0] == '=') {
        // '%s=' with no stops behaves like a plain '%s': the string stops at a blank.
        if (rest.size() == 1) return ScanPattern(-1, " ");
        std::string stops;
        // The '%' of each escape pair is left out, so '%s=%,%;' stops at ',' and at ';'.
        for (char c : rest.substr(1))
            if (c != '%') stops.push_back(c);
        return ScanPattern(-1, stops);
    }
    if (!rest.empty()) {
        std::size_t pos = 0;
        // The count is held at INT32_MAX, so the narrowing conversion cannot change it.
        return ScanPattern(static_cast<int32_t>(read_count(rest, pos, INT32_MAX)), " ");
    }
    return ScanPattern(-1, " ");
}

// The place of a kind in the set order; -1 for a kind that is not one.
int set_rank(char kind) {
    // A set takes the first element that reads something, so the order decides the result. A
    // string reads at least one character of any input and must come after the more particular
    // kinds. Nothing behind END is tried; INT and FLOAT may rank there because clean_tab has
    // turned them into ARITH before it sorts.
    switch (kind) {
    case ScanPattern::LIT:
        return 0;
    case ScanPattern::TAB:
        return 1;
    case ScanPattern::ARITH:
        return 2;
    case ScanPattern::BOOL:
        return 3;
    case ScanPattern::SPACE:
        return 4;
    case ScanPattern::STR:
        return 5;
    case ScanPattern::END:
        return 6;
    case ScanPattern::INT:
        return 7;
    case ScanPattern::FLOAT:
        return 8;
    default:
        return -1;
    }
}

} // namespace

bool ScanPattern::build_format(std::string_view format, bool top) {
    return build(format, top, 0);
}

// Returns false only after a report. `depth` is 0 for the outermost tab and grows by one with each
// nested one.
bool ScanPattern::build(std::string_view format, bool top, int depth) {
    std::size_t pos = tab_metadata(format, top);
    if (pos >= format.size()) {
        // A tab with a head and no elements is a list of END alone.
        elements.emplace_back();
        return true;
    }
    for (;;) {
        skip_ends(format, pos);
        if (pos >= format.size()) break;
        std::size_t end = tokenize(format, pos);
        // tokenize has three answers: npos for an error already reported, `pos` itself for
        // something it cannot read, and otherwise the end of the element, which is past `pos` and
        // keeps the loop moving.
        if (end == std::string_view::npos) return false;
        if (end == pos) break; // what cannot be read ends the element list
        if (!append_element(format.substr(pos, end - pos), depth)) return false;
        pos = end;
    }
    elements.emplace_back();
    // Runs after END is added, so that END takes part in the sorting of a set.
    clean_tab();
    return true;
}

bool ScanPattern::append_element(std::string_view element, int depth) {
    char first = element[0];
    if (first == ' ') {
        // The whole run, commas included, becomes one white space element; only its first
        // character was looked at.
        elements.push_back(of_kind(SPACE));
        return true;
    }
    if (first == '\t' || first == '\n') {
        // A run that begins with a tab or a newline is a literal instead: the input must repeat it
        // character for character.
        elements.emplace_back(std::string(element));
        return true;
    }
    if (first == '%' && element.size() >= 2) {
        switch (element[1]) {
        case ARITH:
        case BOOL:
        case FLOAT:
        case INT:
            elements.push_back(of_kind(element[1]));
            return true;
        case ']':
            // A closing mark without an opening one is passed over and adds no element.
            return true;
        case ' ': {
            // The blank stands for optional white space; text glued to it stays literal
            // rather than being dropped.
            elements.push_back(of_kind(SPACE));
            std::string rest = resolve_escapes(element.substr(2));
            if (!rest.empty()) elements.emplace_back(std::move(rest));
            return true;
        }
        case '[': {
            // The limit bounds the recursion of build, and with it the depth of the tree that
            // matching and printing descend later.
            if (depth + 1 > max_nesting) {
                CORVALA_ERROR("@parse: tab format nested deeper than %d levels '%.*s'", max_nesting,
                              shown_length(element), element.data());
                return false;
            }
            ScanPattern nested;
            // Cuts off the '%[' and '%]' that end_tab has made sure of: '%[%s%]' has 6 characters,
            // and the 2 from index 2 on are '%s'.
            if (!nested.build(element.substr(2, element.size() - 4), false, depth + 1))
                return false;
            elements.push_back(std::move(nested));
            return true;
        }
        case STR:
            elements.push_back(string_element(element));
            return true;
        }
    }
    elements.emplace_back(resolve_escapes(element));
    return true;
}

// Reads the optional head of a tab and returns where its elements begin. The count comes first,
// then "delim=" and "sep=" in either order, each at most once. From "2 delim=( sep=%, %s" it takes
// size 2, bracket '(' and separator ',', and returns 17, the place of '%s'.
std::size_t ScanPattern::tab_metadata(std::string_view text, bool top) {
    kind = TAB;
    size = NO_SIZE;
    elements.clear();
    bra = top ? 0 : '[';
    sep = top ? "" : ", ";
    set_matching = has_set_mark(text);

    std::size_t pos = 0;
    skip_space_and_ends(text, pos);
    if (pos < text.size()) {
        if (text[pos] == '*') {
            size = ANY_SIZE;
            ++pos;
        } else if (text[pos] == '+') {
            size = NONEMPTY_SIZE;
            ++pos;
        } else if (c_isdigit(text[pos])) {
            // Digits at the very start are taken as the count, so a format cannot open with a
            // literal number.
            size = read_count(text, pos, LONG_MAX);
        }
    }
    if (pos < text.size() && c_isspace(text[pos])) ++pos;
    skip_ends(text, pos);

    bool seen_delim = false, seen_sep = false;
    while (!(seen_delim && seen_sep)) {
        // Looks past the white space with a position of its own; `pos` follows only when a keyword
        // is found.
        std::size_t at = pos;
        skip_space(text, at);
        std::string_view rest = text.substr(at);
        if (!seen_delim && rest.starts_with("delim=")) {
            seen_delim = true;
            pos = at + 6;
            std::optional<char> bracket = eat_delim_keyword(text, pos);
            // With an unreadable bracket the default stays, and what follows "delim=" is read as
            // elements.
            if (!bracket) break;
            bra = *bracket;
        } else if (!seen_sep && rest.starts_with("sep=")) {
            seen_sep = true;
            pos = at + 4;
            sep = eat_sep_keyword(text, pos);
        } else {
            break; // white space before something else belongs to the elements
        }
    }
    return pos;
}

std::optional<char> ScanPattern::eat_delim_keyword(std::string_view text, std::size_t& pos) {
    // Nothing after "delim=" means a tab without a bracket, given as 0. The empty optional is kept
    // for a '%' that begins no usable pair.
    if (pos >= text.size() || ends_element(text[pos])) return char(0);
    char c = text[pos];
    if (c == '%') {
        // An escape lets ',', ';' or white space serve as the bracket; '%%' is not accepted.
        if (pos + 1 < text.size() && text[pos + 1] != '%' && escaped(text[pos + 1])) {
            char bracket = text[pos + 1];
            pos += 2;
            skip_space_and_ends(text, pos);
            return bracket;
        }
        return std::nullopt;
    }
    ++pos;
    skip_ends(text, pos);
    return c;
}

std::string ScanPattern::eat_sep_keyword(std::string_view text, std::size_t& pos) {
    std::string separators;
    // Each character collected is a separator by itself, so "sep=ab" parts elements at an 'a' or
    // at a 'b'.
    while (pos < text.size()) {
        char c = text[pos];
        if (ends_element(c)) break;
        if (c == '%') {
            if (pos + 1 < text.size() && escaped(text[pos + 1])) {
                separators.push_back(text[pos + 1]);
                pos += 2;
                continue;
            }
            // A '%' that begins no escape pair already belongs to the first element.
            break;
        }
        separators.push_back(c);
        ++pos;
    }
    if (pos < text.size() && c_isspace(text[pos]))
        skip_space(text, pos);
    else
        skip_ends(text, pos);
    return separators;
}

std::size_t ScanPattern::tokenize(std::string_view format, std::size_t pos) {
    if (pos >= format.size()) return pos;
    char c = format[pos];
    if (c == ' ' || c == '\t' || c == '\n') {
        // Commas and semicolons inside the run are taken along, so " , " between two elements is a
        // single piece.
        while (pos < format.size() && ends_element(format[pos]))
            ++pos;
        return pos;
    }
    // Other white space cannot begin an element, and returning `pos` ends the list.
    if (c_isspace(c)) return pos;
    if (c == '%' && pos + 1 < format.size()) {
        switch (format[pos + 1]) {
        case '[': {
            std::size_t close = end_tab(format, pos);
            // end_tab gives the place of the '%', so 2 more take in the whole closing mark.
            return close == std::string_view::npos ? std::string_view::npos : close + 2;
        }
        case ']':
        case ARITH:
        case BOOL:
        case FLOAT:
        case INT:
            return pos + 2;
        case STR:
            return end_string(format, pos);
        default:
            // A '%' before an unknown character is unreadable, while an escape pair begins a
            // literal and goes on to literal_run.
            if (!escaped(format[pos + 1])) return pos;
        }
    }
    return literal_run(format, pos);
}

// Finds the '%]' that closes the '%[' at `pos`. In "%[a%[b%]%]c" the depth goes 1, 2, 1 and
// reaches 0 at index 8, which is the answer.
std::size_t ScanPattern::end_tab(std::string_view format, std::size_t pos) {
    int depth = 0;
    for (std::size_t i = pos; i + 1 < format.size();) {
        if (format[i] == '%' && format[i + 1] == '[') {
            ++depth;
            i += 2;
        } else if (format[i] == '%' && format[i + 1] == ']') {
            if (--depth == 0) return i;
            i += 2;
        } else {
            ++i;
        }
    }
    std::string_view rest = format.substr(pos);
    CORVALA_ERROR("@parse: tab format not closed '%.*s'", shown_length(rest), rest.data());
    return std::string_view::npos;
}

std::size_t ScanPattern::end_string(std::string_view format, std::size_t pos) {
    pos += 2;
    // The stops end where a literal would, so a ',', ';' or white space among them has to be
    // escaped.
    if (pos < format.size() && format[pos] == '=') return literal_run(format, pos + 1);
    while (pos < format.size() && c_isdigit(format[pos]))
        ++pos;
    return pos;
}

char ScanPattern::end_bra(char bra) {
    switch (bra) {
    case '(':
        return ')';
    case '<':
        return '>';
    case '[':
        return ']';
    case '{':
        return '}';
    default:
        // Any other character closes itself, and 0, which stands for no bracket, stays 0.
        return bra;
    }
}

void ScanPattern::clean_tab() {
    // A count of zero allows no values, so whatever elements were written are replaced by END
    // alone.
    if (size == 0) {
        elements.assign(1, ScanPattern());
        return;
    }
    std::vector<ScanPattern> kept;
    kept.reserve(elements.size());
    char previous = END;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // The kind is read before the element is moved away, because the next turn still needs it.
        char k = elements[i].kind;
        bool repeated_space = k == SPACE && previous == SPACE;
        bool empty_lit = k == LIT && elements[i].text.empty();
        // "a % b" compiles to a literal, two white space elements and a literal; the second white
        // space goes. The first element of the list is kept whatever it is.
        if (i == 0 || !(repeated_space || empty_lit)) kept.push_back(std::move(elements[i]));
        previous = k;
    }
    elements = std::move(kept);
    // A sequence keeps the order in which it was written; what follows would change its meaning.
    if (!set_matching) return;
    for (ScanPattern& e : elements)
        if (e.kind == INT || e.kind == FLOAT) e.kind = ARITH;
    // The sort is stable, so literals and strings, which compare as equal among themselves, are
    // tried in the order of the format.
    std::stable_sort(elements.begin(), elements.end(), compare);
    // Only neighbours are compared, so the same literal written twice with another in between
    // stays twice.
    elements.erase(std::unique(elements.begin(), elements.end(), eq), elements.end());
}

bool ScanPattern::compare(const ScanPattern& a, const ScanPattern& b) {
    int ra = set_rank(a.kind), rb = set_rank(b.kind);
    if (ra < 0 || rb < 0) {
        CORVALA_INTERNAL_ERROR();
        return false;
    }
    // Different kinds go by rank. Within a kind only tabs have an order; answering false both ways
    // leaves the others as equals.
    if (ra != rb) return ra < rb;
    if (a.kind != TAB) return false;
    // Counts first, increasing; then the sizes that are no count, -3 before -2 before -1.
    auto key = [](long s) { return std::pair(s < 0, s); };
    return key(a.size) < key(b.size);
}

bool ScanPattern::eq(const ScanPattern& a, const ScanPattern& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case LIT:
        return a.text == b.text;
    case STR:
        return a.sep == b.sep && a.size == b.size;
    case TAB:
        return a.sep == b.sep && a.bra == b.bra && a.size == b.size;
    default:
        return true;
    }
}

std::string ScanPattern::name() const {
    switch (kind) {
    case END:
        return "END";
    case SPACE:
        return "space";
    case LIT:
        return "lit";
    case TAB:
        return "tab";
    case ARITH:
        return "arithmetic";
    case BOOL:
        return "bool";
    case FLOAT:
        return "float";
    case INT:
        return "int";
    case STR:
        return "str";
    default:
        return std::string("<UNKNOWN PATTERN: ") + kind + " >";
    }
}

std::string ScanPattern::printed() const {
    std::ostringstream os;
    os << *this;
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const ScanPattern& p) {
    switch (p.kind) {
    case ScanPattern::STR:
        os << p.name() << '(';
        // A string element prints its length when it has one, and otherwise its stop characters.
        if (p.size >= 1)
            os << p.size;
        else
            os << '=' << p.sep;
        return os << ')';
    case ScanPattern::LIT:
        return os << p.name() << '(' << p.text << ')';
    case ScanPattern::TAB: {
        // The mark between the parts shows how the tab is matched: ',' for a sequence, ';' for a
        // set. A sequence of count 2 with the default bracket and separators and one int element
        // prints as "tab{2,bra=[,sep=, |int,END}".
        char mark = p.set_matching ? ';' : ',';
        os << p.name() << '{';
        if (p.size == ScanPattern::NONEMPTY_SIZE)
            os << '+';
        else if (p.size == ScanPattern::ANY_SIZE)
            os << '*';
        else
            os << p.size;
        os << mark << "bra=";
        if (p.bra)
            os << p.bra;
        else
            os << "\\0";
        os << mark << "sep=" << p.sep << '|';
        for (std::size_t i = 0; i < p.elements.size(); ++i) {
            if (i) os << mark;
            os << p.elements[i];
        }
        return os << '}';
    }
    default:
        return os << p.name();
    }
}

// The answer alone does not say whether anything was read: the cursor moves only when a boolean
// was found, and the caller has to check that.
bool ScanPattern::eat_bool(TextCursor& cursor) {
    std::string_view rest = cursor.rest();
    if (!rest.empty() && (rest[0] == '0' || rest[0] == '1')) {
        // A digit followed by another is part of a longer number, so "10" is no boolean while "1,"
        // reads as true.
        if (rest.size() > 1 && c_isdigit(rest[1])) return false;
        ++cursor.at;
        return rest[0] == '1';
    }
    for (std::string_view word : {std::string_view("true"), std::string_view("false")}) {
        if (rest.size() < word.size()) continue;
        bool same = std::equal(word.begin(), word.end(), rest.begin(),
                               [](char w, char c) { return w == c_tolower(c); });
        // Case is ignored, and the word must not run on into further letters: "TRUE" is read,
        // "trueish" is not.
        if (!same || (rest.size() > word.size() && c_isalpha(rest[word.size()]))) continue;
        cursor.at += word.size();
        return word == "true";
    }
    return false;
}

std::string ScanPattern::eat_string(TextCursor& cursor, const std::string& stops) {
    std::string_view rest = cursor.rest();
    // Without stop characters the string takes all that is left.
    std::size_t stop = stops.empty() ? std::string_view::npos : rest.find_first_of(stops);
    if (stop == std::string_view::npos) {
        cursor.at = cursor.end();
        return std::string(rest);
    }
    // The stop character is passed but not returned: "ab,cd" with the stop ',' gives "ab" and
    // leaves the cursor on the 'c'.
    cursor.at += stop + 1;
    return std::string(rest.substr(0, stop));
}
