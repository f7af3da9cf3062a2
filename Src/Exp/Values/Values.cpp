// Value cell and value kinds: the generic members of the kinds, the
// accessors, deep copy, evaluation and the construction of text values.
#include "Exp/Values/Values.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Values/ValueNesting.h"

#include <cmath>
#include <iostream>
#include <sstream>

// Zero words until the start-up builds the Undef in place (Kind.cpp).
constinit Value Value::undef{Value::raw_init_t{}};

namespace {

// The quiet NaN answered by a failed get_double.
double nan_666() {
    return std::nan("666");
}

const std::string& empty_text() {
    static const std::string* e = new std::string;
    return *e;
}

} // namespace

// ---------------------------------------------------------------------------------------
// TaggedValue
// ---------------------------------------------------------------------------------------

long TaggedValue::compare_with(const Expression* other) const {
    const TaggedValue* o = other ? other->is_value() : nullptr;
    if (!o) return 1; // not a value: never happens between two value nodes
    return value_compare(*this, *o);
}

void TaggedValue::get_error(const char* what) const {
    const char* kind = kindname();
    CORVALA_ERROR("Internal error: Bad type: expect a %s and get a %s (in get_error)", what, kind);
    std::cerr << "Internal error: Bad type in get_" << what << " requested on " << kind
              << std::endl;
    if (is<UndefValue>()) {
        CORVALA_ERROR("Did you forget a 'forget'?");
        std::cerr << "Did you forget a 'forget'?" << std::endl;
    }
}

long TaggedValue::get_int() const {
    get_error("int");
    return 0;
}

double TaggedValue::get_double() const {
    get_error("double");
    return nan_666();
}

const FunctionDefinition* TaggedValue::get_fct() const {
    get_error("function");
    return nullptr;
}

std::string TaggedValue::get_ustring() const {
    get_error("string");
    return ARoot::show();
}

std::string TaggedValue::get_string() const {
    return ARoot::show();
}

Value TaggedValue::deep_copy() const {
    return Value(*this);
}

// Every kind overrides the operators.
Value TaggedValue::execute(e_monop) const {
    CORVALA_INTERNAL_ERROR();
    return Value();
}

Value TaggedValue::execute(e_binop, const TaggedValue&) const {
    CORVALA_INTERNAL_ERROR();
    return Value();
}

std::ostream& TaggedValue::show_exact(std::ostream& os) const {
    bool was_exact = writes_exact_floats(os);
    os << exact_floats;
    show(os);
    if (!was_exact) os << display_floats;
    return os;
}

// ---------------------------------------------------------------------------------------
// Generic members of the kinds
// ---------------------------------------------------------------------------------------

template <class VAL, class NAME>
CorvalaValue<VAL, NAME>* CorvalaValue<VAL, NAME>::clone() const {
    return new CorvalaValue(*this);
}

template <class VAL, class NAME>
Value CorvalaValue<VAL, NAME>::eval() const {
    // Built from a copy of its own kind: no dispatch on the tag.
    return Value(CorvalaValue(*this));
}

template <class VAL, class NAME>
std::pair<variability_t, Value> CorvalaValue<VAL, NAME>::eval_in_score() const {
    return {VARIABILITY_CONSTANT, Value(*this)};
}

template <class VAL, class NAME>
void CorvalaValue<VAL, NAME>::_construct_value_at(void* where) const {
    ::new (where) CorvalaValue(*this);
}

template <class VAL, class NAME>
void CorvalaValue<VAL, NAME>::_destroy_self_content() {
    if constexpr (shared_payload) val.reset();
}

template <class VAL, class NAME>
long CorvalaValue<VAL, NAME>::_compare_value_of_same_kind(const TaggedValue* other) const {
    return _compare(static_cast<const CorvalaValue*>(other)->val);
}

template <class VAL, class NAME>
int CorvalaValue<VAL, NAME>::rank() const {
    return KIND.rank;
}

template <class VAL, class NAME>
bool CorvalaValue<VAL, NAME>::valid_pointer() const {
    if constexpr (shared_payload)
        return val != nullptr;
    else
        return false;
}

