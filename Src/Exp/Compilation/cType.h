// The C types of the values that cross into native code: the six scalars, tabs, function
// and method types, object types, and the error type that stands for "no type". A type is
// built once from a signature, shared and never changed; it spells itself in generated
// code (`cname`), checks values, and converts an argument to its C object before a native
// call (`a2c`) and the native result back to a value (`c2a`).
#pragma once

#include "Base/SharedPtr.h"
#include "Exp/Values/Kind.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

class cType;
class FctType;
class ObjType;
class MethodType;
class TaggedValue;
class Value;
class FunctionDefinition;
class ProcDefinition;
using ctype_t = SharedPtr<const cType>;
using ctype_pt = ctype_t;

class cType : public SharedObject<cType> {
public:
    // Releases what a conversion allocated, given the storage's `ptr`.
    struct _deleter {
        virtual ~_deleter() = default;
        virtual void operator()(void** p) const = 0;
    };
    // One per argument of a native call; must not move between `a2c` and the release.
    struct valstorage {
        void* ptr = nullptr;
        std::uint64_t word = 0;
        const _deleter* cleanup = nullptr;
        // Calls the releaser once, when there is one.
        void release() {
            if (cleanup) (*cleanup)(static_cast<void**>(ptr));
            cleanup = nullptr;
        }
    };

    virtual ~cType() = default;
    virtual std::ostream& show(std::ostream& os) const;

    virtual bool is_error() const { return true; }
    virtual bool is_scalar() const { return false; }
    virtual bool is_compound() const { return false; }
    virtual bool is_fct() const { return false; }
    virtual bool is_tab() const { return false; }
    virtual bool is_obj() const { return false; }
    virtual bool is_method() const { return false; }
    virtual ctype_t content() const { return error(); }
    virtual int arity() const { return 0; }
    // 0: the result; 1..arity(): parameter i; the error type beyond.
    virtual ctype_t arity(int i) const;
    virtual const FctType* as_fct() const { return nullptr; }
    virtual const MethodType* as_method() const { return nullptr; }
    virtual const ObjType* as_obj() const { return nullptr; }
    virtual int dim() const { return 0; }
    virtual ctype_t leaf() const;
    virtual bool operator==(const cType& other) const { return other.is_error(); }
    // The name written in generated code.
    virtual const std::string& cname() const;
    virtual Kind::tag_t kind() const;
    // The name used in messages.
    virtual std::string kindname() const { return "type error"; }
    virtual bool check(const ProcDefinition*) const { return false; }
    virtual bool check(const FunctionDefinition*) const { return false; }
    virtual bool check(const TaggedValue&) const { return false; }
    // False (reported, storage cleared) when the value cannot be given to native code.
    virtual bool a2c(const Value&, valstorage& s) const {
        s = valstorage();
        return false;
    }
    virtual Value c2a(void* p) const;
    // Frees what native code answered at `p` when it made it (a vector of a tab type).
    virtual void release_result(void*) const {}

    bool operator!=(const cType& other) const { return !(*this == other); }

    // The type a signature value describes; a bad one is reported and gives the error type.
    static ctype_t build(const TaggedValue& signature);
    // The scalar of that name (case ignored); the error type, reported, when unknown.
    static ctype_t build(const std::string& name);

    static ctype_t error();
    static ctype_t undef();
    static ctype_t boolean();
    static ctype_t integer();
    static ctype_t real();
    static ctype_t string();
    static ctype_t exe();
};

std::ostream& operator<<(std::ostream& os, const cType& t);

// One of the six scalars, one per value kind: Undef, Bool, Int, Float, String, Exe.
class ScalarType : public cType {
public:
    ScalarType(Kind::tag_t tag, std::string kind_name, std::string c_name)
        : tag_(tag), kind_name_(std::move(kind_name)), c_name_(std::move(c_name)) {}
    bool is_error() const override { return false; }
    bool is_scalar() const override { return true; }
    ctype_t leaf() const override;
    ctype_t arity(int i) const override;
    bool operator==(const cType& other) const override { return other.kind() == tag_; }
    const std::string& cname() const override { return c_name_; }
    Kind::tag_t kind() const override { return tag_; }
    std::string kindname() const override { return kind_name_; }
    std::ostream& show(std::ostream& os) const override { return os << kind_name_; }
    bool check(const TaggedValue& v) const override;
    bool a2c(const Value& v, valstorage& s) const override;
    Value c2a(void* p) const override;

