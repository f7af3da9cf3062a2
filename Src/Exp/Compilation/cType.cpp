/*
 * Builds type descriptions from signature values and uses them to carry values into native code
 * and back. cType::build sorts a signature by its shape and recurses into its parts; a fault is
 * reported through CORVALA_ERROR and answered with the shared error type, not with null. For an
 * argument, a2c fills a valstorage with a pointer to native data and, for a tab, with the releaser
 * of the vector it made. For a result, c2a copies the native data into a new value, after which
 * release_result may free the native vectors. Both sides must agree on the element types, as the
 * storage between them is untyped.
 */
#include "Exp/Compilation/cType.h"

#include "Base/Error.h"
#include "Base/TextUtils.h"
#include "Exp/Values/Values.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>

namespace {

// The shared types are made once and never released: generated code of any instance may
// name them at any time.
ctype_t keep(const cType* t) {
    // The vector itself is allocated and never deleted, so no destructor drops these references at
    // program exit, when generated code or other static objects may still use the types.
    static auto* kept = new std::vector<ctype_t>;
    kept->emplace_back(t);
    return kept->back();
}

// The slot holds an untyped pointer, so T must be the very element type the vector was made with.
// Deleting null does nothing and the slot is cleared, so a second call on the same slot is
// harmless.
template <class T>
struct vector_deleter final : cType::_deleter {
    void operator()(void** p) const override {
        delete *reinterpret_cast<std::vector<T>**>(p);
        *p = nullptr;
    }
};
const vector_deleter<long> long_vector_deleter;
const vector_deleter<double> double_vector_deleter;

// A tab of tabs: each inner vector is released by the releaser its conversion gave.
struct deleter_nested_tab final : cType::_deleter {
    explicit deleter_nested_tab(const cType::_deleter* in) : inner(in) {}
    // Inner vectors go first, since their addresses are held only in the outer one. The inner
    // releaser gets the address of each element because it too expects a slot holding a vector
    // pointer; this is what lets releasers nest to any depth.
    void operator()(void** p) const override {
        auto* outer = *reinterpret_cast<std::vector<void*>**>(p);
        if (!outer) return;
        // The inner releaser is null when the outer vector came from a tab without elements: there
        // is then nothing below it to free.
        if (inner)
            for (void*& element : *outer)
                (*inner)(&element);
        delete outer;
        *p = nullptr;
    }
    const cType::_deleter* inner;

    // One nested releaser per inner releaser, made on first need and kept.
    static const deleter_nested_tab* for_inner(const cType::_deleter* inner) {
        static std::mutex mutex;
        static auto* dico = new std::map<const cType::_deleter*, const deleter_nested_tab*>;
        // The mutex is not recursive: the inner releaser must be found before this call, as
        // tab_releaser does by computing it as the argument.
        const std::lock_guard<std::mutex> lock(mutex);
        auto& slot = (*dico)[inner];
        if (!slot) slot = new deleter_nested_tab(inner);
        return slot;
    }
};

const std::string& cname_of_error() {
    static const std::string* n = new std::string("type_error");
    return *n;
}

// A string gives its bare characters, any other value its printed form. ObjType::build uses this
// to turn map keys into member names.
std::string signature_text(const TaggedValue& v) {
    if (const auto* s = v.as<StringValue>()) return s->get_string();
    std::ostringstream os;
    v.show(os);
    return os.str();
}

} // namespace

// ---- the error type and common answers ----

std::ostream& cType::show(std::ostream& os) const {
    return os << "Error cType";
}
// The answers of the base class are those of the error type; real types override them. Callers can
// thus go on asking an erroneous type for its parts without a null test.
ctype_t cType::arity(int i) const {
    // The error type is the only type whose address answers itself here.
    (void)i;
    return error();
}
ctype_t cType::leaf() const {
    return error();
}
const std::string& cType::cname() const {
    return cname_of_error();
}
Kind::tag_t cType::kind() const {
    return UndefValue::TAG;
}
Value cType::c2a(void*) const {
    return Value();
}

std::ostream& operator<<(std::ostream& os, const cType& t) {
    return t.show(os);
}