template <class VAL, class NAME>
long CorvalaValue<VAL, NAME>::get_int() const {
    return TaggedValue::get_int();
}

template <class VAL, class NAME>
double CorvalaValue<VAL, NAME>::get_double() const {
    return TaggedValue::get_double();
}

template <class VAL, class NAME>
const FunctionDefinition* CorvalaValue<VAL, NAME>::get_fct() const {
    return TaggedValue::get_fct();
}

template <class VAL, class NAME>
std::string CorvalaValue<VAL, NAME>::get_ustring() const {
    return TaggedValue::get_ustring();
}

template <class VAL, class NAME>
std::string CorvalaValue<VAL, NAME>::get_string() const {
    return TaggedValue::get_string();
}

template <class VAL, class NAME>
Value CorvalaValue<VAL, NAME>::apply(const TaggedValue& v) const {
    return TaggedValue::apply(v);
}

template <class VAL, class NAME>
Value CorvalaValue<VAL, NAME>::apply(_param_t& args) const {
    return TaggedValue::apply(args);
}

template <class VAL, class NAME>
Value CorvalaValue<VAL, NAME>::apply(_param_t& args, const std::bitset<64>& given) const {
    return TaggedValue::apply(args, given);
}

template <class VAL, class NAME>
int CorvalaValue<VAL, NAME>::nb_args() const {
    return TaggedValue::nb_args();
}

template <class VAL, class NAME>
int CorvalaValue<VAL, NAME>::argpos(UniqueIdentifier label) const {
    return TaggedValue::argpos(label);
}

template <class VAL, class NAME>
Value CorvalaValue<VAL, NAME>::deep_copy() const {
    return TaggedValue::deep_copy();
}

// ---------------------------------------------------------------------------------------
// Truth values
// ---------------------------------------------------------------------------------------

template <>
bool UndefValue::get_bool() const {
    return false;
}
template <>
bool BoolValue::get_bool() const {
    return val;
}
template <>
bool IntValue::get_bool() const {
    return val != 0;
}
template <>
bool FloatValue::get_bool() const {
    return val != 0.0; // a NaN is true
}
template <>
bool StringValue::get_bool() const {
    return val && !val->empty();
}
template <>
bool SymbValue::get_bool() const {
    return !identifier_text(val.uid).empty();
}
template <>
bool ProcValue::get_bool() const {
    return true;
}
template <>
bool ExeValue::get_bool() const {
    return exeuid_exist_in_some_object(val);
}
template <>
bool MapValue::get_bool() const {
    return val && !val->empty();
}
template <>
bool TabValue::get_bool() const {
    return val && !val->empty();
}
template <>
bool PafValue::get_bool() const {
    return true; // a partial application counts as user-defined
}

// ---------------------------------------------------------------------------------------
// Numbers, functions and texts
// ---------------------------------------------------------------------------------------

template <>
long IntValue::get_int() const {
    return val;
}
template <>
double IntValue::get_double() const {
    return static_cast<double>(val);
}

// Truncation toward zero to a 32-bit signed integer, then widened; out of that range,
// and NaN, give -2147483648. The range is tested before converting (no undefined
// behaviour): a double strictly between -2147483649 and 2147483648 truncates into range.
template <>
long FloatValue::get_int() const {
    if (val > -2147483649.0 && val < 2147483648.0)
        return static_cast<long>(static_cast<int32_t>(val));
    return -2147483648L;
}
template <>
double FloatValue::get_double() const {
    return val;
}

template <>
const FunctionDefinition* FctValue::get_fct() const {
    return val;
}

const std::string& payload_text(const string_ptr_t& s) {
    if (s) return *s;
    CORVALA_INTERNAL_ERROR(); // a String without string is a placeholder
    return empty_text();
}

const std::string& payload_text(const uid_for_symbol& s) {
    return identifier_text(s.uid);
}

template <>
std::string StringValue::get_ustring() const {
    return text();
}
template <>
std::string StringValue::get_string() const {
    return text();
}

