// The value model of the score language.
//
// Entry: `Value`. May include: Base, Platform, Dsp and the model (Exp, Tree). Design:
// docs/design/values.md.
//
// DESIGN OF THE CELL
// A `Value` is three machine words holding exactly one value object in place. The value
// object is polymorphic (it derives from `Expression`, so it carries a class word, its
// vptr) and holds at most two words of payload (a std::shared_ptr is two words):
// 1 + 2 = 3 words, with no room left for a tag field. The 16-bit kind tag is therefore
// derived from the class word: a table of 64 slots, indexed by six bits of the class
// word that the start-up picks to tell the thirteen words apart (Kind.h), answers it in
// one load and one comparison, without any virtual call (`TaggedValue::auto_tag`); a
// word that misses the table is looked up by a scan. Tags are 1 to 13 in the fixed
// order of kinds: Undef, Symb, Bool, Int, Float, Fct, Proc, Exe, Map, Nim, Tab, Paf,
// String, so comparing two tags compares the kinds in that order.
// The plain kinds (Undef to Exe: scalars and raw pointers) are their words: a `Value`
// of one is copied and moved by copying the words and dropped without running anything;
// a move leaves the source as it was. A compound kind (String, Map, Tab, Nim, Paf) is
// copied by a virtual `_construct_value_at` (the payload shared, one reference-count
// increment) and dropped by its virtual destructor; moving one relocates the three
// words (memcpy) and constructs an `UndefValue` over the source without destroying what
// was there, since its payload now belongs to the target. This relies on every kind
// being trivially relocatable: class word plus scalars, raw pointers or one
// std::shared_ptr (checked by a static_assert on each payload type), which holds for the
// Itanium C++ ABI used by GCC and Clang.
// Assignments first take a copy (or the words) of the source and only then release the
// target, so assigning a value from inside the target's own payload is safe.
// The held object is read at the start of the buffer: the `TaggedValue` base is at
// offset 0 of every kind (single inheritance, no virtual base; checked at start-up).
//
// PRINTING OF FLOATS
// `show` writes the short display form (the stream's settings, ".0" after
// an integral value). Text that is read back (saved values, dumps) must use the exact
// form instead: `show_exact`, or the `exact_floats` manipulator on the stream, writes the
// shortest text that reads back to the same double and always reads as a Float.
#pragma once

#include "Exp/Environment/EnvironmentHandle.h"
#include "Exp/Expressions/Expression.h"
#include "Exp/Expressions/Operators.h"
#include "Exp/Values/Kind.h"
#include "Exp/Values/UniqueIdentifier.h"

#include <atomic>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class FunctionDefinition;
class PartiallyAppliedFunction;
class NewInterpolatedMap;
class ProcDefinition;
class ScoreEnvironment;
class _param_t; // the argument pack

static_assert(sizeof(long) == 8, "Int values are 64-bit signed longs");

// ---------------------------------------------------------------------------------------
// Payload types
// ---------------------------------------------------------------------------------------

struct undef_value_t {
    friend constexpr bool operator==(undef_value_t, undef_value_t) { return true; }
};

// A symbol: its name, and the environment whose symbol rules may rewrite it when it is
// evaluated (may be none, or gone).
struct uid_for_symbol {
    UniqueIdentifier uid;
    EnvironmentHandle env;
};

// A process, by name: the environment holding the process table (none, or gone, means
// no process) and the process name.
struct proc_t {
    EnvironmentHandle env;
    UniqueIdentifier uid;

    // The process definition `env` registers under `uid`; null when env is null or has none.
    ProcDefinition* definition() const;
};

using string_ptr_t = std::shared_ptr<std::string>;
struct ValueKeyLess;
using map_t = std::map<Value, Value, ValueKeyLess>;
using map_ptr_t = std::shared_ptr<map_t>;
using data_tab_t = std::vector<Value>;
using tab_t = std::shared_ptr<data_tab_t>;
using nim_t = std::shared_ptr<NewInterpolatedMap>;
using paf_t = std::shared_ptr<PartiallyAppliedFunction>;

