// Delays and durations of the score: a number or an expression, in seconds or beats.
// STAND-IN: construction, copying, evaluation, the forwarding operations and printing;
// the score model adds the arithmetic, the comparisons and the rational printing.
#pragma once

#include <bitset>
#include <list>
#include <ostream>
#include <set>
#include <string>
#include <vector>

class Expression;
class Environment;
class Action;
class Score;
class UserFunction;
class Value;
class Var;
struct VarPtrLess;

// The time unit of a date or delay.
enum duration_type : int {
    ABSOLUTE = 0, // seconds
    RELATIVE = 1, // beats
};

class CorvDuration {
public:
    // A constant expression that is a number is folded into the number.
    CorvDuration(Expression* e, duration_type t);
    CorvDuration(double x, duration_type t) : unit(t), number(x) {}
    // A copy of *d; a null d is zero beats.
    explicit CorvDuration(const CorvDuration* d);
    CorvDuration(const CorvDuration& d);
    CorvDuration& operator=(const CorvDuration& d);
    ~CorvDuration();

    // The duration's number in its own unit; a non-numeric or NaN run-time value is
    // reported and counts as 0.
    double eval() const;
    // The expression's run-time value, or a Float holding the number.
    Value extended_eval() const;

    void set_ambiant_action(const Action* a);
    void set_env(Environment* env, const std::list<std::string>& locals, int level) const;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) const;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const;
    void get_variables(std::set<const Var*, VarPtrLess>& vars) const;

    std::ostream& show(std::ostream& os) const;

    Expression* expression = nullptr; // owned; when set, number is 0
    duration_type unit = RELATIVE;
    double number = 0.0;
};

std::ostream& operator<<(std::ostream& os, const CorvDuration& d);
std::ostream& operator<<(std::ostream& os, const CorvDuration* d);