    static ctype_t build(const std::string& name);

private:
    Kind::tag_t tag_;
    std::string kind_name_;
    std::string c_name_;
};

// A tab of a content type; in generated code a pointer to a vector of the content's C type.
class TabType : public cType {
public:
    explicit TabType(ctype_t content);
    // A tab of `dim` nested levels over a scalar leaf.
    TabType(ctype_t leaf, int dim);
    bool is_error() const override { return false; }
    bool is_compound() const override { return true; }
    bool is_tab() const override { return true; }
    ctype_t content() const override { return content_; }
    int dim() const override { return content_->dim() + 1; }
    ctype_t leaf() const override { return content_->leaf(); }
    ctype_t arity(int i) const override;
    bool operator==(const cType& other) const override;
    const std::string& cname() const override { return c_name_; }
    Kind::tag_t kind() const override;
    std::string kindname() const override { return "TAB"; }
    std::ostream& show(std::ostream& os) const override;
    bool check(const TaggedValue& v) const override;
    bool a2c(const Value& v, valstorage& s) const override;
    Value c2a(void* p) const override;
    void release_result(void* p) const override;

private:
    ctype_t content_;
    std::string c_name_;
};

// A function type: entry 0 the result, entries 1..n the parameters.
class FctType : public cType {
public:
    FctType(ctype_t result, std::vector<ctype_t> params);
    bool is_error() const override { return false; }
    bool is_scalar() const override { return true; }
    bool is_fct() const override { return true; }
    const FctType* as_fct() const override { return this; }
    int arity() const override { return static_cast<int>(entries_.size()) - 1; }
    ctype_t arity(int i) const override;
    ctype_t leaf() const override;
    bool operator==(const cType& other) const override;
    const std::string& cname() const override;
    Kind::tag_t kind() const override;
    std::string kindname() const override { return "Function"; }
    std::ostream& show(std::ostream& os) const override;
    bool check(const FunctionDefinition* d) const override;
    bool check(const TaggedValue& v) const override;
    // Only while the type is being made, before it is shared.
    void add_arg(ctype_t t) { entries_.push_back(std::move(t)); }

protected:
    std::vector<ctype_t> entries_;
};

// A method of an object type: its first parameter is the object instance's exe.
class MethodType : public FctType {
public:
    MethodType(const FctType& f, std::string name);
    bool is_method() const override { return true; }
    const MethodType* as_method() const override { return this; }
    int arity() const override { return FctType::arity() + 1; }
    ctype_t arity(int i) const override;
    bool operator==(const cType& other) const override;
    const std::string& cname() const override;
    Kind::tag_t kind() const override;
    std::string kindname() const override { return "Method"; }
    std::ostream& show(std::ostream& os) const override;
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// An object: its slots and methods by name.
class ObjType : public cType {
public:
    using members_t = std::map<std::string, ctype_t>;
    explicit ObjType(members_t members) : members_(std::move(members)) {}
    bool is_error() const override { return false; }
    bool is_obj() const override { return true; }
    const ObjType* as_obj() const override { return this; }
    ctype_t leaf() const override;
    ctype_t arity(int i) const override;
    bool operator==(const cType& other) const override;
    const std::string& cname() const override;
    Kind::tag_t kind() const override;
    std::string kindname() const override { return "OBJ"; }
    std::ostream& show(std::ostream& os) const override;
    bool check(const ProcDefinition* p) const override;
    const members_t& members() const { return members_; }

    static ctype_t build(const TaggedValue& map);

private:
    members_t members_;
};

// A shared handle on a type that is about to be made: the handle takes the count.
template <class T, class... A>
ctype_t make_ctype(A&&... args) {
    return ctype_t(static_cast<const cType*>(new T(std::forward<A>(args)...)));
}
