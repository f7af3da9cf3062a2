/*
 * Stores typed values in atoms, reads them back with conversion between numbers, and turns atoms
 * into text and text into atoms. Printing formats numbers with to_chars: the append functions add
 * to a string, while the write functions fill the caller's range and answer null when it is too
 * small. Parsing goes the other way: split cuts a text into words, then parse tries each unquoted
 * word as an integer, then as a float, and otherwise makes a symbol. A finite float is printed
 * with a mark that makes it parse as a float again. The sysmem functions wrap the C heap, and
 * atom_alloc_array draws on them.
 */
#include "Platform/Max/ext_atom.h"

#include "Platform/Max/ext_symbol.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

t_max_err atom_setlong(t_atom* a, t_atom_long b) {
    if (!a) return MAX_ERR_INVALID_PTR;
    a->a_type = A_LONG;
    a->a_w.w_long = b;
    return MAX_ERR_NONE;
}

t_max_err atom_setfloat(t_atom* a, double b) {
    if (!a) return MAX_ERR_INVALID_PTR;
    a->a_type = A_FLOAT;
    a->a_w.w_float = b;
    return MAX_ERR_NONE;
}

t_max_err atom_setsym(t_atom* a, t_symbol* b) {
    if (!a) return MAX_ERR_INVALID_PTR;
    a->a_type = A_SYM;
    // A null symbol is replaced by the interned empty one, so an atom set here can be read without
    // a null test.
    a->a_w.w_sym = b ? b : gensym("");
    return MAX_ERR_NONE;
}

t_max_err atom_setobj(t_atom* a, void* b) {
    if (!a) return MAX_ERR_INVALID_PTR;
    a->a_type = A_OBJ;
    a->a_w.w_obj = static_cast<t_object*>(b);
    return MAX_ERR_NONE;
}

t_atom_long atom_getlong(const t_atom* a) {
    if (!a) return 0;
    if (a->a_type == A_LONG) return a->a_w.w_long;
    if (a->a_type == A_FLOAT) {
        double f = a->a_w.w_float;
        // Out-of-range and NaN conversions are undefined; clamp them instead.
        if (!(f == f)) return 0;
        // The bound is 2^63, because INT64_MAX itself has no exact double. The comparison must
        // include equality: 2^63 is already one too many, while the next double below it, 2^63 -
        // 1024, still converts.
        if (f >= 9.2233720368547758e18) return INT64_MAX;
        if (f <= -9.2233720368547758e18) return INT64_MIN;
        return static_cast<t_atom_long>(f);
    }
    return 0;
}

t_atom_float atom_getfloat(const t_atom* a) {
    if (!a) return 0.0;
    if (a->a_type == A_FLOAT) return a->a_w.w_float;
    if (a->a_type == A_LONG) return static_cast<double>(a->a_w.w_long);
    return 0.0;
}

t_symbol* atom_getsym(const t_atom* a) {
    if (a && a->a_type == A_SYM && a->a_w.w_sym) return a->a_w.w_sym;
    return gensym("");
}

void* atom_getobj(const t_atom* a) {
    if (a && a->a_type == A_OBJ) return a->a_w.w_obj;
    return nullptr;
}

long atom_gettype(const t_atom* a) {
    return a ? long(a->a_type) : long(A_NOTHING);
}

// On entry *ac is the capacity of the array at *av; the array is reused only when it is set and
// large enough, and *ac then stays as it was, possibly above minsize. A new block is zeroed and
// replaces *av, but the old array is not released here and stays the caller's.
t_max_err atom_alloc_array(long minsize, long* ac, t_atom** av, char* alloc) {
    if (!ac || !av || minsize < 1) return MAX_ERR_GENERIC;
    if (*av && *ac >= minsize) {
        if (alloc) *alloc = 0;
        return MAX_ERR_NONE;
    }
    auto* atoms = static_cast<t_atom*>(sysmem_newptrclear(long(sizeof(t_atom)) * minsize));
    // *av and *ac change only after this test, so a failed allocation leaves the caller's pair
    // intact.
    if (!atoms) return MAX_ERR_OUT_OF_MEM;
    *av = atoms;
    *ac = minsize;
    if (alloc) *alloc = 1;
    return MAX_ERR_NONE;
}

t_max_err atom_alloc(long* ac, t_atom** av, char* alloc) {
    return atom_alloc_array(1, ac, av, alloc);
}

void* sysmem_newptr(long size) {
    if (size < 0) return nullptr;
    // Zero bytes are asked for as one, since malloc(0) may answer null, which a caller would take
    // for a lack of memory.
    return std::malloc(size == 0 ? 1 : size_t(size));
}

void* sysmem_newptrclear(long size) {
    if (size < 0) return nullptr;
    return std::calloc(1, size == 0 ? 1 : size_t(size));
}

void* sysmem_resizeptr(void* ptr, long newsize) {
    if (newsize < 0) return nullptr;
    // As with realloc, a null ptr makes a new block, and on failure the old block stays valid and
    // still has to be freed. A size of 0 must not reach realloc, which may then free the block.
    return std::realloc(ptr, newsize == 0 ? 1 : size_t(newsize));
}