// The kind names: NAME arguments of CorvalaValue (name and fixed tag of each kind).
struct UndefName {
    static constexpr const char* name = "Undef";
    static constexpr Kind::tag_t tag = 1;
};
struct SymbName {
    static constexpr const char* name = "Symb";
    static constexpr Kind::tag_t tag = 2;
};
struct BoolName {
    static constexpr const char* name = "Bool";
    static constexpr Kind::tag_t tag = 3;
};
struct IntName {
    static constexpr const char* name = "Int";
    static constexpr Kind::tag_t tag = 4;
};
struct FloatName {
    static constexpr const char* name = "Float";
    static constexpr Kind::tag_t tag = 5;
};
struct FctName {
    static constexpr const char* name = "Fct";
    static constexpr Kind::tag_t tag = 6;
};
struct ProcName {
    static constexpr const char* name = "Proc";
    static constexpr Kind::tag_t tag = 7;
};
struct ExeName {
    static constexpr const char* name = "Exe";
    static constexpr Kind::tag_t tag = 8;
};
struct MapName {
    static constexpr const char* name = "Map";
    static constexpr Kind::tag_t tag = 9;
};
struct NimName {
    static constexpr const char* name = "Nim";
    static constexpr Kind::tag_t tag = 10;
};
struct TabName {
    static constexpr const char* name = "Tab";
    static constexpr Kind::tag_t tag = 11;
};
struct PafName {
    static constexpr const char* name = "Paf";
    static constexpr Kind::tag_t tag = 12;
};
struct StringName {
    static constexpr const char* name = "String";
    static constexpr Kind::tag_t tag = 13;
};

// ---------------------------------------------------------------------------------------
// TaggedValue: the abstract base of every value kind; a value is a constant expression.
// ---------------------------------------------------------------------------------------

class TaggedValue : public Expression {
public:
    using Expression::show;

    // ---- Expression operations that values answer ----
    // show(ostream&) is defined by every kind.
    std::ostream& show(std::ostream& os, int) const override { return show(os); }
    TaggedValue* clone() const override = 0;
    CORVALA_EXPRESSION_KIND(Value)
    bool auto_delimited() const override { return true; }
    // One identity for every kind: "TaggedValue".
    // The three-way order of values between this value and `other`, which is a value.
    long compare_with(const Expression* other) const override;

    // ---- operations TaggedValue adds, in declaration order ----
    // Constructs a copy of this value object at `where` (compound payloads shared).
    virtual void _construct_value_at(void* where) const = 0;
    // Releases what the object owns: compound kinds drop their payload reference and are
    // left without payload; other kinds do nothing.
    virtual void _destroy_self_content() {}
    // Three-way comparison with a value of the same kind.
    virtual long _compare_value_of_same_kind(const TaggedValue* other) const = 0;
    virtual int rank() const = 0;
    virtual std::ostream& showJson(std::ostream& os) const = 0;
    virtual bool atomic() const = 0;
    virtual bool garbageable() const = 0;
    virtual bool valid_pointer() const = 0;
    virtual bool scalar() const = 0;
    virtual bool compound() const { return garbageable(); }
    virtual bool is_a_value() const { return true; }
    // Accessors: a value read as a kind it is not calls get_error and answers the
    // fallback of the table.
    virtual long get_int() const;                      // get_error("int"), 0
    virtual double get_double() const;                 // get_error("double"), NaN "666"
    virtual const FunctionDefinition* get_fct() const; // get_error("function"), null
    virtual bool get_bool() const = 0;
    // The text of a String or a Symb; other kinds get_error("string") and answer their
    // printed form. Always an owning copy: borrow a text with `text()` instead.
    virtual std::string get_ustring() const;
    virtual std::string get_string() const;        // the printed form
    virtual const void* get_raw_value() const = 0; // address of the payload
    virtual Value deep_copy() const;               // a plain copy
    // Operators: every kind defines its own (ValueOperators.cpp, and the collections
    // library for Tab and Map); the base only reports a broken dispatch.
    // Application (ValueApply.cpp): the applicable kinds override; the others report
    // that they cannot be applied and answer Undef.
    virtual Value execute(e_monop op) const;
    virtual Value execute(e_binop op, const TaggedValue& right) const;
    virtual Value apply(const TaggedValue& v) const;
    virtual Value apply(_param_t& args) const;
    virtual Value apply(_param_t& args, const std::bitset<64>& given) const;
    virtual int nb_args() const { return -2; }
    virtual int argpos(UniqueIdentifier) const { return -1; }

