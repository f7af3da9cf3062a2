// The syntax tree of an interpolated-map literal ("NIM { ... }"): `NimList` and its
// breakpoints `NimPoint`, owned by the literal's expression node `NimDefinition`; and
// `RealNimList`, the literal evaluated into numbers.
// STAND-IN: holds the tree with its copies, traversals, order and printing, which the
// literal node forwards to; the interpolated-maps issue completes it (the compact
// breakpoint constructors of the front end, and the real evaluation of `RealNimList`).
#pragma once

#include "Exp/Expression.h"

#include <list>
#include <ostream>

// The kind of a generated breakpoint: a linear step, or a cubic step with an end slope.
enum KindPoly : int { KIND_POLY_LINEAR = 1, KIND_POLY_CUBIC = 2 };

class NimPoint {
public:
    // An ordinary breakpoint: `start` is present exactly when the literal has no initial
    // values; `relative` tells that the abscissa is a duration (else an absolute date).
    NimPoint(Expression* abscissa, bool relative, Expression* start, Expression* end,
             Expression* type);
    // A generated breakpoint (the abscissa is a duration); `tangent` only for a cubic step.
    NimPoint(KindPoly kind, Expression* value, Expression* abscissa, Expression* tangent);
    NimPoint(const NimPoint& other); // clones every expression present
    NimPoint& operator=(const NimPoint&) = delete;
    ~NimPoint();

    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const;
    void set_env(Environment* env, const std::list<std::string>& locals, int level) const;
    bool check_variable_environment() const;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) const;
    void set_ambiant_action(const Action* a) const;
    void change_var_name(const std::string& old_name, const std::string& new_name) const;
    void get_variables(std::set<const Var*, VarPtrLess>& vars) const;

    long compare_with(const NimPoint& other) const;
    // Begins with ",  ".
    void show(std::ostream& os, bool has_initial_values) const;

private:
    // The expressions in the order the traversals visit them.
    std::vector<Expression*> visited() const;

    int generated_ = 0;
    Expression* abscissa_ = nullptr;
    bool relative_ = true;
    Expression* type_ = nullptr;
    Expression* start_ = nullptr;
    Expression* end_ = nullptr;
    KindPoly kind_ = KIND_POLY_LINEAR;
    Expression* value_ = nullptr;
    Expression* tangent_ = nullptr;
};

class NimList {
public:
    // Takes ownership of the expressions and breakpoints; `initial` may be null.
    NimList(Expression* start, Expression* initial, std::list<NimPoint*> points);
    NimList(const NimList&) = delete;
    NimList& operator=(const NimList&) = delete;
    ~NimList();

    NimList* clone() const;

    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const;
    void set_env(Environment* env, const std::list<std::string>& locals, int level) const;
    bool check_variable_environment() const;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) const;
    void set_ambiant_action(const Action* a) const;
    void change_var_name(const std::string& old_name, const std::string& new_name) const;
    void get_variables(std::set<const Var*, VarPtrLess>& vars) const;

    long compare_with(const NimList& other) const;

    Expression* start() const { return start_; }
    Expression* initial() const { return initial_; }
    bool has_initial_values() const { return initial_ != nullptr; }
    const std::list<NimPoint*>& points() const { return points_; }

private:
    Expression* start_;
    Expression* initial_;
    std::list<NimPoint*> points_;
};

// A literal evaluated into numbers; lives only while its map is built.
// STAND-IN: evaluates nothing and is never in error.
class RealNimList {
public:
    explicit RealNimList(const NimList& list);
    bool error = false;
};
