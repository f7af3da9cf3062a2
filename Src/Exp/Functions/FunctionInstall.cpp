// The installation of every built-in library into one global environment: the basic
// library in its fixed order, then the other libraries in theirs, then the table of
// the names generated code calls in place of built-ins.
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Functions/LibraryInstallers.h"
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Libraries/Function_nim.h"

#include <cmath>
#include <mutex>

namespace {

// Builds the basic library and then the other libraries into one environment, and finally derives
// from them the table of names that generated code calls. The pointers made by `new` are mostly
// dropped, because each constructor receives the environment and the environment is what keeps the
// function reachable. Families of similar functions come from small tables of a name and a C++
// function, so adding a member takes one row. Where generated code needs a specific C++ name,
// `c_name` is set during this phase, before `install_predefined_function` reads it.
void install_basic_library(ScoreEnvironment* env) {
    using Float1 = PredefinedFunctionHelper1<double, double>;
    using Int1 = PredefinedFunctionHelper1<long, long>;
    using Rounded1 = PredefinedFunctionHelper1<Value, double>;

    new DeepCopy(env);
    new eSize(env);
    new eEmpty(env);
    new Abs(env);
    // `substr(1)` drops the leading "@" of the name, so a function called "@min" would get the C
    // name "std::min".
    for (FunctionDefinition* f :
         {static_cast<FunctionDefinition*>(new MinOrMax<inf0, min_fname>(env)),
          static_cast<FunctionDefinition*>(new MinOrMax<sup0, max_fname>(env))})
        f->c_name = "std::" + f->name().substr(1);
    new Copy(env);
    new SimpleRandom(env);
    new Between(env);
    new Approx(env);
    new IsDefined(env);
    new Symb2Midi(env);
    new Hz2Symb(env);
    new Float1(env, "@midi2hz", midi2hz, true);
    new Float1(env, "@midicent2hz", midicent2hz, true);
    // `Rounded1` returns a `Value` where `Float1` returns a double, which leaves the kind of the
    // result to the wrapped function.
    new Rounded1(env, "@hz2midi", hz2midi, true);
    new Rounded1(env, "@hz2midicent", hz2midicent, true);
    new Tracing(env, "@Tracing", true);
    new Tracing(env, "@UnTracing", false);

    static const char* const operators[] = {
        "@+", "@-", "@*", "@/", "@%", "@<", "@<=", "@==", "@!=", "@>", "@>=", "@&&", "@||"};
    // The enumerator itself is the index into `operators`, so the strings must stay in the order
    // of `e_binop`. An operator added between the two ends needs its string at the same rank,
    // otherwise later names shift and the loop reads past the array.
    for (int op = BINOP_PLUS; op <= BINOP_OR; ++op)
        new BinaryOpAsFct(env, operators[op], static_cast<e_binop>(op));

    new BitOp(env, "@bit_shiftl", bit_shiftl);
    new BitOp(env, "@bit_shiftr", bit_shiftr);
    new BitOp(env, "@bit_or", bit_or);
    new BitOp(env, "@bit_and", bit_and);

    // Mind the close pairs: "@is_fct" is served by `is_fun`, while "@is_function" is served by
    // `is_funct`.
    static const struct {
        const char* name;
        NonListablePredicate::fn_t fn;
    } predicates[] = {{"@is_undef", is_undef},     {"@is_bool", is_bool},
                      {"@is_int", is_int},         {"@is_float", is_double},
                      {"@is_numeric", is_numeric}, {"@is_string", is_string},
                      {"@is_symbol", is_symbol},   {"@is_string_or_symb", is_string_or_symb},
                      {"@is_map", is_map},         {"@is_tab", is_tab},
                      {"@is_nim", is_nim},         {"@is_fct", is_fun},
                      {"@is_function", is_funct},  {"@is_applicable", is_applicable},
                      {"@is_proc", is_proc},       {"@is_exec", is_exec}};
    for (const auto& p : predicates)
        new NonListablePredicate(env, p.name, p.fn);

    new IsObjPredicate(env);
    new Type2String(env);
    new Exe_NIM(env, "@ideal_tempo", get_ideal_tempo);
    new Exe_NIM(env, "@ideal_beat2sec", get_ideal_beat2sec);
    new Exe_NIM(env, "@ideal_sec2beat", get_ideal_sec2beat);

    // The C library's own overloads are ambiguous: each is named at its double form.
    using math_t = double (*)(double);
    // `j0`, `j1`, `y0` and `y1` are POSIX functions, not standard C++ ones, so a platform whose
    // math header lacks them cannot compile this table.
    static const struct {
        const char* name;
        math_t fn;
    } maths[] = {{"@sin", ::sin},       {"@asin", ::asin}, {"@sinh", ::sinh}, {"@cos", ::cos},
                 {"@acos", ::acos},     {"@cosh", ::cosh}, {"@tan", ::tan},   {"@atan", ::atan},
                 {"@tanh", ::tanh},     {"@exp", ::exp},   {"@exp2", ::exp2}, {"@log10", ::log10},
                 {"@log2", ::log2},     {"@log", ::log},   {"@sqrt", ::sqrt}, {"@tgamma", ::tgamma},
                 {"@lgamma", ::lgamma}, {"@j0", ::j0},     {"@j1", ::j1},     {"@y0", ::y0},
                 {"@y1", ::y1},         {"@erf", ::erf},   {"@erfc", ::erfc}};
    for (const auto& m : maths)
        new Float1(env, m.name, m.fn, true);

    (new Float1(env, "@rand", my_rand, false))->c_name = "my_rand";
    (new Int1(env, "@rand_int", my_rand_int, false))->c_name = "my_rand_int";
    new Rounded1(env, "@round", my_round, true);
    new Rounded1(env, "@floor", my_floor, true);
    new Rounded1(env, "@ceil", my_ceil, true);

    using math2_t = double (*)(double, double);
    static const struct {
        const char* name;
        math2_t fn;
    } maths2[] = {
        {"@pow", ::pow}, {"@atan2", ::atan2}, {"@remainder", ::remainder}, {"@hypot", ::hypot}};
    for (const auto& m : maths2)
        new PredefinedFunctionHelper2(env, m.name, m.fn);

    // The implementations are given in the order map, tab, nim. A null pointer marks a container
    // with no version: nims for "@clear", tabs for "@min_key" and "@max_key".
    new OverloadMapTabNim(env, "@min_val", map_min_val, tab_min_val, nim_min_val);
    new OverloadMapTabNim(env, "@max_val", map_max_val, tab_max_val, nim_max_val);
    new OverloadMapTabNim(env, "@clear", clear_map, clear_tab, nullptr);
    new OverloadMapTabNim(env, "@min_key", map_min_key, nullptr, nim_min_key);
    new OverloadMapTabNim(env, "@max_key", map_max_key, nullptr, nim_max_key);
    new next_sil_pos(env);
    new next_event_except_sil_pos(env);
    new current_index_event(env);
    new IsInf(env);
    new IsNan(env);
    new NotANumber(env);
    new String2Num(env);
    new Base2I(env);
    new I2Base(env);
    new ParseSeq(env);
}

} // namespace