    // ---- non-virtual ----
    // The kind tag, read from the class word without a virtual call.
    Kind::tag_t auto_tag() const noexcept {
        const void* word;
        std::memcpy(&word, static_cast<const void*>(this), sizeof word);
        return Kind::tag_of_class_word(word);
    }
    const char* kindname() const { return Kind::look(auto_tag()); }
    const char* string_of_type() const { return kindname(); }
    bool is_int() const noexcept { return auto_tag() == IntName::tag; }
    bool is_double() const noexcept { return auto_tag() == FloatName::tag; }
    bool is_numeric() const noexcept {
        Kind::tag_t t = auto_tag();
        return t == IntName::tag || t == FloatName::tag;
    }
    // The held kind, or null (no virtual call).
    template <class K>
    const K* as() const noexcept {
        return auto_tag() == K::TAG ? static_cast<const K*>(this) : nullptr;
    }
    template <class K>
    K* as() noexcept {
        return auto_tag() == K::TAG ? static_cast<K*>(this) : nullptr;
    }
    template <class K>
    bool is() const noexcept {
        return auto_tag() == K::TAG;
    }

    // Three-way comparison with a value of another kind.
    long _compare_value_of_different_kind(const TaggedValue& other) const;

    // The report of a value read as a kind it is not ("int", "double", "function",
    // "string"); the caller then answers its fallback.
    void get_error(const char* what) const;

    // `show` with floats in the exact form (saved values, dumps).
    std::ostream& show_exact(std::ostream& os) const;

    // ---- diagnostics (ValueStatistics.cpp) ----
    // The sizes of the internal types in machine words, then the kind listing.
    static void info_size(std::ostream& os);
    // The creation and deletion counts of value objects, in total and per kind.
    static void statistic_value_creation_deletion(std::ostream& os);
    // Per kind tag (index 0 unused). Nothing counts in the running system: the hot paths
    // of values stay free of shared writes; code under investigation may count here,
    // from any thread.
    static std::atomic<long> nb_value_creation[Kind::nb_kinds + 1];
    static std::atomic<long> nb_value_deletion[Kind::nb_kinds + 1];
};

// ---------------------------------------------------------------------------------------
// The thirteen kinds
// ---------------------------------------------------------------------------------------

// The text of a String payload (the empty text, after an internal-error report, for a
// placeholder without string) and of a symbol.
const std::string& payload_text(const string_ptr_t& s);
const std::string& payload_text(const uid_for_symbol& s);

namespace corvala_detail {
template <class T>
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};
// Drop a tab's or a map's payload without recursing into what it holds, so that freeing a
// value nested a hundred thousand deep takes no more stack than freeing a flat one
// (ValueNesting.cpp).
void release_nested(tab_t& payload) noexcept;
void release_nested(map_ptr_t& payload) noexcept;
} // namespace corvala_detail

// A copy inlined into `Value`'s switch on the kind is checked by GCC in every branch,
// those the tag rules out included, and reported as out of bounds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
template <class VAL, class NAME>
class CorvalaValue final : public TaggedValue {
public:
    using value_type = VAL;
    static constexpr Kind::tag_t TAG = NAME::tag;
    // The payload is shared and counted (String, Map, Tab, Nim, Paf).
    static constexpr bool shared_payload = corvala_detail::is_shared_ptr<VAL>::value;
    static_assert(std::is_trivially_copyable_v<VAL> || shared_payload,
                  "a value kind must be trivially relocatable: scalars, raw pointers or "
                  "one std::shared_ptr");

