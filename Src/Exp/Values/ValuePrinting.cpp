// Printing of values and JSON output: `show` (score-language syntax),
// `showJson` (JSON) and `compil` (C++ text for the run-time compiler).
//
// Deliberate choices:
// - JSON output is valid JSON: map keys are JSON strings (a key that is not a String is
//   written as the JSON string of its show form); a NaN or an infinity is written null;
//   a String without string is written null; strings use the JSON escapes (\" \\ \n \t
//   and \u00XX for the other control bytes; the curly quotation marks are written
//   unchanged); the stream's precision and float notation are restored after a Float.
// - Floats have an exact form besides the display form (see Values.h), used for text
//   that is read back.
// - A Tab or a Map without payload prints as the empty one, a Nim without payload as
//   "<undef>" (nothing else defines them).
#include "Base/Error.h"
#include "Base/TextUtils.h"
#include "Exp/Compilation/TypEnv.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Functions/Function.h"
#include "Exp/Functions/PartialApplication.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Values/LiteralCompounds.h"
#include "Exp/Values/ScoreString.h"
#include "Exp/Values/ValueNesting.h"
#include "Exp/Values/Values.h"

#include <charconv>
#include <cmath>
#include <ostream>
#include <sstream>

namespace {

// While a listing is written on the thread (`LiteralCompounds`).
thread_local bool literal_compounds = false;

// The escapes that score strings and JSON strings share: double quote, backslash, new
// line and tab. False for any other byte, which is left to the caller.
bool write_shared_escape(std::ostream& os, char c) {
    switch (c) {
    case '"':
        os << "\\\"";
        return true;
    case '\\':
        os << "\\\\";
        return true;
    case '\n':
        os << "\\n";
        return true;
    case '\t':
        os << "\\t";
        return true;
    default:
        return false;
    }
}

int exact_flag_index() {
    static const int index = std::ios_base::xalloc();
    return index;
}

void write_long(std::ostream& os, long x) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    os.write(buf, r.ptr - buf);
}

void write_ulong(std::ostream& os, unsigned long x) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    os.write(buf, r.ptr - buf);
}

// A JSON line break: a new line, a flush, then the indentation.
void json_line_break(std::ostream& os) {
    os << '\n' << std::flush << tab;
}

// The JSON form of the kinds JSON cannot hold.
std::ostream& not_handled_in_json(std::ostream& os, const char* kind) {
    return os << '"' << kind << " not handled in Json\"";
}

// The elements of a Tab or the pairs of a Map, ", " between them; a payload-less
// container writes nothing.
template <class Payload, class Write>
void write_separated(std::ostream& os, const Payload& items, Write write) {
    if (!items) return;
    bool first = true;
    for (const auto& item : *items) {
        if (!first) os << ", ";
        first = false;
        write(item);
    }
}

// A JSON array or object: one element a line, one level deeper than its brackets.
template <class Payload, class Write>
std::ostream& write_json_block(std::ostream& os, const char* open, const char* close,
                               const Payload& items, Write write) {
    os << open;
    // Put back exactly: the indentation wraps past a hundred levels.
    const int level = tab.level;
    ++tab;
    write_separated(os, items, [&](const auto& item) {
        json_line_break(os);
        write(item);
    });
    tab.level = level;
    json_line_break(os);
    return os << close;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------

std::ostream& exact_floats(std::ostream& os) {
    os.iword(exact_flag_index()) = 1;
    return os;
}

std::ostream& display_floats(std::ostream& os) {
    os.iword(exact_flag_index()) = 0;
    return os;
}

bool writes_exact_floats(std::ostream& os) {
    return os.iword(exact_flag_index()) != 0;
}

std::string float_exact_text(double x) {
    if (std::isnan(x)) return "@nan()";
    if (std::isinf(x)) return x > 0 ? "1.0e999" : "-1.0e999";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x); // shortest text that round-trips
    std::string text(buf, r.ptr);
    // Make it read as a Float: the mantissa gets a decimal point.
    std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    if (mantissa.find('.') == std::string::npos) mantissa += ".0";
    return e == std::string::npos ? mantissa : mantissa + text.substr(e);
}

void write_float_exact(std::ostream& os, double x) {
    os << float_exact_text(x);
}