// The C name table is filled last because it is read off the function table, which must already
// hold the functions of all the libraries.
void ScoreEnvironment::install_predefined_function() {
    install_basic_library(this);

    install_predefined_map_function(this);
    install_predefined_tab_function(this);
    install_predefined_nim_function(this);
    install_predefined_random_function(this);
    install_predefined_system_function(this);
    install_predefined_bonjour_function(this);
    install_predefined_midi_function(this);
    install_predefined_ode_function(this);
    install_predefined_knn_function(this);

    // Every installation would write the same entries, and generated code reads the
    // table from any thread: it is filled once, by the first environment, and only read
    // afterwards, so that environments built later on other threads never write it.
    static std::once_flag filled;
    // Threads arriving during the first fill wait for it to end, and an exception would leave the
    // flag unset so that the next installation tries again. A `c_name` assigned after this call
    // has run does not reach the table.
    std::call_once(filled, [this] {
        std::lock_guard<std::recursive_mutex> hold(functions_lock_);
        for (const auto& [id, f] : function_table()) {
            const PredefinedFunction* p = f ? f->is_predefined() : nullptr;
            // Only functions with a C name get an entry: "@rand", set to "my_rand" above, is
            // entered under its built-in name with "my_rand" as the value.
            if (p && !p->c_name.empty()) compiled_predefined_function[p->name()] = p->c_name;
        }
    });
}