    // Its entry in the kind registry, and a default-constructed object of the kind. Both
    // are constant-initialised: they exist before any code runs.
    static Kind KIND;
    static CorvalaValue default_value;

    VAL val{};

    constexpr CorvalaValue() noexcept = default;
    explicit CorvalaValue(const VAL& v) : val(v) {}
    explicit CorvalaValue(VAL&& v) noexcept : val(std::move(v)) {}
    CorvalaValue(const CorvalaValue&) = default;
    // Moving a compound value leaves the source without payload.
    CorvalaValue(CorvalaValue&&) noexcept = default;
    CorvalaValue& operator=(const CorvalaValue&) = default;
    CorvalaValue& operator=(CorvalaValue&&) noexcept = default;
    ~CorvalaValue() override {
        if constexpr (std::is_same_v<VAL, tab_t> || std::is_same_v<VAL, map_ptr_t>)
            corvala_detail::release_nested(val);
    }

    static const char* name() noexcept { return NAME::name; }
    // Three-way comparison of this payload with another payload of the kind.
    long _compare(const VAL& other) const;

    using TaggedValue::show;
    std::ostream& show(std::ostream& os) const override;
    CorvalaValue* clone() const override;
    Value eval() const override;
    std::pair<variability_t, Value> eval_in_score() const override;
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;

    void _construct_value_at(void* where) const override;
    void _destroy_self_content() override;
    long _compare_value_of_same_kind(const TaggedValue* other) const override;
    int rank() const override;
    std::ostream& showJson(std::ostream& os) const override;
    bool atomic() const override { return !shared_payload; }
    bool garbageable() const override { return shared_payload; }
    bool valid_pointer() const override;
    bool scalar() const override { return TAG != TabName::tag; }
    bool compound() const override { return TAG == TabName::tag; }
    long get_int() const override;
    double get_double() const override;
    const FunctionDefinition* get_fct() const override;
    bool get_bool() const override;
    std::string get_ustring() const override;
    // The text itself, borrowed from the payload or the identifier table, for as long as
    // the value lives (a String without payload reports and answers the empty text).
    // A member template, so that the explicit instantiations of the other kinds leave it
    // out: only String and Symb payloads have a `payload_text`.
    template <class V = VAL>
    const std::string& text() const {
        return payload_text(static_cast<const V&>(val));
    }
    std::string get_string() const override;
    const void* get_raw_value() const override { return &val; }
    Value deep_copy() const override;
    Value execute(e_monop op) const override;
    Value execute(e_binop op, const TaggedValue& right) const override;
    Value apply(const TaggedValue& v) const override;
    Value apply(_param_t& args) const override;
    Value apply(_param_t& args, const std::bitset<64>& given) const override;
    int nb_args() const override;
    int argpos(UniqueIdentifier label) const override;
};
#pragma GCC diagnostic pop

using UndefValue = CorvalaValue<undef_value_t, UndefName>;
using BoolValue = CorvalaValue<bool, BoolName>;
using IntValue = CorvalaValue<long, IntName>;
using FloatValue = CorvalaValue<double, FloatName>;
using StringValue = CorvalaValue<string_ptr_t, StringName>;
using SymbValue = CorvalaValue<uid_for_symbol, SymbName>;
using FctValue = CorvalaValue<const FunctionDefinition*, FctName>;
using ProcValue = CorvalaValue<proc_t, ProcName>;
using ExeValue = CorvalaValue<unsigned long, ExeName>;
using MapValue = CorvalaValue<map_ptr_t, MapName>;
using TabValue = CorvalaValue<tab_t, TabName>;
using NimValue = CorvalaValue<nim_t, NimName>;
using PafValue = CorvalaValue<paf_t, PafName>;

