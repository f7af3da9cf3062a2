#include "Exp/Compilation/cType.h"

#include <sstream>

namespace {

class ErrorType : public cType {
public:
    bool is_error() const override { return true; }
    std::string cname() const override { return "corvala_type_error"; }
    std::string kindname() const override { return "error"; }
};

// The shared types are made once and never released: generated code of any instance may
// name them at any time.
ctype_t keep(cType* t) {
    static std::vector<ctype_t>* kept = new std::vector<ctype_t>;
    kept->emplace_back(t);
    return kept->back();
}

} // namespace

ctype_t cType::error() {
    static const ctype_t t = keep(new ErrorType);
    return t;
}
ctype_t cType::boolean() {
    static const ctype_t t = keep(new ScalarType("bool"));
    return t;
}
ctype_t cType::integer() {
    static const ctype_t t = keep(new ScalarType("long"));
    return t;
}
ctype_t cType::real() {
    static const ctype_t t = keep(new ScalarType("double"));
    return t;
}

std::ostream& operator<<(std::ostream& os, const cType& t) {
    return t.show(os);
}

std::string TabType::cname() const {
    std::string s = leaf_->cname();
    for (int i = 0; i < dim_; ++i)
        s = "std::vector<" + s + ">";
    return s;
}

std::string TabType::kindname() const {
    std::string s = leaf_->kindname();
    for (int i = 0; i < dim_; ++i)
        s += "[]";
    return s;
}

ctype_t FctType::arity(int i) const {
    if (i == 0) return result_;
    if (i >= 1 && i <= arity()) return params_[static_cast<size_t>(i - 1)];
    return error();
}

std::string FctType::cname() const {
    std::string s = "std::function<" + result_->cname() + "(";
    for (size_t i = 0; i < params_.size(); ++i)
        s += (i ? ", " : "") + params_[i]->cname();
    return s + ")>";
}

std::string FctType::kindname() const {
    std::ostringstream os;
    os << "(";
    for (size_t i = 0; i < params_.size(); ++i)
        os << (i ? ", " : "") << params_[i]->kindname();
    os << ") -> " << result_->kindname();
    return os.str();
}