void write_score_string(std::ostream& os, const std::string& s) {
    os << '"';
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (write_shared_escape(os, c)) continue;
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < n &&
            static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0x9C ||
             static_cast<unsigned char>(s[i + 2]) == 0x9D)) {
            os << '\\';
            os.write(s.data() + i, 3);
            i += 2;
        } else {
            os << c;
        }
    }
    os << '"';
}

void write_float_display(std::ostream& os, double x) {
    double r = std::round(x); // halves away from zero
    if (!std::isnan(x - r) && x == r)
        os << r << ".0";
    else
        os << double_text(x);
}

void write_json_string(std::ostream& os, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    os << '"';
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (write_shared_escape(os, c)) continue;
        if (u < 0x20) {
            const char esc[] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 0xF]};
            os.write(esc, sizeof esc);
        } else {
            os << c;
        }
    }
    os << '"';
}

// ---------------------------------------------------------------------------------------
// show
// ---------------------------------------------------------------------------------------

template <>
std::ostream& UndefValue::show(std::ostream& os) const {
    return os << "<undef>";
}
template <>
std::ostream& BoolValue::show(std::ostream& os) const {
    return os << (val ? "true" : "false");
}
template <>
std::ostream& IntValue::show(std::ostream& os) const {
    write_long(os, val);
    return os;
}
template <>
std::ostream& FloatValue::show(std::ostream& os) const {
    if (writes_exact_floats(os) || literal_compounds)
        write_float_exact(os, val);
    else
        write_float_display(os, val);
    return os;
}
template <>
std::ostream& StringValue::show(std::ostream& os) const {
    if (!val) return os << "<nullstring>";
    write_score_string(os, *val);
    return os;
}
template <>
std::ostream& SymbValue::show(std::ostream& os) const {
    return os << identifier_text(val.uid);
}
template <>
std::ostream& FctValue::show(std::ostream& os) const {
    return os << (val ? val->name() : std::string("<undef>"));
}
template <>
std::ostream& ProcValue::show(std::ostream& os) const {
    return os << identifier_text(val.uid);
}
template <>
std::ostream& ExeValue::show(std::ostream& os) const {
    os << '`';
    write_ulong(os, val);
    return os;
}
namespace {

// Whether a tab literal holding `v` stays a literal when read: it does when `v` is or holds
// a map, which the reading never folds into a constant.
bool holds_map(const Value& v, int depth = 0) {
    if (v->is<MapValue>()) return true;
    const TabValue* tab = v->as<TabValue>();
    if (!tab || !tab->val || depth > 64) return false;
    for (const Value& e : *tab->val)
        if (holds_map(e, depth + 1)) return true;
    return false;
}

} // namespace

LiteralCompounds::LiteralCompounds() : before_(literal_compounds) {
    literal_compounds = true;
}

bool LiteralCompounds::active() {
    return literal_compounds;
}

LiteralCompounds::~LiteralCompounds() {
    literal_compounds = before_;
}

template <>
std::ostream& MapValue::show(std::ostream& os) const {
    if (nesting_too_deep("print")) return os << "MAP{ ... }";
    os << (literal_compounds ? "MAP {" : "MAP{ ");
    write_separated(os, val, [&](const map_t::value_type& pair) {
        os << "(";
        pair.first->show(os);
        os << ", ";
        pair.second->show(os);
        os << ")";
    });
    return os << (literal_compounds ? "}" : " }");
}
template <>
std::ostream& TabValue::show(std::ostream& os) const {
    if (nesting_too_deep("print")) return os << "TAB[...]";
    bool literal = false;
    if (literal_compounds && val)
        for (const Value& e : *val)
            literal = literal || holds_map(e);
    os << (literal ? "TAB [" : "TAB[");
    write_separated(os, val, [&](const Value& e) { e->show(os); });
    return os << "]";
}
template <>
std::ostream& NimValue::show(std::ostream& os) const {
    if (!val) return os << "<undef>";
    return val->show(os);
}
template <>
std::ostream& PafValue::show(std::ostream& os) const {
    if (!val) return os << "<undef>";
    return val->show(os);
}

// ---------------------------------------------------------------------------------------
// showJson
// ---------------------------------------------------------------------------------------