template <class VAL, class NAME>
constinit Kind CorvalaValue<VAL, NAME>::KIND{NAME::name, NAME::tag};
template <class VAL, class NAME>
constinit CorvalaValue<VAL, NAME> CorvalaValue<VAL, NAME>::default_value{};

// What each kind defines for itself (explicit specialisations, in Values.cpp,
// ValueOrder.cpp, ValuePrinting.cpp, ValueOperators.cpp, and Function_tab.cpp and
// Function_map.cpp for the element-wise operators). Every kind defines _compare, show,
// showJson, compil, get_bool and the two execute; the other members below default to the
// TaggedValue behaviour.
#define CORVALA_KIND_OWN_MEMBERS(K)                                                                \
    template <>                                                                                    \
    long K::_compare(const K::value_type&) const;                                                  \
    template <>                                                                                    \
    std::ostream& K::show(std::ostream&) const;                                                    \
    template <>                                                                                    \
    std::ostream& K::showJson(std::ostream&) const;                                                \
    template <>                                                                                    \
    bool K::compil(std::ostream&, TypEnv&, Tabulation, int) const;                                 \
    template <>                                                                                    \
    bool K::get_bool() const;                                                                      \
    template <>                                                                                    \
    Value K::execute(e_monop) const;                                                               \
    template <>                                                                                    \
    Value K::execute(e_binop, const TaggedValue&) const;
CORVALA_KIND_OWN_MEMBERS(UndefValue)
CORVALA_KIND_OWN_MEMBERS(BoolValue)
CORVALA_KIND_OWN_MEMBERS(IntValue)
CORVALA_KIND_OWN_MEMBERS(FloatValue)
CORVALA_KIND_OWN_MEMBERS(StringValue)
CORVALA_KIND_OWN_MEMBERS(SymbValue)
CORVALA_KIND_OWN_MEMBERS(FctValue)
CORVALA_KIND_OWN_MEMBERS(ProcValue)
CORVALA_KIND_OWN_MEMBERS(ExeValue)
CORVALA_KIND_OWN_MEMBERS(MapValue)
CORVALA_KIND_OWN_MEMBERS(TabValue)
CORVALA_KIND_OWN_MEMBERS(NimValue)
CORVALA_KIND_OWN_MEMBERS(PafValue)
#undef CORVALA_KIND_OWN_MEMBERS

template <>
long IntValue::get_int() const;
template <>
double IntValue::get_double() const;
template <>
long FloatValue::get_int() const;
template <>
double FloatValue::get_double() const;
template <>
const FunctionDefinition* FctValue::get_fct() const;
template <>
const FunctionDefinition* PafValue::get_fct() const;
template <>
std::string StringValue::get_ustring() const;
template <>
std::string StringValue::get_string() const;
template <>
std::string SymbValue::get_ustring() const;
template <>
std::string SymbValue::get_string() const;
template <>
Value SymbValue::eval() const;
template <>
std::pair<variability_t, Value> SymbValue::eval_in_score() const;
template <>
Value StringValue::deep_copy() const;
template <>
Value TabValue::deep_copy() const;
template <>
Value MapValue::deep_copy() const;
template <>
Value NimValue::deep_copy() const;

// The applicable kinds (ValueApply.cpp).
#define CORVALA_APPLICABLE_KIND(K)                                                                 \
    template <>                                                                                    \
    Value K::apply(const TaggedValue&) const;                                                      \
    template <>                                                                                    \
    Value K::apply(_param_t&) const;                                                               \
    template <>                                                                                    \
    Value K::apply(_param_t&, const std::bitset<64>&) const;                                       \
    template <>                                                                                    \
    int K::nb_args() const;                                                                        \
    template <>                                                                                    \
    int K::argpos(UniqueIdentifier) const;
CORVALA_APPLICABLE_KIND(FctValue)
CORVALA_APPLICABLE_KIND(PafValue)
CORVALA_APPLICABLE_KIND(ProcValue)
CORVALA_APPLICABLE_KIND(TabValue)
CORVALA_APPLICABLE_KIND(MapValue)
CORVALA_APPLICABLE_KIND(NimValue)
#undef CORVALA_APPLICABLE_KIND