void sysmem_freeptr(void* ptr) {
    std::free(ptr);
}

namespace host_atom {

namespace {

// Writes the shortest digits that read back as the same double, then adds ".0" if nothing in them
// shows a float: 3.0 comes out of to_chars as "3" and is written "3.0". The 'n' in the search
// catches both "nan" and "inf".
char* write_float(char* at, char* end, double f) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, f);
    // "nan" and "inf" read as they are; "1e+21" and "0.5" carry their kind already.
    const bool marked = std::find_if(buffer, r.ptr, [](char c) {
                            return c == '.' || c == 'e' || c == 'n';
                        }) != r.ptr;
    const auto n = static_cast<std::size_t>(r.ptr - buffer);
    // The two characters of ".0" are counted before anything is copied: "100" needs room for five.
    if (std::size_t(end - at) < n + (marked ? 0 : 2)) return nullptr;
    std::memcpy(at, buffer, n);
    at += n;
    if (!marked) {
        *at++ = '.';
        *at++ = '0';
    }
    return at;
}

} // namespace

void append_float(std::string& out, double f) {
    // 64 characters for the digits and two for ".0", so write_float cannot answer null here and
    // the subtraction below is valid.
    char buffer[66];
    out.append(buffer,
               static_cast<std::size_t>(write_float(buffer, buffer + sizeof buffer, f) - buffer));
}