template <>
std::ostream& UndefValue::showJson(std::ostream& os) const {
    return os << "null";
}
// Booleans and integers are written alike in both languages.
template <>
std::ostream& BoolValue::showJson(std::ostream& os) const {
    return show(os);
}
template <>
std::ostream& IntValue::showJson(std::ostream& os) const {
    return show(os);
}
// Fixed notation with 17 digits after the decimal point; NaN and infinities are null.
template <>
std::ostream& FloatValue::showJson(std::ostream& os) const {
    if (!std::isfinite(val)) return os << "null";
    std::ios_base::fmtflags flags = os.flags();
    std::streamsize precision = os.precision(17);
    os << std::fixed << val;
    os.flags(flags);
    os.precision(precision);
    return os;
}
template <>
std::ostream& StringValue::showJson(std::ostream& os) const {
    if (!val) return os << "null";
    write_json_string(os, *val);
    return os;
}
// Kinds JSON cannot hold.
#define CORVALA_JSON_NOT_HANDLED(K)                                                                \
    template <>                                                                                    \
    std::ostream& K::showJson(std::ostream& os) const {                                            \
        return not_handled_in_json(os, name());                                                    \
    }
CORVALA_JSON_NOT_HANDLED(SymbValue)
CORVALA_JSON_NOT_HANDLED(FctValue)
CORVALA_JSON_NOT_HANDLED(ProcValue)
CORVALA_JSON_NOT_HANDLED(ExeValue)
CORVALA_JSON_NOT_HANDLED(NimValue)
CORVALA_JSON_NOT_HANDLED(PafValue)
#undef CORVALA_JSON_NOT_HANDLED

template <>
std::ostream& TabValue::showJson(std::ostream& os) const {
    if (nesting_too_deep("print")) return os << "[]";
    return write_json_block(os, "[", "]", val, [&](const Value& e) { e->showJson(os); });
}

// Keys are JSON strings: the text of a String key, the show form of any other key.
template <>
std::ostream& MapValue::showJson(std::ostream& os) const {
    if (nesting_too_deep("print")) return os << "{}";
    return write_json_block(os, "{ ", "}", val, [&](const map_t::value_type& pair) {
        const auto& [k, v] = pair;
        if (const StringValue* s = k->as<StringValue>())
            write_json_string(os, s->val ? *s->val : std::string());
        else
            write_json_string(os, k->ARoot::show());
        os << " : ";
        v->showJson(os);
    });
}

// ---------------------------------------------------------------------------------------
// compil
// ---------------------------------------------------------------------------------------

// Precision 16 and the stream's notation; the previous precision is restored.
template <>
bool FloatValue::compil(std::ostream& os, TypEnv&, Tabulation, int) const {
    // The printed words "nan" and "inf" are no C++; the compiler's built-ins need no header.
    if (std::isnan(val)) {
        os << "__builtin_nan(\"\")";
        return true;
    }
    if (std::isinf(val)) {
        os << (val < 0 ? "(-__builtin_inf())" : "__builtin_inf()");
        return true;
    }
    std::streamsize precision = os.precision(16);
    std::ostringstream text;
    text.flags(os.flags());
    text.precision(16);
    text << double_text(val);
    os.precision(precision);
    // An integral value keeps a point: "1" would be an int in C++, and 1.0 / $n an
    // integer division.
    std::string s = text.str();
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    os << s;
    return true;
}
namespace {

// A constant tab as the literal generated code makes, given its C type (the type of the
// literal it was folded from: a Float anywhere makes every number a double). An empty tab
// inside a tab of tabs has its siblings' type. False, with nothing written, for an element
// the type does not hold.
bool compil_constant_tab(std::ostream& os, const TaggedValue& v, const cType& type, TypEnv& env,
                         int depth = 0) {
    const TabValue* tab = v.as<TabValue>();
    if (!tab) {
        if (!(type.kind() == v.auto_tag() || (*cType::real() == type && v.is<IntValue>())))
            return false;
        if (const IntValue* i = v.as<IntValue>(); i && *cType::real() == type)
            return FloatValue(static_cast<double>(i->val)).compil(os, env, Tabulation(), 0);
        return v.compil(os, env, Tabulation(), 0);
    }
    if (!type.is_tab() || depth > 64) return false;
    const ctype_t content = type.content();
    const std::string element = content->cname();
    if (!tab->val || tab->val->empty()) {
        os << "corvala_tab_fresh< " << element << " >(new vector< " << element << " >())";
        return true;
    }
    std::ostringstream text;
    // Numbers name their C type: braces of int constants make no tab of Ints. A tab of
    // tabs leaves it to its elements, each a tab the literal holds.
    text << (content->is_tab() ? std::string("corvala_make_litteral_tab({")
                               : "corvala_make_litteral_tab< " + element + " >({");
    for (std::size_t k = 0; k < tab->val->size(); ++k) {
        if (k) text << ", ";
        if (!compil_constant_tab(text, (*tab->val)[k], *content, env, depth + 1)) return false;
    }
    os << text.str() << "})";
    return true;
}

} // namespace