// The generic members are instantiated once, in Values.cpp.
extern template class CorvalaValue<undef_value_t, UndefName>;
extern template class CorvalaValue<bool, BoolName>;
extern template class CorvalaValue<long, IntName>;
extern template class CorvalaValue<double, FloatName>;
extern template class CorvalaValue<string_ptr_t, StringName>;
extern template class CorvalaValue<uid_for_symbol, SymbName>;
extern template class CorvalaValue<const FunctionDefinition*, FctName>;
extern template class CorvalaValue<proc_t, ProcName>;
extern template class CorvalaValue<unsigned long, ExeName>;
extern template class CorvalaValue<map_ptr_t, MapName>;
extern template class CorvalaValue<tab_t, TabName>;
extern template class CorvalaValue<nim_t, NimName>;
extern template class CorvalaValue<paf_t, PafName>;

// ---------------------------------------------------------------------------------------
// Value: the cell
// ---------------------------------------------------------------------------------------

class Value {
public:
    static constexpr std::size_t nb_words = 3;

    // The kinds Undef to Exe hold scalars or raw pointers: their objects are their words,
    // so they are copied, moved and dropped without any virtual call.
    static constexpr bool plain_tag(Kind::tag_t t) noexcept {
        return static_cast<std::uint16_t>(t - 1) < ExeName::tag;
    }

    // Undef.
    Value() noexcept { ::new (static_cast<void*>(raw_buffer)) UndefValue(); }
    // A copy of v (compound payloads shared).
    Value(const TaggedValue& v) {
        if (!construct_plain_at(raw_buffer, v)) v._construct_value_at(raw_buffer);
    }
    Value(const Value& other) {
        if (plain_tag(other.auto_tag()))
            std::memcpy(raw_buffer, other.raw_buffer, sizeof raw_buffer);
        else
            other.forget()._construct_value_at(raw_buffer);
    }
    // Copies the three words. A compound source is left holding Undef (no count changes);
    // a plain one keeps its value.
    Value(Value&& other) noexcept {
        std::memcpy(raw_buffer, other.raw_buffer, sizeof raw_buffer);
        if (!plain_tag(other.auto_tag())) ::new (static_cast<void*>(other.raw_buffer)) UndefValue();
    }
    // That kind, built from the payload moved out of v (a compound v is left without it).
    template <class VAL, class NAME>
    Value(CorvalaValue<VAL, NAME>&& v) noexcept {
        ::new (static_cast<void*>(raw_buffer)) CorvalaValue<VAL, NAME>(std::move(v));
    }

