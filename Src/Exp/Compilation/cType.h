// The C types of the values that cross into native code: scalars, tabs of a leaf type,
// functions, and the error type that stands for "no type". Shared and immutable.
#pragma once

#include "Base/SharedPtr.h"

#include <ostream>
#include <string>
#include <vector>

class cType;
using ctype_t = SharedPtr<const cType>;

class cType : public SharedObject<cType> {
public:
    virtual ~cType() = default;

    virtual bool is_error() const { return false; }
    // The name written in generated code.
    virtual std::string cname() const = 0;
    // The name used in messages.
    virtual std::string kindname() const = 0;
    virtual bool is_tab() const { return false; }
    // Dimensions and element type of a tab type (0 and the error type otherwise).
    virtual int dim() const { return 0; }
    virtual ctype_t leaf() const { return error(); }
    virtual std::ostream& show(std::ostream& os) const { return os << kindname(); }

    // The shared error type.
    static ctype_t error();
    // The shared scalar types: "bool", "long", "double".
    static ctype_t boolean();
    static ctype_t integer();
    static ctype_t real();
};

std::ostream& operator<<(std::ostream& os, const cType& t);

// A scalar: its C name is also its name in messages.
class ScalarType : public cType {
public:
    explicit ScalarType(std::string c_name) : c_name_(std::move(c_name)) {}
    std::string cname() const override { return c_name_; }
    std::string kindname() const override { return c_name_; }

private:
    std::string c_name_;
};

// A tab of `dim` dimensions over a scalar leaf; in generated code a vector of vectors.
class TabType : public cType {
public:
    TabType(ctype_t leaf, int dim) : leaf_(std::move(leaf)), dim_(dim < 1 ? 1 : dim) {}
    bool is_tab() const override { return true; }
    int dim() const override { return dim_; }
    ctype_t leaf() const override { return leaf_; }
    std::string cname() const override;
    std::string kindname() const override;

private:
    ctype_t leaf_;
    int dim_;
};

// A function type: result and parameters, "(t1, ..., tn) -> r" in messages.
class FctType : public cType {
public:
    FctType(ctype_t result, std::vector<ctype_t> params)
        : result_(std::move(result)), params_(std::move(params)) {}
    // The number of parameters.
    int arity() const { return static_cast<int>(params_.size()); }
    // 0: the result; 1..arity: parameter i; the error type beyond.
    ctype_t arity(int i) const;
    std::string cname() const override;
    std::string kindname() const override;

private:
    ctype_t result_;
    std::vector<ctype_t> params_;
};