// The static local is made on first call, so these types can be used while other static objects
// are being initialised, whatever the order of the source files.
ctype_t cType::error() {
    static const ctype_t t = keep(new cType);
    return t;
}
ctype_t cType::undef() {
    static const ctype_t t = keep(new ScalarType(UndefValue::TAG, "Undef", "void"));
    return t;
}
ctype_t cType::boolean() {
    static const ctype_t t = keep(new ScalarType(BoolValue::TAG, "Bool", "bool"));
    return t;
}
ctype_t cType::integer() {
    static const ctype_t t = keep(new ScalarType(IntValue::TAG, "Int", "long"));
    return t;
}
ctype_t cType::real() {
    static const ctype_t t = keep(new ScalarType(FloatValue::TAG, "Float", "double"));
    return t;
}
ctype_t cType::string() {
    static const ctype_t t = keep(new ScalarType(StringValue::TAG, "String", "string"));
    return t;
}
ctype_t cType::exe() {
    static const ctype_t t = keep(new ScalarType(ExeValue::TAG, "Exe", "exe_id_t"));
    return t;
}

// ---- building from signatures ----

ctype_t ScalarType::build(const std::string& name) {
    // The table holds the functions rather than the types, so a type is made only when first asked
    // for. The comparison also decides equality: std::map takes two names as the same key when
    // neither is less than the other, so names differing only in case share an entry.
    static const std::map<std::string, ctype_t (*)(),
                          bool (*)(const std::string&, const std::string&)>
        names(
            {
                {"float", &cType::real},
                {"double", &cType::real},
                {"numeric", &cType::real},
                {"bool", &cType::boolean},
                {"boolean", &cType::boolean},
                {"void", &cType::undef},
                {"undef", &cType::undef},
                {"int", &cType::integer},
                {"long", &cType::integer},
                {"integer", &cType::integer},
                {"exe", &cType::exe},
                {"exec", &cType::exe},
                {"proc", &cType::exe},
                {"obj", &cType::exe},
                {"string", &cType::string},
            },
            &string_insensitive_less);
    auto it = names.find(name);
    if (it != names.end()) return it->second();
    CORVALA_ERROR("bad scalar signature : '%s' does not refer to a scalar CorvalaValue)",
                  name.c_str());
    return error();
}

ctype_t cType::build(const std::string& name) {
    return ScalarType::build(name);
}

// The shape decides the type: ["int"] is a tab of Int, [["int", "float"], "bool"] a function of
// two parameters answering Bool, a map an object, and a string or symbol a scalar name. Two
// elements always mean a function, so the first must itself be a tab; [[], "void"] is a function
// without parameters.
ctype_t cType::build(const TaggedValue& v) {
    if (const auto* tab = v.as<TabValue>()) {
        const std::size_t n = tab->val ? tab->val->size() : 0;
        if (n == 2) {
            const Value& first = (*tab->val)[0];
            const auto* params = first->as<TabValue>();
            if (!params) {
                CORVALA_ERROR("bad fonction signature : expect [[arg_type, ...], ret_type] but "
                              "first element is a %s)",
                              first->kindname());
                return error();
            }
            // Position 1 of the signature is the result, which FctType stores as entry 0; the
            // parameters are then appended from entry 1 on, in their written order.
            auto* f = new FctType(build((*tab->val)[1].forget()), {});
            if (params->val)
                for (const Value& p : *params->val)
                    f->add_arg(build(p.forget()));
            return ctype_t(static_cast<const cType*>(f));
        }
        if (n == 1) return make_ctype<TabType>(build((*tab->val)[0].forget()));
        CORVALA_ERROR("bad tab signature : tab signature have only one or two elements, got %lu)",
                      static_cast<unsigned long>(n));
        return error();
    }
    if (v.is<StringValue>() || v.is<SymbValue>()) return ScalarType::build(v.get_string());
    if (v.is<MapValue>()) return ObjType::build(v);
    CORVALA_ERROR("Bad type signature '%s'", signature_text(v).c_str());
    return error();
}

ctype_t ObjType::build(const TaggedValue& v) {
    const auto* map = v.as<MapValue>();
    members_t members;
    // Faults are counted instead of ending the loop, so that one pass reports every refused
    // member. A single one is enough for the whole object to become the error type.
    int errors = 0;
    if (map && map->val)
        for (const auto& [key, value] : *map->val) {
            ctype_t t = cType::build(value.forget());
            const std::string name = signature_text(key.forget());
            if (t->is_error()) {
                CORVALA_ERROR("bad signature in obj type for '%s'", name.c_str());
                ++errors;
                continue;
            }
            // A function in an object becomes a method carrying its key as name. Its signature
            // leaves out the receiving object, which MethodType::arity adds as first parameter.
            if (const FctType* f = t->as_fct(); f && !t->is_method())
                t = make_ctype<MethodType>(*f, name);
            // Should two different keys have the same text, emplace keeps the first member and
            // ignores the later one.
            members.emplace(name, t);
        }
    if (errors) return error();
    return make_ctype<ObjType>(std::move(members));
}

