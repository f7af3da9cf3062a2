// The basic library of built-in functions: operators as functions, kind predicates,
// numeric functions, values, pitch conversions, score queries, random draws, tolerant
// comparisons, extremes, tracing switches and the text conversions. Each class checks
// its own arguments, reports, and answers Undef (or its stated fallback); none throws
// for a bad argument.
//
// Entry: the installers of Exp/Functions/LibraryInstallers.h. May include: Base, Platform, Dsp and
// the model (Exp, Tree); the core only through Exp/CoreAccess.h. Design: docs/design/libraries.md,
// docs/design/system-library.md.
//
// Numbers that must become integers (rounding, pitch numbers, absolute values) never go
// through an out-of-range conversion: an integral result that has no 64-bit form stays a
// Float, like the numbers that "@to_num" reads (`numeric_value`, StringConversions.h).
#pragma once

#include <cstdarg>

#include "Exp/Expressions/Operators.h"
#include "Exp/Functions/Function.h"
#include "Exp/Libraries/BuiltinDeclarations.h"
#include "Exp/Values/Values.h"

#include <string>

class corvala_core;
class CallExpression;

// ---- operators, bits, predicates, numbers (Function_lib0_numeric.cpp) ----

// "@+" ... "@||": the binary operator applied to both arguments, as the infix form does
// once both operands are evaluated (so "@&&" and "@||" see both).
class BinaryOpAsFct : public PredefinedFunction {
public:
    BinaryOpAsFct(ScoreEnvironment* env, const std::string& name, e_binop op);
    Value apply(_param_t& args) const override;
    e_binop op;
};

CORVALA_APPLY_FUNCTION_OF(BitOp, long (*)(long, long));
long bit_shiftl(long a, long b);
long bit_shiftr(long a, long b);
long bit_or(long a, long b);
long bit_and(long a, long b);

// A test of the argument's kind; a tab is tested as a whole.
CORVALA_APPLY_FUNCTION_OF(NonListablePredicate, bool (*)(const TaggedValue&));
bool is_undef(const TaggedValue& v);
bool is_bool(const TaggedValue& v);
bool is_int(const TaggedValue& v);
bool is_double(const TaggedValue& v);
bool is_numeric(const TaggedValue& v);
bool is_string(const TaggedValue& v);
bool is_symbol(const TaggedValue& v);
bool is_string_or_symb(const TaggedValue& v);
bool is_map(const TaggedValue& v);
bool is_tab(const TaggedValue& v);
bool is_nim(const TaggedValue& v);
bool is_fun(const TaggedValue& v);
bool is_funct(const TaggedValue& v);
bool is_applicable(const TaggedValue& v);
bool is_proc(const TaggedValue& v);
bool is_exec(const TaggedValue& v);

CORVALA_APPLY_FUNCTION(IsObjPredicate);

class Abs : public PredefinedFunction {
public:
    explicit Abs(ScoreEnvironment* env);
    Value apply(_param_t& args) const override;
    static Value abs0(const TaggedValue& v);
};

inline bool inf0(long c) {
    return c < 0;
}
inline bool sup0(long c) {
    return c > 0;
}
inline constexpr char min_fname[] = "@min";
inline constexpr char max_fname[] = "@max";

// "@min", "@max": over the arguments, or over the elements of a single tab argument;
// the earlier of equal candidates wins.
template <bool (*cmp)(long), const char* fname>
class MinOrMax : public PredefinedFunction {
public:
    explicit MinOrMax(ScoreEnvironment* env) : PredefinedFunction(env, fname, -1, true) {}
    Value apply(_param_t& args) const override;
};
extern template class MinOrMax<inf0, min_fname>;
extern template class MinOrMax<sup0, max_fname>;

// A one-argument C function over numbers, mapped over the elements of a tab (a nested
// tab is not entered). R is double (a Float result), long (an Int) or Value (the
// function builds the value itself); A is double or long, the way the argument is read.
template <class R, class A>
class PredefinedFunctionHelper1 : public PredefinedFunction {
public:
    using fn_t = R (*)(A);
    PredefinedFunctionHelper1(ScoreEnvironment* env, const std::string& name, fn_t fn,
                              bool evaluable_at_load);
    Value apply(_param_t& args) const override;
    Value fct0(const TaggedValue& v) const;
    fn_t fn;
};
extern template class PredefinedFunctionHelper1<double, double>;
extern template class PredefinedFunctionHelper1<long, long>;
extern template class PredefinedFunctionHelper1<Value, double>;

// Rounding to an integer: an Int when the rounded value has a 64-bit form, else the
// Float of the rounded value (an infinity, a NaN, a magnitude beyond 2^63).
Value my_round(double x);
Value my_floor(double x);
Value my_ceil(double x);

CORVALA_APPLY_FUNCTION_OF(PredefinedFunctionHelper2, double (*)(double, double));

CORVALA_APPLY_FUNCTION(IsInf);
CORVALA_APPLY_FUNCTION(IsNan);
CORVALA_APPLY_FUNCTION(NotANumber);