    Value& operator=(const Value& other) {
        if (this != &other) {
            Value copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Value& operator=(const TaggedValue& v) {
        if (&forget() != &v) {
            Value copy(v);
            *this = std::move(copy);
        }
        return *this;
    }
    // A temporary of a known kind goes in directly: no dispatch on its tag.
    template <class VAL, class NAME>
    Value& operator=(CorvalaValue<VAL, NAME>&& v) noexcept {
        Value fresh(std::move(v));
        return *this = std::move(fresh);
    }
    Value& operator=(Value&& other) noexcept {
        if (this != &other) {
            // The source may live inside the target's payload: take it before the release.
            alignas(void*) unsigned char words[sizeof raw_buffer];
            std::memcpy(words, other.raw_buffer, sizeof words);
            if (!plain_tag(other.auto_tag()))
                ::new (static_cast<void*>(other.raw_buffer)) UndefValue();
            release();
            std::memcpy(raw_buffer, words, sizeof words);
        }
        return *this;
    }

    ~Value() { release(); }

    void swap(Value& other) noexcept {
        alignas(void*) unsigned char words[sizeof raw_buffer];
        std::memcpy(words, other.raw_buffer, sizeof words);
        std::memcpy(other.raw_buffer, raw_buffer, sizeof words);
        std::memcpy(raw_buffer, words, sizeof words);
    }
    friend void swap(Value& a, Value& b) noexcept { a.swap(b); }

    // The held value object.
    TaggedValue& forget() noexcept {
        return *std::launder(reinterpret_cast<TaggedValue*>(raw_buffer));
    }
    const TaggedValue& forget() const noexcept {
        return *std::launder(reinterpret_cast<const TaggedValue*>(raw_buffer));
    }
    operator TaggedValue&() noexcept { return forget(); }
    operator const TaggedValue&() const noexcept { return forget(); }
    TaggedValue* operator->() noexcept { return &forget(); }
    const TaggedValue* operator->() const noexcept { return &forget(); }

    Kind::tag_t auto_tag() const noexcept { return forget().auto_tag(); }
    bool is_numeric() const noexcept { return forget().is_numeric(); }

    // The process-wide Undef, copied as the answer of failed operations.
    static Value undef;

    // A value of the kind named by the tag, built from raw storage holding its payload
    // (Undef, Int, Float, Bool, String); other kinds: an error report and Undef.
    static Value make(const void* raw, Kind::tag_t tag);

private:
    void release() noexcept {
        if (!plain_tag(auto_tag())) forget().~TaggedValue();
    }
    // A plain v is copied by its own kind's constructor: a node of the tree may be
    // smaller than a cell, so its words cannot be read as three.
    static bool construct_plain_at(void* where, const TaggedValue& v) noexcept {
        switch (v.auto_tag()) {
        case UndefName::tag:
            ::new (where) UndefValue();
            return true;
        case SymbName::tag:
            ::new (where) SymbValue(static_cast<const SymbValue&>(v));
            return true;
        case BoolName::tag:
            ::new (where) BoolValue(static_cast<const BoolValue&>(v));
            return true;
        case IntName::tag:
            ::new (where) IntValue(static_cast<const IntValue&>(v));
            return true;
        case FloatName::tag:
            ::new (where) FloatValue(static_cast<const FloatValue&>(v));
            return true;
        case FctName::tag:
            ::new (where) FctValue(static_cast<const FctValue&>(v));
            return true;
        case ProcName::tag:
            ::new (where) ProcValue(static_cast<const ProcValue&>(v));
            return true;
        case ExeName::tag:
            ::new (where) ExeValue(static_cast<const ExeValue&>(v));
            return true;
        default:
            return false;
        }
    }

    struct raw_init_t {};
    // Zero words; only for Value::undef, which the start-up builds in place.
    constexpr explicit Value(raw_init_t) noexcept : raw_buffer{} {}
    friend void corvala_value_model_start_up();

    alignas(void*) unsigned char raw_buffer[nb_words * sizeof(void*)];
};

static_assert(sizeof(Value) == 3 * sizeof(void*), "a Value is three machine words");
static_assert(std::is_nothrow_move_constructible_v<Value>);
#define CORVALA_FITS(K)                                                                            \
    static_assert(sizeof(K) <= sizeof(Value) && alignof(K) <= alignof(Value),                      \
                  #K " must fit in a Value")
CORVALA_FITS(UndefValue);
CORVALA_FITS(BoolValue);
CORVALA_FITS(IntValue);
CORVALA_FITS(FloatValue);
CORVALA_FITS(StringValue);
CORVALA_FITS(SymbValue);
CORVALA_FITS(FctValue);
CORVALA_FITS(ProcValue);
CORVALA_FITS(ExeValue);
CORVALA_FITS(MapValue);
CORVALA_FITS(TabValue);
CORVALA_FITS(NimValue);
CORVALA_FITS(PafValue);
#undef CORVALA_FITS

// ---------------------------------------------------------------------------------------
// Order and equality
// ---------------------------------------------------------------------------------------

// The three-way comparison of two values: 0 when they are the same object; else, same
// kind: `_compare_value_of_same_kind`; else `_compare_value_of_different_kind`. Only the
// sign means something. Never reports, never fails.
long value_compare(const TaggedValue& a, const TaggedValue& b);

inline bool operator<(const Value& a, const Value& b) {
    return value_compare(a.forget(), b.forget()) < 0;
}

// The order of container keys (maps, sets, sorting). `value_compare` is not a strict weak
// order (a NaN equals every number, symbols compare by number among themselves but by
// text against strings), and an ordered container or a sort fed with it loses keys or
// runs out of bounds. This one is total, and agrees with `value_compare` wherever that
// one is consistent:
// - Int and Float compare exactly (no rounding through double); 1 and 1.0 are one key;
//   -0.0 and 0.0 are one key; every NaN, whatever its sign or payload, is one key after
//   every number.
// - Strings and symbols compare by text, symbols among themselves too; a String and a
//   Symb of the same text are one key. Texts come after every other kind.
// - The other kinds keep the fixed order of kinds and their own order within the kind;
//   tabs, maps and interpolated maps compare their parts with this order.
long value_key_compare(const Value& a, const Value& b);

struct ValueKeyLess {
    bool operator()(const Value& a, const Value& b) const { return value_key_compare(a, b) < 0; }
};
// Equality is a zero comparison (the Int 1 equals the Float 1.0; a NaN equals every number).
inline bool operator==(const Value& a, const Value& b) {
    return value_compare(a.forget(), b.forget()) == 0;
}
// Mixed forms: a cell compared with a value object. They are templates that only take a
// `Value` itself, so that two value objects still use the Expression operators (whose
// orientation is the expression order's, see Expression.h) without ambiguity.
template <class V>
requires std::same_as<V, Value>
inline bool operator<(const V& a, const TaggedValue& b) {
    return value_compare(a.forget(), b) < 0;
}
template <class V>
requires std::same_as<V, Value>
inline bool operator<(const TaggedValue& a, const V& b) {
    return value_compare(a, b.forget()) < 0;
}
template <class V>
requires std::same_as<V, Value>
inline bool operator==(const V& a, const TaggedValue& b) {
    return value_compare(a.forget(), b) == 0;
}
template <class V>
requires std::same_as<V, Value>
inline bool operator==(const TaggedValue& a, const V& b) {
    return value_compare(a, b.forget()) == 0;
}

// ---------------------------------------------------------------------------------------
// Construction of text values
// ---------------------------------------------------------------------------------------

Value string_value(const std::string& text);
// Takes ownership of the heap string (freed even when building the value fails).
Value string_value(std::string* text);
// Heap-allocated String value nodes, for the parser and tree builders.
StringValue* pstring_value(std::string* text);
StringValue* pstring_value(const std::string& text);
StringValue* pstring_value(const char* text);
// A payload equal to `text`: the one asked for last with that text on this thread, while
// it still has another holder. For texts that nothing writes to (a message's receiver),
// which repeat on line after line of a score.
string_ptr_t shared_score_text(const string_ptr_t& text);

// ---------------------------------------------------------------------------------------
// Written forms helpers
// ---------------------------------------------------------------------------------------

// Manipulators: from `exact_floats` on, Float values (at any depth) are written on the
// stream in the exact form; `display_floats` goes back to the display form.
std::ostream& exact_floats(std::ostream& os);
std::ostream& display_floats(std::ostream& os);
bool writes_exact_floats(std::ostream& os);

// The shortest text that reads back to the same double and always reads as a Float in
// the score language: "3.0", "0.1", "1.0e+20", "-0.0", "2.5e-08". An infinity is written
// "1.0e999" / "-1.0e999" (the decimal conversion reads it back as an infinity) and a NaN
// "@nan()".
void write_float_exact(std::ostream& os, double x);
std::string float_exact_text(double x);

// The display form of a Float: with the stream's settings, ".0" after a
// value equal to its rounding.
void write_float_display(std::ostream& os, double x);

// A JSON string: a double quote, the bytes with the JSON escapes \" \\ \n \t and \u00XX
// for the other control bytes, a double quote. Other bytes are written unchanged.
void write_json_string(std::ostream& os, const std::string& text);