// ---- scalars ----

ctype_t ScalarType::leaf() const {
    return ctype_t::retain(this);
}
// A type that is no function answers itself as its own result at index 0 and the error type
// elsewhere.
ctype_t ScalarType::arity(int i) const {
    return i == 0 ? ctype_t::retain(this) : error();
}

// Stricter than a2c: an integer fails this test for Float, though a2c would convert it.
bool ScalarType::check(const TaggedValue& v) const {
    return v.auto_tag() == tag_;
}

// On success s.ptr is the address of the native datum. Without conversion it is the value's own
// payload, so v must outlive its use; after a conversion between Int and Float it is the word
// inside s, so s must stay alive and in place. No cleanup is set in either case, as nothing is
// allocated.
bool ScalarType::a2c(const Value& v, valstorage& s) const {
    s = valstorage();
    auto* payload = const_cast<void*>(v->get_raw_value());
    if (tag_ == IntValue::TAG) {
        if (v->is<IntValue>()) {
            s.ptr = payload;
            return true;
        }
        if (v->is<FloatValue>()) {
            // The cast truncates towards zero: 2.7 is passed as 2 and -2.7 as -2.
            const long x = static_cast<long>(v->get_double());
            std::memcpy(&s.word, &x, sizeof x);
            s.ptr = &s.word;
            return true;
        }
        CORVALA_ERROR("bad argument type in external function call: expect Integer got %s",
                      v->kindname());
        return false;
    }
    if (tag_ == FloatValue::TAG) {
        if (v->is<FloatValue>()) {
            s.ptr = payload;
            return true;
        }
        if (v->is<IntValue>()) {
            const double x = static_cast<double>(v->get_int());
            std::memcpy(&s.word, &x, sizeof x);
            s.ptr = &s.word;
            return true;
        }
        CORVALA_ERROR("bad argument type in external function call: expect Float got %s",
                      v->kindname());
        return false;
    }
    if (v.auto_tag() == tag_) {
        s.ptr = payload;
        return true;
    }
    CORVALA_ERROR("bad argument type in external function call: expect %s got %s",
                  kind_name_.c_str(), v->kindname());
    return false;
}

// The tag chooses the C type read behind p, so the native side must have written exactly that
// type: an Int result is read as a full long. A null address or a void result gives an undefined
// value.
Value ScalarType::c2a(void* p) const {
    if (!p || tag_ == UndefValue::TAG) return Value();
    if (tag_ == BoolValue::TAG) return BoolValue(*static_cast<const bool*>(p));
    if (tag_ == IntValue::TAG) return IntValue(*static_cast<const long*>(p));
    if (tag_ == FloatValue::TAG) return FloatValue(*static_cast<const double*>(p));
    if (tag_ == StringValue::TAG) return StringValue(*static_cast<const string_ptr_t*>(p));
    if (tag_ == ExeValue::TAG) return ExeValue(*static_cast<const unsigned long*>(p));
    return Value();
}

// ---- tabs ----

TabType::TabType(ctype_t content)
    : content_(content ? std::move(content) : error()),
      c_name_("vector< " + content_->cname() + " >*") {}

// Each level wraps one tab around the next: Int with dim 3 gives [[[Int]]]. A dim of 1 or less
// gives a plain tab of the leaf.
TabType::TabType(ctype_t leaf, int dim)
    : TabType(dim <= 1 ? std::move(leaf) : make_ctype<TabType>(std::move(leaf), dim - 1)) {}

ctype_t TabType::arity(int i) const {
    return i == 0 ? ctype_t::retain(this) : error();
}
Kind::tag_t TabType::kind() const {
    return TabValue::TAG;
}

bool TabType::operator==(const cType& other) const {
    return other.is_tab() && content_ && other.content() && *content_ == *other.content();
}

std::ostream& TabType::show(std::ostream& os) const {
    os << "[";
    content_->show(os);
    return os << "]";
}

// The test goes down through content_, so tabs of tabs are checked to their leaves. A tab with no
// element, or with no storage, matches whatever the content type is.
bool TabType::check(const TaggedValue& v) const {
    const auto* tab = v.as<TabValue>();
    if (!tab) return false;
    if (tab->val)
        for (const Value& e : *tab->val)
            if (!content_->check(e.forget())) return false;
    return true;
}

