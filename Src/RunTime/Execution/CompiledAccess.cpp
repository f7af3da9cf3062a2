// The table of what generated code may reach: the running instance it works for, the
// frames of that instance and of the object, and the reports of a failed access. It reads
// instances, so it sits with the run time that defines them.
#include "Exp/Compilation/AccessInterface.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Environment/VarManagement.h"
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Values/Values.h"
#include "RunTime/Execution/exec.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <memory>

namespace {

template <class T>
struct CtoA;
template <>
struct CtoA<bool> {
    using kind = BoolValue;
    static constexpr const char* NAME = "Bool";
};
template <>
struct CtoA<long> {
    using kind = IntValue;
    static constexpr const char* NAME = "Int";
};
template <>
struct CtoA<double> {
    using kind = FloatValue;
    static constexpr const char* NAME = "Float";
};

// Failing reference accesses answer these; shared and unguarded, as only failures use them.
template <class T>
T& fallback() {
    static T slot{};
    return slot;
}

// Reports made by compiled code on this thread, so that a caller running it many times
// in a row (an ODE integrator) can stop at the first.
thread_local long faults = 0;

// The report of a failed access, followed by the internal-fault report naming the member
// (`site`), unless the failure is the score's own doing.
void access_report_at(const char* file, int line, const char* site, bool internal, const char* fmt,
                      ...) __attribute__((format(printf, 5, 6)));
void access_report_at(const char* file, int line, const char* site, bool internal, const char* fmt,
                      ...) {
    char text[REPORT_BUFFER_SIZE];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    ++faults;
    minimal_corvala_error_message(text);
    if (internal) internal_error_report(file, line, site);
}

#define access_report(...)                                                                         \
    access_report_at(__FILE__, __LINE__, __PRETTY_FUNCTION__, true, __VA_ARGS__)
#define score_access_report(...)                                                                   \
    access_report_at(__FILE__, __LINE__, __PRETTY_FUNCTION__, false, __VA_ARGS__)

// The current value of a record, as the interpreter reads it: a variable never set is
// the environment's warning and the undefined value.
Value current_value(Environment& frame, const var_management& vm) {
    if (vm.never_set()) return frame.get_unitialized_var(vm, 0, true);
    return vm.last(0);
}

// The record at the index of the instance's frame, or null after a report.
var_management* guarded_record(CorvTimer* o, int i) {
    if (!o) {
        access_report("error in compiled function: no access to current scope");
        return nullptr;
    }
    Environment* frame = o->local_var();
    if (!frame) {
        access_report("error in compiled function: no local variable in current scope");
        return nullptr;
    }
    if (i < 0 || static_cast<std::size_t>(i) >= frame->size()) {
        access_report("error in compiled function: undefined index variable (%d).", i);
        return nullptr;
    }
    return &frame->get_vm(static_cast<std::size_t>(i));
}

template <class T>
T get(CorvTimer* o, int i) noexcept {
    var_management* vm = guarded_record(o, i);
    if (!vm) return T{};
    const Value v = current_value(*o->local_var(), *vm);
    if (const auto* k = v->as<typename CtoA<T>::kind>()) return k->val;
    access_report("error in compiled function: accessed variable has bad type: expect %s found %s "
                  "(get)",
                  CtoA<T>::NAME, v->kindname());
    return T{};
}

template <class T>
T get_global(ScoreEnvironment* g, int i) noexcept {
    if (!g || i < 0 || static_cast<std::size_t>(i) >= g->frame().size()) return T{};
    const Value v = current_value(g->frame(), g->frame().get_vm(static_cast<std::size_t>(i)));
    if (const auto* k = v->as<typename CtoA<T>::kind>()) return k->val;
    // After the never-set warning the value is undefined, as in the interpreter; a value
    // of another kind would otherwise be read silently as 0.
    if (!v->is<UndefValue>())
        access_report("error in compiled function: accessed variable has bad type: expect %s "
                      "found %s (get)",
                      CtoA<T>::NAME, v->kindname());
    return T{};
}

void store(CorvTimer* o, int i, const TaggedValue& value, const char* expected) noexcept {
    var_management* vm = guarded_record(o, i);
    if (!vm) return;
    const Value current = current_value(*o->local_var(), *vm);
    if (current.auto_tag() != value.auto_tag())
        access_report("error in compiled function: accessed variable has bad type: expect %s "
                      "found %s (set)",
                      expected, current->kindname());
    try {
        o->local_var()->set_var(static_cast<std::size_t>(i), value);
    } catch (...) {
        // The generated frames above must not be unwound.
        access_report("error in compiled function: the assignment failed");
    }
}

template <class T>
void set(CorvTimer* o, int i, T v) noexcept {
    store(o, i, typename CtoA<T>::kind(v), CtoA<T>::NAME);
}

template <class T, class K>
void set_vector(CorvTimer* o, int i, std::vector<T>* v) noexcept {
    auto tab = std::make_shared<data_tab_t>();
    if (v) {
        tab->reserve(v->size());
        for (T x : *v)
            tab->push_back(K(x));
    }
    store(o, i, TabValue(std::move(tab)), "Tab");
}

template <class T>
T& ref(CorvTimer* o, int i, long k) noexcept {
    var_management* vm = guarded_record(o, i);
    if (!vm) return fallback<T>();
    // A variable never set is the environment's warning, then an undefined value.
    if (vm->never_set()) (void)o->local_var()->get_unitialized_var(*vm, 0, true);
    Value& v = const_cast<Value&>(vm->last(0));
    auto* tab = v->as<TabValue>();
    if (!tab) {
        access_report("error in compiled function: accessed variable has bad type: expect "
                      "TabValue found %s (get)",
                      v->kindname());
        return fallback<T>();
    }
    // Outside the tab, or over an element of another kind: a report rather than an
    // exception through the generated frames, or a write over a compound element.
    if (!tab->val || static_cast<unsigned long>(k) >= tab->val->size()) {
        score_access_report("Tab index out of bound (index=%ld, size=%zu)", k,
                            tab->val ? tab->val->size() : std::size_t{0});
        return fallback<T>();
    }
    Value& e = (*tab->val)[static_cast<std::size_t>(k)];
    auto* element = e->as<typename CtoA<T>::kind>();
    if (!element) {
        access_report("error in compiled function: accessed variable has bad type: expect %s "
                      "found %s (get)",
                      CtoA<T>::NAME, e->kindname());
        return fallback<T>();
    }
    return element->val;
}

// A slot of the instance that `e` names. The instance is held by the table of live
// instances while the compiled code runs; no count is kept here.
template <class T>
T& obj_access(corvala_core* core, exe_id_t e, int i) noexcept {
    static T slot_fallback{};
    ScoreEnvironment* g = env_from(core);
    CorvTimer* timer = nullptr;
    if (g)
        if (SharedPtr<CorvTimer> t = g->find_exeuid(e)) timer = t.get();
    if (!timer) {
        score_access_report("Access to a local variable in a dead obj");
        return slot_fallback;
    }
    Environment* frame = timer->local_var();
    if (!frame) {
        access_report("error in compiled function: no local variable in refered scope");
        return slot_fallback;
    }
    if (i < 0 || static_cast<std::size_t>(i) >= frame->size()) {
        access_report("error in compiled function: undefined index variable (%d) in dot access.",
                      i);
        return slot_fallback;
    }
    var_management& vm = frame->get_vm(static_cast<std::size_t>(i));
    if (vm.never_set()) (void)frame->get_unitialized_var(vm, 0, true);
    Value& current = const_cast<Value&>(vm.last(0));
    if (auto* x = current->as<typename CtoA<T>::kind>()) return x->val;
    access_report("error in compiled function: accessed variable has bad type: expect %s found %s "
                  "(set)",
                  CtoA<T>::NAME, current->kindname());
    return slot_fallback;
}

CorvTimer* timer_from_exe(corvala_core* core, exe_id_t e) noexcept {
    ScoreEnvironment* g = env_from(core);
    SharedPtr<CorvTimer> t = g ? g->find_exeuid(e) : SharedPtr<CorvTimer>();
    if (!t) {
        access_report("error in compiled method: no access to current obj");
        return nullptr;
    }
    return t.get();
}

void print_double(double x) noexcept {
    std::cerr << x << std::endl;
}
void print_text(const char* x) noexcept {
    std::cerr << (x ? x : "") << std::endl;
}
template <class T>
void print_vector(std::vector<T>* v) noexcept {
    if (v)
        for (T x : *v)
            std::cerr << x << " ";
    std::cerr << std::endl;
}

double rand_double(double x) noexcept {
    return my_rand(x);
}
long rand_long(long x) noexcept {
    return my_rand_int(x);
}

// An element index of generated code outside its tab: the interpreter's own report.
void tab_index_fault(long index, long size) noexcept {
    if (size >= 0)
        score_access_report("Tab index out of bound (index=%ld, size=%zu)", index,
                            static_cast<std::size_t>(size));
    else
        score_access_report(
            "Bad tab access to a tab-promotable value (%s): index is negative (%ldd)",
            UndefValue().kindname(), index);
}

// Compiled functions run on whichever thread fires them: each thread holds its own frees.
corvala_tab_holder* tab_holder() noexcept {
    thread_local corvala_tab_holder holder;
    return &holder;
}

const corvala_access_table table = {
    sizeof(corvala_access_table),
    &timer_from_exe,
    &rand_double,
    &rand_long,
    &print_double,
    &print_text,
    &print_vector<double>,
    &print_vector<long>,
    &get<bool>,
    &get<long>,
    &get<double>,
    &get_global<bool>,
    &get_global<long>,
    &get_global<double>,
    &set<bool>,
    &set<long>,
    &set<double>,
    &set_vector<long, IntValue>,
    &set_vector<double, FloatValue>,
    &ref<bool>,
    &ref<long>,
    &ref<double>,
    &obj_access<bool>,
    &obj_access<long>,
    &obj_access<double>,
    &tab_holder,
    &tab_index_fault,
};

} // namespace

const corvala_access_table& compiled_access_table() {
    return table;
}

long compiled_code_faults() {
    return faults;
}