// ---- values (Function_lib0_values.cpp) ----

CORVALA_APPLY_FUNCTION(eSize);
CORVALA_APPLY_FUNCTION(eEmpty);
CORVALA_APPLY_FUNCTION(Copy);
CORVALA_APPLY_FUNCTION(DeepCopy);
CORVALA_APPLY_FUNCTION(Type2String);
CORVALA_APPLY_FUNCTION(IsDefined);

// ---- pitches (Function_lib0_music.cpp) ----

// The absolute value of the note number is used: -69 is 440 Hz like 69.
double midi2hz(double x);
// Rounded to single precision (a magnitude beyond it becomes an infinity).
double midicent2hz(double x);
// Rounded note numbers; a frequency that is not positive has none: the Float of the
// logarithm's result (an infinity or a NaN) is kept.
Value hz2midi(double f);
Value hz2midicent(double f);

CORVALA_APPLY_FUNCTION(Symb2Midi);
CORVALA_APPLY_FUNCTION(Hz2Symb);

// ---- score and timing queries (Function_lib0_score.cpp) ----

CORVALA_APPLY_FUNCTION(next_sil_pos);
CORVALA_APPLY_FUNCTION(next_event_except_sil_pos);
CORVALA_APPLY_FUNCTION(current_index_event);

using data_exe_t = unsigned long;
nim_t get_ideal_tempo(data_exe_t id, ScoreEnvironment* env);
nim_t get_ideal_beat2sec(data_exe_t id, ScoreEnvironment* env);
nim_t get_ideal_sec2beat(data_exe_t id, ScoreEnvironment* env);

CORVALA_APPLY_FUNCTION_OF(Exe_NIM, nim_t (*)(data_exe_t, ScoreEnvironment*));

// ---- random draws (Function_lib0_random.cpp) ----

// Each thread draws from generators of its own, so that two instances running on two
// threads never disturb each other's sequences. The uniform draws follow the 48-bit
// congruential sequence from its fixed default state (the same sequence in every run);
// the integer draws come from a generator seeded once with the load time.
double uniform_draw();
long integer_draw(); // 0 to 2^31 - 1

double my_rand(double x);
long my_rand_int(long n);

CORVALA_APPLY_FUNCTION(SimpleRandom);

// ---- tolerant comparisons (Function_lib0_compare.cpp) ----

class Between : public PredefinedFunction {
public:
    explicit Between(ScoreEnvironment* env);
    Value apply(_param_t& args) const override;
    static bool between(const TaggedValue& a, const TaggedValue& b, const TaggedValue& c);
};
class Approx : public PredefinedFunction {
public:
    explicit Approx(ScoreEnvironment* env);
    Value apply(_param_t& args) const override;
    bool approx(const TaggedValue& x, const TaggedValue& y) const;
};
// The calls the score parser makes for its interval and approximate-comparison forms.
CallExpression* make_between(corvala_core* core, Expression* a, Expression* b, Expression* c,
                             const yy::location& loc);
CallExpression* make_approx(corvala_core* core, Expression* a, Expression* b,
                            const yy::location& loc);

// ---- extremes, clearing and tracing (Function_lib0_collections.cpp) ----

class OverloadMapTabNim : public PredefinedFunction {
public:
    using map_fn_t = Value (*)(const map_ptr_t&);
    using tab_fn_t = Value (*)(const tab_t&);
    using nim_fn_t = Value (*)(const nim_t&);
    OverloadMapTabNim(ScoreEnvironment* env, const std::string& name, map_fn_t map_fn,
                      tab_fn_t tab_fn, nim_fn_t nim_fn);
    Value apply(_param_t& args) const override;
    map_fn_t map_fn;
    tab_fn_t tab_fn;
    nim_fn_t nim_fn;
};
Value map_min_val(const map_ptr_t& m);
Value map_max_val(const map_ptr_t& m);
Value map_min_key(const map_ptr_t& m);
Value map_max_key(const map_ptr_t& m);
Value clear_map(const map_ptr_t& m);
Value tab_min_val(const tab_t& t);
Value tab_max_val(const tab_t& t);
Value clear_tab(const tab_t& t);
Value nim_min_key(const nim_t& n);
Value nim_max_key(const nim_t& n);

class Tracing : public PredefinedFunction {
public:
    Tracing(ScoreEnvironment* env, const std::string& name, bool on);
    Value apply(_param_t& args) const override;
    void trace_switch(const FunctionDefinition* f) const;
    bool on;
};

// ---- text conversions (Function_lib0_text.cpp) ----

CORVALA_APPLY_FUNCTION(String2Num);
CORVALA_APPLY_FUNCTION(Base2I);
CORVALA_APPLY_FUNCTION(I2Base);
CORVALA_APPLY_FUNCTION(ParseSeq);

// ---- reports ----

// An error report of a built-in: counted, and the application marked in error so that
// the call reports where it stands.
void lib0_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The one road of library argument errors; `failed_application` makes the call site
// report "bad application" as well.
void library_verror(bool failed_application, const char* fmt, va_list ap);