namespace {

// Every printed date passes here. A value whose scaled form lies clearly away from a
// rounding tie rounds to the nearest integer whatever the product's last bit, so its
// digits are that integer's: the general conversion costs several times more. Ties,
// signs, huge and odd values take the general road, which rounds the exact binary value.
char* fixed_digits_fast(char* at, double value, int decimals) {
    static constexpr double scale[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    // The sign bit is tested, not value < 0, so that -0.0 also goes to the general conversion,
    // which prints its sign.
    if (decimals < 0 || decimals > 9 || std::signbit(value)) return nullptr;
    // The comparison that follows is negated so that NaN fails it too and is turned away along
    // with infinity.
    const double scaled = value * scale[decimals];
    // Below 2^40 the product is within 2^-13 of the exact one.
    if (!(scaled < 1099511627776.0)) return nullptr;
    // Adding a half and truncating rounds to the nearest integer. 12.3412 with two decimals scales
    // to about 1234.12, giving k = 1234 and an offset of 0.12; it is then printed as 12, a point
    // and 34.
    const auto k = static_cast<std::uint64_t>(scaled + 0.5);
    const double off = scaled - static_cast<double>(k);
    // Within a quarter of k, the small error of the product cannot move the value across a tie.
    // 12.3456 with two decimals scales to about 1234.56, so k = 1235 and the offset is -0.44: it
    // is refused and converted by the general way.
    if (off > 0.25 || off < -0.25) return nullptr;
    const auto unit = static_cast<std::uint64_t>(scale[decimals]);
    // This bound assumes 24 characters of room at `at`, which write_fixed checks before calling.
    char* end = std::to_chars(at, at + 24, k / unit).ptr;
    if (decimals == 0) return end;
    *end++ = '.';
    // Two digits a step, from a table: a date's three decimals in two steps, not three.
    static constexpr auto pairs = [] {
        std::array<char, 200> t{};
        for (int n = 0; n < 100; ++n) {
            t[std::size_t(2 * n)] = char('0' + n / 10);
            t[std::size_t(2 * n + 1)] = char('0' + n % 10);
        }
        return t;
    }();
    // The fraction is filled from the right so that leading zeros are kept. With three decimals
    // and a fraction of 67, "67" goes to places 1 and 2, the rest is 0, and the odd first place
    // gets '0': "067".
    std::uint64_t fraction = k % unit;
    int i = decimals;
    for (; i >= 2; fraction /= 100) {
        i -= 2;
        std::memcpy(end + i, &pairs[std::size_t(2 * (fraction % 100))], 2);
    }
    if (i == 1) end[0] = static_cast<char>('0' + fraction);
    return end + decimals;
}

} // namespace

void append_fixed(std::string& out, double value, int decimals, int width) {
    // The largest double has 309 integral digits; a sign, a point and 17 decimals fit too.
    char buffer[336];
    const auto length =
        static_cast<int>(write_fixed(buffer, buffer + sizeof buffer, value, decimals) - buffer);
    // The width is a minimum: a longer text is written whole.
    if (width > length) out.append(static_cast<std::size_t>(width - length), ' ');
    // By length: a pair of pointers takes the string's general replacing road.
    out.append(buffer, static_cast<std::size_t>(length));
}

char* write_fixed(char* at, char* end, double value, int decimals) {
    // The upper limit also keeps the buffer of append_fixed large enough for any double.
    decimals = std::clamp(decimals, 0, 17);
    // The fast road writes at most 13 integral digits, a point and 9 decimals.
    if (end - at >= 24)
        if (char* written = fixed_digits_fast(at, value, decimals)) return written;
    const auto r = std::to_chars(at, end, value, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? r.ptr : nullptr;
}

char* write_text(char* at, char* end, const t_atom& a) {
    switch (a.a_type) {
    case A_LONG: {
        const auto r = std::to_chars(at, end, a.a_w.w_long);
        return r.ec == std::errc() ? r.ptr : nullptr;
    }
    case A_SYM: {
        // A symbol atom without a symbol writes nothing. Answering `at` reports success, as null
        // would mean that the text did not fit.
        if (!a.a_w.w_sym) return at;
        const std::size_t n = std::strlen(a.a_w.w_sym->s_name);
        if (std::size_t(end - at) < n) return nullptr;
        std::memcpy(at, a.a_w.w_sym->s_name, n);
        return at + n;
    }
    case A_FLOAT:
        return write_float(at, end, a.a_w.w_float);
    default: {
        // The rare kinds: their text is short, made as the string form makes it.
        std::string text;
        append_text(text, a);
        if (std::size_t(end - at) < text.size()) return nullptr;
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }
    }
}

void append_text(std::string& out, const t_atom& a) {
    switch (a.a_type) {
    case A_LONG: {
        // A 64-bit integer takes at most 20 characters with its sign, so this conversion cannot
        // run out of room.
        char buffer[24];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, a.a_w.w_long);
        out.append(buffer, static_cast<std::size_t>(r.ptr - buffer));
        return;
    }
    case A_FLOAT:
        append_float(out, a.a_w.w_float);
        return;
    case A_SYM:
        if (a.a_w.w_sym) out += a.a_w.w_sym->s_name;
        return;
    case A_OBJ:
        out += "<object>";
        return;
    case A_NOTHING:
        out += "<nothing>";
        return;
    default:
        out += "<type " + std::to_string(a.a_type) + ">";
    }
}

void append_text(std::string& out, long ac, const t_atom* av) {
    // A null array or a count of zero or less adds nothing; blanks go only between atoms.
    for (long i = 0; i < ac && av; ++i) {
        if (i) out += ' ';
        append_text(out, av[i]);
    }
}

std::string float_text(double f) {
    std::string text;
    append_float(text, f);
    return text;
}

std::string to_text(const t_atom& a) {
    std::string text;
    append_text(text, a);
    return text;
}

std::string to_text(long ac, const t_atom* av) {
    std::string out;
    append_text(out, ac, av);
    return out;
}

std::string to_text(const std::vector<t_atom>& atoms) {
    return to_text(long(atoms.size()), atoms.data());
}

namespace {

// The whole word must be consumed, so "12a" is refused. A number beyond 64 bits is refused as well
// and falls to parse_float in parse: twenty nines become a float atom.
bool parse_long(const std::string& word, t_atom_long& out) {
    auto r = std::from_chars(word.data(), word.data() + word.size(), out);
    return r.ec == std::errc() && r.ptr == word.data() + word.size();
}

bool parse_float(const std::string& word, double& out) {
    // Only plain decimal numbers: words such as "inf" or "nan" stay symbols.
    if (word.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    if (word.find_first_of("0123456789") == std::string::npos) return false;
    auto r = std::from_chars(word.data(), word.data() + word.size(), out);
    return r.ec == std::errc() && r.ptr == word.data() + word.size();
}

} // namespace

// Quotes do not end a word, they only protect blanks: a"b c"d is the single word "ab cd", marked
// quoted as a whole. An empty pair of quotes still yields a word, with empty text.
std::vector<box_word> split(const std::string& text) {
    std::vector<box_word> words;
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t i = 0;
    while (i < text.size()) {
        if (blank(text[i])) {
            ++i;
            continue;
        }
        box_word w;
        while (i < text.size() && !blank(text[i])) {
            if (text[i] != '"') {
                w.text += text[i++];
                continue;
            }
            w.quoted = true;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // Only a backslash before a quote or another backslash is dropped, and the
                // character after it is then taken literally. Before anything else the backslash
                // is kept.
                if (text[i] == '\\' && i + 1 < text.size() &&
                    (text[i + 1] == '"' || text[i + 1] == '\\'))
                    ++i;
                w.text += text[i];
            }
            if (i < text.size()) ++i; // the closing quote; an unclosed one runs to the end
        }
        words.push_back(std::move(w));
    }
    return words;
}

std::vector<t_atom> parse(const std::string& text) {
    std::vector<t_atom> atoms;
    for (const box_word& w : split(text)) {
        // Integers are tried first because parse_float would accept "12" too and lose its kind.
        // Each variable is read only after its own parse succeeded.
        t_atom_long l;
        double f;
        // A quoted word is a symbol whatever it reads as.
        if (!w.quoted && parse_long(w.text, l))
            atoms.push_back(make_long(l));
        else if (!w.quoted && parse_float(w.text, f))
            atoms.push_back(make_float(f));
        else
            atoms.push_back(make_sym(w.text.c_str()));
    }
    return atoms;
}

std::vector<t_atom> copy(long ac, const t_atom* av) {
    // A negative count must stop here, since the iterator pair below would run backwards.
    if (ac <= 0 || !av) return {};
    return std::vector<t_atom>(av, av + ac);
}

t_atom make_sym(const char* s) {
    t_atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

} // namespace host_atom