// A constant tab is written as the literal it was folded from.
template <>
bool TabValue::compil(std::ostream& os, TypEnv& env, Tabulation, int) const {
    if (!val || val->empty()) return compil_empty_tab(os, this, env);
    const ctype_t type = expression_ctype(this, env, false);
    if (compil_constant_tab(os, *this, *type, env)) return true;
    // Refused before any compiler runs, rather than written as no C++.
    ctype(env);
    return false;
}
// A String is the shared text generated code passes around (`corvala_string` in the
// prelude). Every byte but printable ASCII is written as a three-digit octal escape: a raw
// control character (a CR above all) would end or change the literal, and three digits
// never take in a digit that follows.
template <>
bool StringValue::compil(std::ostream& os, TypEnv&, Tabulation, int) const {
    const std::string& text = payload_text(val);
    os << "corvala_string(\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || c == '?' || byte < 0x20 || byte >= 0x7f) {
            const char digits[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                                   static_cast<char>('0' + ((byte >> 3) & 7)),
                                   static_cast<char>('0' + (byte & 7))};
            os.write(digits, sizeof digits);
        } else {
            os << c;
        }
    }
    os << "\", " << text.size() << "UL)";
    return true;
}
// Kinds whose C++ text is their score text.
#define CORVALA_COMPIL_AS_SHOW(K)                                                                  \
    template <>                                                                                    \
    bool K::compil(std::ostream& os, TypEnv&, Tabulation, int) const {                             \
        show(os);                                                                                  \
        return true;                                                                               \
    }
CORVALA_COMPIL_AS_SHOW(UndefValue)
CORVALA_COMPIL_AS_SHOW(BoolValue)
CORVALA_COMPIL_AS_SHOW(IntValue)
CORVALA_COMPIL_AS_SHOW(SymbValue)
CORVALA_COMPIL_AS_SHOW(ProcValue)
CORVALA_COMPIL_AS_SHOW(ExeValue)
CORVALA_COMPIL_AS_SHOW(MapValue)
CORVALA_COMPIL_AS_SHOW(NimValue)
#undef CORVALA_COMPIL_AS_SHOW

template <>
bool PafValue::compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const {
    if (!val) {
        os << "<undef>";
        return false;
    }
    return val->compil(os, env, t, precedence);
}

// A function value: its C++ counterpart when it is a built-in that has one; "f_" and the
// name when it is compiled in the same unit; "f_" and its compiled form's name when it
// was compiled before; otherwise an error and a name that will not compile.
template <>
bool FctValue::compil(std::ostream& os, TypEnv& env, Tabulation, int) const {
    static const std::string no_name;
    const std::string& name = val ? val->name() : no_name;
    const std::string unsigiled = name.empty() ? std::string() : name.substr(1);

    const auto& builtins = ScoreEnvironment::compiled_predefined_function;
    auto it = builtins.find(name);
    if (it != builtins.end()) {
        os << it->second;
        return true;
    }
    if (env.exist(name)) {
        os << "f_" << unsigiled;
        return true;
    }
    if (const ExternalFunction* compiled = val ? val->compiled_form() : nullptr) {
        os << compiled->generated_name();
        // The generated text holds the C entry's address: the library a score declared
        // must be loaded now, not at the function's first call.
        if (compiled->declared_in_score() && !compiled->link_for_generated_code()) {
            CORVALA_ERROR("compilation: the external function %s is not linked: compilation "
                          "will fail",
                          name.c_str());
            return false;
        }
        env.external_functions_used.insert(compiled);
        return true;
    }
    os << "__unknow__" << unsigiled;
    CORVALA_ERROR("compilation: no pedefined type for function %s: compilation will fail",
                  name.c_str());
    return false;
}
