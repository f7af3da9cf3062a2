// Delays and durations of the score language, and the rational printer of beat values.
//
// A `CorvDuration` is a number known when the score is read, or an expression evaluated
// when it is needed, with its unit (seconds or beats). It owns its expression.
// Delays are accumulated and compared by the static passes of the action tree; a delay
// that cannot be known before run time compares with nothing.
#pragma once

#include "Base/NodePool.h"
#include "Exp/Expressions/Expression.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

class Value;

enum duration_type : int32_t {
    ABSOLUTE = 0, // seconds
    RELATIVE = 1, // beats
};

class CorvDuration {
public:
    // Takes the expression. A constant number is folded into the number and the
    // expression is then dropped; a constant tab is kept; any other constant is reported.
    CorvDuration(Expression* e, duration_type t);
    CorvDuration(double x, duration_type t) : unit(t), number(x) {}
    // A copy of *d; null gives zero beats.
    explicit CorvDuration(const CorvDuration* d);
    CorvDuration(const CorvDuration& d);
    CorvDuration& operator=(const CorvDuration& d);
    ~CorvDuration();

    // A duration read is made, copied into its action and freed at once: from the
    // parts' pool, the block is the one the last duration left.
    static void* operator new(std::size_t size) { return node_pool::take(size); }
    static void operator delete(void* p, std::size_t size) noexcept { node_pool::give(p, size); }

    // The number in the duration's own unit; a run-time value that is not a number is
    // reported and counts as 0.
    double eval() const;
    // The run-time value of the expression, or a Float holding the number.
    Value extended_eval() const;
    std::pair<variability_t, Value> eval_in_score() const;
    // At most 1e-4, known without running the score.
    bool is_statically_less_than_epsilon() const;
    bool is_less_than_epsilon() const { return eval() <= 1e-4; }
    // No expression, or one whose value is fixed once the score is read.
    bool is_constant() const;
    bool check_variable_environment() const;
    // A new expression for the duration (the caller owns it).
    Expression* as_expression() const;

    // Delay accumulation; durations of the other unit are refused with a report.
    void incr_delay(const CorvDuration& d);
    CorvDuration& operator-=(const CorvDuration& d);

    // Answer false whenever either side is not known from the score, or when the units
    // differ and the two are not both exactly zero.
    bool comparable(const CorvDuration& d) const;
    bool operator<(const CorvDuration& d) const;
    bool operator<=(const CorvDuration& d) const;
    bool operator>(const CorvDuration& d) const;
    bool operator>=(const CorvDuration& d) const;
    bool operator==(const CorvDuration& d) const;
    bool operator!=(const CorvDuration& d) const;

    std::ostream& show(std::ostream& os) const;

    // Passed on to the expression, when there is one.
    void set_ambiant_action(const Action* a);
    void set_env(Environment* env, const std::list<std::string>& locals, int level) const;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) const;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const;
    void get_variables(std::set<const Var*, VarPtrLess>& vars) const;

    Expression* expression = nullptr; // owned; null when the duration is a number
    duration_type unit = RELATIVE;
    double number = 0.0; // 0 whenever there is an expression
};

std::ostream& operator<<(std::ostream& os, const CorvDuration& d);
std::ostream& operator<<(std::ostream& os, const CorvDuration* d);
std::string print_to_string(const CorvDuration& d);

// A truncated continued fraction of x: (numerator, denominator). A remainder below 0.001
// ends the expansion; the last term is rounded.
std::pair<int64_t, int64_t> rational0(int depth, double x);
std::pair<int64_t, int64_t> rational(double x);
// x as n/d, or n alone when d is 1 (0.5 prints as 1/2, 2.0 as 2).
void smart_print(std::ostream& os, double x);