namespace {

// The elements converted one by one into a new vector of T; on the first refusal what
// was built is released.
template <class T>
bool tabconvert(const data_tab_t& elements, cType::valstorage& s, const cType& content,
                const cType::_deleter* cleanup) {
    auto* out = new std::vector<T>();
    out->reserve(elements.size());
    for (const Value& e : elements) {
        cType::valstorage one;
        if (!content.a2c(e, one)) {
            delete out;
            return false;
        }
        // The element is copied at once, because one.ptr may point into `one`, which ends with
        // this turn of the loop.
        out->push_back(*static_cast<const T*>(one.ptr));
    }
    // The word holds the vector's address and ptr the address of the word, so the receiver reads a
    // vector pointer through ptr, the same double step the releasers and converttab take.
    std::memcpy(&s.word, &out, sizeof out);
    s.ptr = &s.word;
    s.cleanup = cleanup;
    return true;
}

bool nested_tabconvert(const data_tab_t& elements, cType::valstorage& s, const cType& content) {
    auto* out = new std::vector<void*>();
    out->reserve(elements.size());
    const cType::_deleter* inner = nullptr;
    for (const Value& e : elements) {
        cType::valstorage one;
        if (!content.a2c(e, one)) {
            // The refused element has already freed what it built. If it was the first one, inner
            // is still null and only the outer vector is deleted.
            deleter_nested_tab{inner}(reinterpret_cast<void**>(&out));
            return false;
        }
        inner = one.cleanup;
        // The outer vector takes over the inner one here. This relies on `one` not running its
        // cleanup when it goes out of scope; otherwise the stored pointer would dangle.
        out->push_back(*static_cast<void**>(one.ptr));
    }
    std::memcpy(&s.word, &out, sizeof out);
    s.ptr = &s.word;
    s.cleanup = deleter_nested_tab::for_inner(inner);
    return true;
}

// Elements are copied and the native vector is left as it was, so freeing it remains a separate
// step. A null vector pointer reads as an empty tab.
template <class T, class V>
Value converttab(void* p) {
    const auto* v = *static_cast<std::vector<T>* const*>(p);
    auto out = std::make_shared<data_tab_t>();
    if (v) {
        out->reserve(v->size());
        for (T x : *v)
            out->push_back(V(x));
    }
    return TabValue(std::move(out));
}

} // namespace

bool TabType::a2c(const Value& v, valstorage& s) const {
    s = valstorage();
    const auto* tab = v->as<TabValue>();
    if (!tab) {
        CORVALA_ERROR("bad argument type in external function call: expect Tab got %s",
                      v->kindname());
        return false;
    }
    // A tab without storage is converted like an empty one: native code gets an empty vector, not
    // a null pointer.
    static const data_tab_t none;
    const data_tab_t& elements = tab->val ? *tab->val : none;
    bool ok;
    if (*content_ == *integer())
        ok = tabconvert<long>(elements, s, *content_, &long_vector_deleter);
    else if (*content_ == *real())
        ok = tabconvert<double>(elements, s, *content_, &double_vector_deleter);
    else if (content_->is_tab())
        ok = nested_tabconvert(elements, s, *content_);
    else {
        CORVALA_ERROR("TabType::a2c partially implemented");
        ok = false;
    }
    // After a refusal the storage is blank again, so no pointer or cleanup from the attempt can be
    // used.
    if (!ok) s = valstorage();
    return ok;
}

Value TabType::c2a(void* p) const {
    if (!p) return Value();
    if (*content_ == *integer()) return converttab<long, IntValue>(p);
    if (*content_ == *real()) return converttab<double, FloatValue>(p);
    CORVALA_ERROR("TabType::c2a partially implemented");
    return Value();
}

namespace {

// What frees a native vector of tab type `t` and every vector it holds; null when nothing
// of that type is made.
const cType::_deleter* tab_releaser(const cType& t) {
    if (!t.is_tab()) return nullptr;
    if (*t.content() == *cType::integer()) return &long_vector_deleter;
    if (*t.content() == *cType::real()) return &double_vector_deleter;
    if (t.content()->is_tab()) return deleter_nested_tab::for_inner(tab_releaser(*t.content()));
    return nullptr;
}

} // namespace