template <>
std::string SymbValue::get_ustring() const {
    return identifier_text(val.uid);
}
template <>
std::string SymbValue::get_string() const {
    return identifier_text(val.uid);
}

// ---------------------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------------------

// A symbol's value depends on run-time symbol rules: variability 0.
template <>
std::pair<variability_t, Value> SymbValue::eval_in_score() const {
    return {VARIABILITY_DYNAMIC, Value(*this)};
}

// ---------------------------------------------------------------------------------------
// Deep copy
// ---------------------------------------------------------------------------------------

template <>
Value StringValue::deep_copy() const {
    if (!val) {
        CORVALA_WARNING("bad empty string");
        return Value();
    }
    return StringValue(std::make_shared<std::string>(*val));
}

template <>
Value TabValue::deep_copy() const {
    if (!val) return Value(*this);                     // no payload: nothing to duplicate
    if (nesting_too_deep("copy")) return Value(*this); // the rest stays shared
    auto copy = std::make_shared<data_tab_t>();
    copy->reserve(val->size());
    for (const Value& e : *val)
        copy->push_back(e->deep_copy());
    return TabValue(std::move(copy));
}

template <>
Value MapValue::deep_copy() const {
    if (!val) return Value(*this);
    if (nesting_too_deep("copy")) return Value(*this);
    auto copy = std::make_shared<map_t>();
    for (const auto& [k, v] : *val)
        copy->emplace(k->deep_copy(), v->deep_copy());
    return MapValue(std::move(copy));
}

// ---------------------------------------------------------------------------------------
// Payload helpers and text values
// ---------------------------------------------------------------------------------------

Value string_value(const std::string& text) {
    return StringValue(std::make_shared<std::string>(text));
}

Value string_value(std::string* text) {
    std::unique_ptr<std::string> owned(text);
    if (!owned) owned = std::make_unique<std::string>();
    return StringValue(string_ptr_t(std::move(owned)));
}

StringValue* pstring_value(std::string* text) {
    std::unique_ptr<std::string> owned(text);
    if (!owned) owned = std::make_unique<std::string>();
    string_ptr_t shared(std::move(owned));
    return new StringValue(std::move(shared));
}

string_ptr_t shared_score_text(const string_ptr_t& text) {
    // A few receivers take turns in a score: a slot per text hash keeps each at hand. Per
    // thread, as two objects may load at once; a slot holds its text only weakly, so the
    // texts go with the last score that used them.
    constexpr std::size_t slots = 64;
    static thread_local std::weak_ptr<std::string> kept[slots];
    if (!text) return text;
    std::weak_ptr<std::string>& slot = kept[std::hash<std::string>{}(*text) % slots];
    if (string_ptr_t held = slot.lock(); held && *held == *text) return held;
    slot = text;
    return text;
}

StringValue* pstring_value(const std::string& text) {
    // The text's count block is made with its value, from the parts' pool.
    return new StringValue(
        std::allocate_shared<std::string>(node_pool::Allocator<std::string>(), text));
}

StringValue* pstring_value(const char* text) {
    return new StringValue(std::make_shared<std::string>(text ? text : ""));
}

// ---------------------------------------------------------------------------------------
// The thirteen kinds, instantiated once.
// ---------------------------------------------------------------------------------------

template class CorvalaValue<undef_value_t, UndefName>;
template class CorvalaValue<bool, BoolName>;
template class CorvalaValue<long, IntName>;
template class CorvalaValue<double, FloatName>;
template class CorvalaValue<string_ptr_t, StringName>;
template class CorvalaValue<uid_for_symbol, SymbName>;
template class CorvalaValue<const FunctionDefinition*, FctName>;
template class CorvalaValue<proc_t, ProcName>;
template class CorvalaValue<unsigned long, ExeName>;
template class CorvalaValue<map_ptr_t, MapName>;
template class CorvalaValue<tab_t, TabName>;
template class CorvalaValue<nim_t, NimName>;
template class CorvalaValue<paf_t, PafName>;