// A tab of tabs answered by native code holds vectors it made too: they go with it.
void TabType::release_result(void* p) const {
    if (!p) return;
    if (const cType::_deleter* release = tab_releaser(*this)) (*release)(static_cast<void**>(p));
}

// ---- functions and methods ----

FctType::FctType(ctype_t result, std::vector<ctype_t> params) {
    entries_.reserve(params.size() + 1);
    entries_.push_back(result ? std::move(result) : error());
    for (auto& p : params)
        entries_.push_back(p ? std::move(p) : error());
}

// An index out of range answers the error type, so asking for a parameter that does not exist is
// no fault.
ctype_t FctType::arity(int i) const {
    if (i >= 0 && i < static_cast<int>(entries_.size())) return entries_[static_cast<size_t>(i)];
    return error();
}
ctype_t FctType::leaf() const {
    return ctype_t::retain(this);
}
Kind::tag_t FctType::kind() const {
    return FctValue::TAG;
}
const std::string& FctType::cname() const {
    static const std::string* n = new std::string("dummy FctType::name");
    return *n;
}

bool FctType::operator==(const cType& other) const {
    if (!other.is_fct() || other.arity() != arity()) return false;
    for (int i = 0; i <= arity(); ++i) {
        const ctype_t a = arity(i);
        const ctype_t b = other.arity(i);
        if (!a && !b) continue;
        if (!a || !b || !(*a == *b)) return false;
    }
    return true;
}

std::ostream& FctType::show(std::ostream& os) const {
    os << "(";
    for (size_t i = 1; i < entries_.size(); ++i) {
        if (i > 1) os << ", ";
        entries_[i]->show(os);
    }
    os << " -> ";
    entries_[0]->show(os);
    return os << ")";
}

bool FctType::check(const TaggedValue& v) const {
    const auto* f = v.as<FctValue>();
    return f && check(f->val);
}

// f must be a plain function type: the qualified arity() counts the stored entries, and f.arity(i)
// would shift them by one if f were a method already.
MethodType::MethodType(const FctType& f, std::string name)
    : FctType(f.arity(0), {}), name_(std::move(name)) {
    for (int i = 1; i <= f.FctType::arity(); ++i)
        entries_.push_back(f.arity(i));
}

// The object is parameter 1 and is not stored, so the written parameters move up by one. For a
// member declared [["int"], "float"], arity(0) is Float, arity(1) is Exe and arity(2) is Int.
ctype_t MethodType::arity(int i) const {
    if (i == 0) return entries_[0];
    if (i == 1) return exe();
    return FctType::arity(i - 1);
}
Kind::tag_t MethodType::kind() const {
    return ProcValue::TAG;
}
const std::string& MethodType::cname() const {
    static const std::string* n = new std::string("dummy MethodType::name");
    return *n;
}

// The name is part of the type: two methods with the same parameters and result but different
// names are not equal.
bool MethodType::operator==(const cType& other) const {
    const MethodType* m = other.as_method();
    return m && m->name_ == name_ && FctType::operator==(other);
}

// Prints the stored entries, so the object that arity(1) answers does not appear in the text.
std::ostream& MethodType::show(std::ostream& os) const {
    os << "method::" << name_ << "(";
    for (size_t i = 1; i < entries_.size(); ++i) {
        if (i > 1) os << ", ";
        entries_[i]->show(os);
    }
    os << " -> ";
    entries_[0]->show(os);
    return os << ")";
}

// ---- objects ----

ctype_t ObjType::leaf() const {
    return ctype_t::retain(this);
}
ctype_t ObjType::arity(int i) const {
    return i == 0 ? ctype_t::retain(this) : error();
}
Kind::tag_t ObjType::kind() const {
    return ExeValue::TAG;
}
const std::string& ObjType::cname() const {
    static const std::string* n = new std::string("unid_t");
    return *n;
}

// With equal sizes, finding each member of the other object here with an equal type is enough; no
// second pass the other way is needed.
bool ObjType::operator==(const cType& other) const {
    if (&other == this) return true;
    const ObjType* o = other.as_obj();
    if (!o || o->members_.size() != members_.size()) return false;
    for (const auto& [name, type] : o->members_) {
        auto it = members_.find(name);
        if (it == members_.end() || !(*type == *it->second)) return false;
    }
    return true;
}

std::ostream& ObjType::show(std::ostream& os) const {
    os << "OBJ:{\n";
    for (const auto& [name, type] : members_) {
        os << "\t" << name << " : ";
        type->show(os);
        os << "\n";
    }
    return os << "}\n";
}
