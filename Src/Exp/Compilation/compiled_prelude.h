// The text that opens every generated source, and the table through which generated code
// reaches the running system. The build embeds this very file into the library
// (compiled_prelude_text.cpp), so a compiled function always sees the layout of the
// system that loads it. Generated libraries are loaded with RTLD_LOCAL and resolve no
// symbol of ours: the loader hands them this table instead (`corvala_compiled_bind`).
// Only the standard library may be included here.
#ifndef CORVALA_COMPILED_PRELUDE_H
#define CORVALA_COMPILED_PRELUDE_H

#include <cmath>
#include <cstdlib>
#include <initializer_list>
// make possible to print
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class CorvTimer;
class ScoreEnvironment;
class corvala_core;
typedef unsigned long exe_id_t;

// The vectors a compiled call gave up while one of its functions had a local borrowing a
// tab: they go when the outermost such function returns, so that what it borrows stays
// valid for the call, as a shared tab would. One per thread, owned by the running
// system, so that functions of different libraries calling each other see the same.
struct corvala_tab_holder {
    long depth = 0;
    std::vector<std::pair<void*, void (*)(void*)>> held;
};

// The table the loader hands to each generated library.
struct corvala_access_table {
    unsigned long size;
    CorvTimer* (*timer_from_exe)(corvala_core*, exe_id_t);
    double (*rand)(double);
    long (*rand_int)(long);
    void (*print_double)(double);
    void (*print_text)(const char*);
    void (*print_doubles)(std::vector<double>*);
    void (*print_longs)(std::vector<long>*);
    bool (*get_bool)(CorvTimer*, int);
    long (*get_long)(CorvTimer*, int);
    double (*get_double)(CorvTimer*, int);
    bool (*get_global_bool)(ScoreEnvironment*, int);
    long (*get_global_long)(ScoreEnvironment*, int);
    double (*get_global_double)(ScoreEnvironment*, int);
    void (*set_bool)(CorvTimer*, int, bool);
    void (*set_long)(CorvTimer*, int, long);
    void (*set_double)(CorvTimer*, int, double);
    void (*set_longs)(CorvTimer*, int, std::vector<long>*);
    void (*set_doubles)(CorvTimer*, int, std::vector<double>*);
    bool& (*ref_bool)(CorvTimer*, int, long);
    long& (*ref_long)(CorvTimer*, int, long);
    double& (*ref_double)(CorvTimer*, int, long);
    // A slot of another instance, named by its exe.
    bool& (*obj_bool)(corvala_core*, exe_id_t, int);
    long& (*obj_long)(corvala_core*, exe_id_t, int);
    double& (*obj_double)(corvala_core*, exe_id_t, int);
    corvala_tab_holder* (*tab_holder)();
    // An element index outside a tab of `size` elements, reported as the interpreter
    // reports it; a negative size stands for the undefined value an earlier index gave.
    void (*tab_index_fault)(long index, long size);
};

#ifdef CORVALA_GENERATED_UNIT

using std::vector;
// The C object of a String argument.
typedef std::shared_ptr<std::string> string;

static const corvala_access_table* corvala_access = nullptr;

extern "C" int corvala_compiled_bind(const corvala_access_table* t) {
    if (!t || t->size != sizeof(corvala_access_table)) return 1;
    corvala_access = t;
    return 0;
}

inline CorvTimer* corvtimer_from_exe(corvala_core* c, exe_id_t e) {
    return corvala_access->timer_from_exe(c, e);
}
inline double my_rand(double x) {
    return corvala_access->rand(x);
}
inline long my_rand_int(long x) {
    return corvala_access->rand_int(x);
}
inline void generic_cerr_print(double x) {
    corvala_access->print_double(x);
}
inline void generic_cerr_print(const char* x) {
    corvala_access->print_text(x);
}
inline void generic_cerr_print(std::string x) {
    corvala_access->print_text(x.c_str());
}
inline void generic_cerr_print(const string& x) {
    corvala_access->print_text(x ? x->c_str() : "");
}
inline void generic_cerr_print(vector<double>* x) {
    corvala_access->print_doubles(x);
}
inline void generic_cerr_print(vector<long>* x) {
    corvala_access->print_longs(x);
}

// Tab ownership in generated code. A tab is a vector on the heap; a compiled function may
// run at every event of a concert, so each vector it makes must go when nothing holds it:
// - a tab made by an expression (a literal, a compiled call) is a corvala_tab_fresh, gone
//   with the expression unless a local or a return takes it;
// - a local or a parameter is a corvala_tab_local: it frees what it owns when reassigned and
//   when the function returns; it only borrows the vector a caller gave;
// - a tab of tabs owns its elements: an element replaced is freed;
// - a local given an element or another local's tab borrows it (corvala_tab_lend) inside a
//   function that holds the call's frees (corvala_tab_hold) until it returns, and whose
//   locals are corvala_tab_shared; elsewhere it holds a copy;
// - the tab a function returns is always its caller's, never one of the caller's own vectors.
template <class T>
inline void corvala_tab_delete(vector<T>* v) {
    if constexpr (std::is_pointer_v<T>)
        if (v)
            for (T inner : *v)
                corvala_tab_delete(inner);
    delete v;
}

template <class T>
inline void corvala_tab_delete_held(void* v) {
    corvala_tab_delete(static_cast<vector<T>*>(v));
}

// Freed now, unless a function of the call holds a borrowed tab that may be this very
// vector or one of its elements.
template <class T>
inline void corvala_tab_release(vector<T>* v) {
    if (!v) return;
    corvala_tab_holder* h = corvala_access->tab_holder();
    if (h->depth > 0)
        h->held.emplace_back(v, &corvala_tab_delete_held<T>);
    else
        corvala_tab_delete(v);
}

// Declared first in a function whose locals borrow: destroyed last, after them.
struct corvala_tab_hold {
    corvala_tab_holder* h;
    corvala_tab_hold() : h(corvala_access->tab_holder()) { ++h->depth; }
    corvala_tab_hold(const corvala_tab_hold&) = delete;
    corvala_tab_hold& operator=(const corvala_tab_hold&) = delete;
    ~corvala_tab_hold() {
        if (--h->depth > 0) return;
        while (!h->held.empty()) {
            const auto last = h->held.back();
            h->held.pop_back();
            last.second(last.first);
        }
    }
};

template <class T>
inline vector<T>* corvala_tab_copy(const vector<T>* v) {
    if (!v) return nullptr;
    auto* out = new vector<T>(*v);
    if constexpr (std::is_pointer_v<T>)
        for (T& inner : *out)
            inner = corvala_tab_copy(inner);
    return out;
}

template <class T>
struct corvala_tab_fresh {
    // Mutable: an element of an initializer list is const, yet its vector moves to the tab
    // that holds it.
    mutable vector<T>* p;
    explicit corvala_tab_fresh(vector<T>* v) : p(v) {}
    corvala_tab_fresh(corvala_tab_fresh&& o) : p(o.take()) {}
    corvala_tab_fresh(const corvala_tab_fresh&) = delete;
    corvala_tab_fresh& operator=(const corvala_tab_fresh&) = delete;
    ~corvala_tab_fresh() { corvala_tab_delete(p); }
    vector<T>* take() const {
        vector<T>* v = p;
        p = nullptr;
        return v;
    }
    operator vector<T>*() const { return p; }
    vector<T>& operator*() const { return *p; }
};

// The vector a caller gave as argument: the callee's local only borrows it.
template <class T>
struct corvala_tab_borrowed {
    vector<T>* p;
};
template <class T>
inline corvala_tab_borrowed<T> corvala_tab_borrow(vector<T>* v) {
    return {v};
}
// An element of a tab of tabs, or another local's tab, given to a local of a function
// holding the call's frees.
template <class T>
inline corvala_tab_borrowed<T> corvala_tab_lend(vector<T>* element) {
    return {element};
}

template <class T>
struct corvala_tab_local {
    vector<T>* p = nullptr;
    bool owned = false;
    // Set in a function whose locals borrow: another may borrow this one's vector.
    bool shared = false;
    corvala_tab_local() = default;
    corvala_tab_local(corvala_tab_borrowed<T> b) : p(b.p) {}
    // Any other vector is an element of a tab of tabs, which may replace it at any time.
    corvala_tab_local(vector<T>* element) : p(corvala_tab_copy(element)), owned(true) {}
    corvala_tab_local(corvala_tab_fresh<T>&& f) : p(f.take()), owned(true) {}
    // Another local may be reassigned or freed first: this one holds its own copy.
    corvala_tab_local(const corvala_tab_local& o) : p(corvala_tab_copy(o.p)), owned(true) {}
    ~corvala_tab_local() { drop(); }
    corvala_tab_local& operator=(vector<T>* element) {
        // The copy comes first: the element may be one of this local's own.
        if (element != p) *this = corvala_tab_fresh<T>(corvala_tab_copy(element));
        return *this;
    }
    corvala_tab_local& operator=(corvala_tab_borrowed<T> b) {
        if (b.p == p) return *this;
        drop();
        p = b.p;
        return *this;
    }
    corvala_tab_local& operator=(corvala_tab_fresh<T>&& f) {
        drop();
        p = f.take();
        owned = true;
        return *this;
    }
    corvala_tab_local& operator=(const corvala_tab_local& o) {
        if (this != &o && o.p != p) *this = corvala_tab_fresh<T>(corvala_tab_copy(o.p));
        return *this;
    }
    void drop() {
        if (owned && shared)
            corvala_tab_release(p);
        else if (owned)
            corvala_tab_delete(p);
        p = nullptr;
        owned = false;
    }
    vector<T>* give() {
        if (!owned) return corvala_tab_copy(p);
        owned = false;
        return p;
    }
    operator vector<T>*() const { return p; }
    vector<T>& operator*() const { return *p; }
};

// A local of a function that holds its call's frees: what it gives up may still be
// borrowed by another local.
template <class T>
struct corvala_tab_shared : corvala_tab_local<T> {
    corvala_tab_shared() { this->shared = true; }
    template <class V>
    corvala_tab_shared(V&& v) : corvala_tab_local<T>(std::forward<V>(v)) {
        this->shared = true;
    }
    using corvala_tab_local<T>::operator=;
};

template <class T>
inline corvala_tab_borrowed<T> corvala_tab_lend(const corvala_tab_local<T>& l) {
    return {l.p};
}

template <class T>
inline vector<T>* corvala_tab_result(corvala_tab_fresh<T>&& f) {
    return f.take();
}
template <class T>
inline vector<T>* corvala_tab_result(corvala_tab_local<T>& l) {
    return l.give();
}
template <class T>
inline vector<T>* corvala_tab_result(corvala_tab_local<T>&& l) {
    return l.give();
}
template <class T>
inline vector<T>* corvala_tab_result(vector<T>* borrowed) {
    return corvala_tab_copy(borrowed);
}

// A tab stored as an element of a tab of tabs belongs to it.
template <class T>
inline vector<T>* corvala_tab_take(corvala_tab_fresh<T>&& f) {
    return f.take();
}
template <class T>
inline vector<T>* corvala_tab_take(const corvala_tab_local<T>& l) {
    return corvala_tab_copy(l.p);
}
template <class T>
inline vector<T>* corvala_tab_take(vector<T>* borrowed) {
    return corvala_tab_copy(borrowed);
}

// A C function a score or a library declared keeps the vector it answers (one it keeps,
// or one of the tabs it was given): the caller holds a copy.
template <class T, class... P>
struct corvala_tab_answer {
    vector<T>* (*f)(P...);
    corvala_tab_fresh<T> operator()(P... args) const {
        return corvala_tab_fresh<T>(corvala_tab_copy(f(args...)));
    }
};
template <class T, class... P>
inline corvala_tab_answer<T, P...> corvala_tab_answered(vector<T>* (*f)(P...)) {
    return {f};
}

// Each branch of a conditional that answers a tab is made its own: the branches may hold
// a tab the expression made, a local's or an element of a tab of tabs, and the value must
// outlive the expression when a local or a return takes it.
template <class T>
inline corvala_tab_fresh<T> corvala_tab_own(corvala_tab_fresh<T>&& f) {
    return corvala_tab_fresh<T>(f.take());
}
template <class T>
inline corvala_tab_fresh<T> corvala_tab_own(const corvala_tab_local<T>& l) {
    return corvala_tab_fresh<T>(corvala_tab_copy(l.p));
}
template <class T>
inline corvala_tab_fresh<T> corvala_tab_own(vector<T>* borrowed) {
    return corvala_tab_fresh<T>(corvala_tab_copy(borrowed));
}

// A local's tab stored as an element, in a function that holds its call's frees: the tab
// of tabs takes the vector the local owns, which the local then borrows, so that the two
// still share it. A vector the local only borrows is copied: it has another owner.
template <class T>
struct corvala_tab_handed {
    corvala_tab_local<T>& local;
};
template <class T>
inline corvala_tab_handed<T> corvala_tab_hand(corvala_tab_local<T>& l) {
    return {l};
}
// The same, for a tab literal a local takes: the literal holds the vector.
template <class T>
inline corvala_tab_fresh<T> corvala_tab_own(corvala_tab_handed<T> h) {
    if (!h.local.owned) return corvala_tab_fresh<T>(corvala_tab_copy(h.local.p));
    h.local.owned = false;
    return corvala_tab_fresh<T>(h.local.p);
}

// The element an index outside its tab answers (see corvala_tab_at): reads give 0 (or no
// tab), a number written there is cleared by the next fault, and a tab stored there goes at
// once. A vector of one, so that a tab of Bools answers its own kind of reference.
template <class T>
inline vector<T>& corvala_tab_fallback_slot() {
    static thread_local vector<T> slot(1);
    return slot;
}
template <class T>
inline typename vector<T>::reference corvala_tab_fallback() {
    vector<T>& slot = corvala_tab_fallback_slot<T>();
    slot[0] = T{};
    return slot[0];
}

// An element of a tab of tabs being given a new tab: the value is computed before the
// element is named (the right side of "=" comes first), and the element it replaces goes.
template <class T>
struct corvala_tab_element {
    vector<T>*& slot;
    vector<T>* operator=(corvala_tab_handed<T> h) {
        if (h.local.p == slot) return slot;
        // Outside the tab (reported): the local keeps its tab.
        if (&slot == &corvala_tab_fallback_slot<vector<T>*>()[0]) return slot = nullptr;
        vector<T>* made = h.local.owned ? h.local.p : corvala_tab_copy(h.local.p);
        h.local.owned = false;
        vector<T>* old = slot;
        slot = made;
        corvala_tab_release(old);
        return made;
    }
    template <class V>
    vector<T>* operator=(V&& value) {
        vector<T>* made = corvala_tab_take(std::forward<V>(value));
        // An element outside the tab (reported) keeps nothing: the tab stored there goes.
        if (&slot == &corvala_tab_fallback_slot<vector<T>*>()[0]) {
            corvala_tab_release(made);
            return slot = nullptr;
        }
        vector<T>* old = slot;
        slot = made;
        corvala_tab_release(old);
        return made;
    }
};
template <class T>
inline corvala_tab_element<T> corvala_tab_slot(vector<T>*& slot) {
    return {slot};
}

template <class T>
inline corvala_tab_fresh<T> corvala_make_litteral_tab(std::initializer_list<T> l) {
    return corvala_tab_fresh<T>(new vector<T>(l));
}
// A tab of tab literals holds their vectors.
template <class T>
inline corvala_tab_fresh<vector<T>*>
corvala_make_litteral_tab(std::initializer_list<corvala_tab_fresh<T>> l) {
    auto* out = new vector<vector<T>*>();
    for (const corvala_tab_fresh<T>& inner : l)
        out->push_back(inner.take());
    return corvala_tab_fresh<vector<T>*>(out);
}

// A String of generated code is the shared text the interpreter's values hold; a literal
// is made with its length, as its text may hold any byte.
inline string corvala_string(const char* text, unsigned long length) {
    return std::make_shared<std::string>(text, length);
}
// The text compared, a missing one being empty.
inline const std::string& corvala_text(const string& s) {
    static const std::string empty;
    return s ? *s : empty;
}

// Elements of tabs. An index outside the tab is reported as the interpreter reports it and
// the code goes on with a neutral element, as the interpreter goes on with the undefined
// value. A write never grows a tab: its vector cannot hold the undefined elements growing
// makes.

// The element index an index value names, as the interpreter truncates a float; false for
// a float no integer holds.
template <class I>
inline bool corvala_tab_index(I i, long& k) {
    if constexpr (std::is_floating_point_v<I>) {
        if (!(i > -9.2e18 && i < 9.2e18)) {
            k = i > 0 ? 9223372036854775807L : -9223372036854775807L - 1;
            return false;
        }
        k = static_cast<long>(i);
        return true;
    } else {
        k = static_cast<long>(i);
        return true;
    }
}
template <class T, class I>
inline typename vector<T>::reference corvala_tab_at(vector<T>* v, I i) {
    long k = 0;
    const bool integral = corvala_tab_index(i, k);
    if (v && integral && k >= 0 && static_cast<unsigned long>(k) < v->size())
        return (*v)[static_cast<unsigned long>(k)];
    // An undefined value indexed again stays undefined, as in the interpreter.
    if (v || k < 0) corvala_access->tab_index_fault(k, v ? static_cast<long>(v->size()) : -1);
    return corvala_tab_fallback<T>();
}
template <class T, class I>
inline typename vector<T>::reference corvala_tab_at(const corvala_tab_fresh<T>& f, I i) {
    return corvala_tab_at(f.p, i);
}
template <class T, class I>
inline typename vector<T>::reference corvala_tab_at(const corvala_tab_local<T>& l, I i) {
    return corvala_tab_at(l.p, i);
}

// The elements a forall goes through: none for no tab (an element outside its tab, a
// local not yet given one), as the interpreter goes through no element of the undefined
// value.
template <class T>
inline vector<T>& corvala_tab_items(vector<T>* v) {
    static thread_local vector<T> none;
    return v ? *v : none;
}
template <class T>
inline vector<T>& corvala_tab_items(const corvala_tab_fresh<T>& f) {
    return corvala_tab_items(f.p);
}
template <class T>
inline vector<T>& corvala_tab_items(const corvala_tab_local<T>& l) {
    return corvala_tab_items(l.p);
}

template <class T>
struct corvala_compiled_var_access {
    static T get_global(ScoreEnvironment* g, int i) {
        if constexpr (std::is_same_v<T, bool>)
            return corvala_access->get_global_bool(g, i);
        else if constexpr (std::is_same_v<T, long>)
            return corvala_access->get_global_long(g, i);
        else
            return corvala_access->get_global_double(g, i);
    }
    static T get(CorvTimer* o, int i) {
        if constexpr (std::is_same_v<T, bool>)
            return corvala_access->get_bool(o, i);
        else if constexpr (std::is_same_v<T, long>)
            return corvala_access->get_long(o, i);
        else
            return corvala_access->get_double(o, i);
    }
    static T get_fast(CorvTimer* o, int i) { return get(o, i); }
    static T get_fast0(CorvTimer* o, int i) { return get(o, i); }
    static void set(CorvTimer* o, int i, T v) {
        if constexpr (std::is_same_v<T, bool>)
            corvala_access->set_bool(o, i, v);
        else if constexpr (std::is_same_v<T, long>)
            corvala_access->set_long(o, i, v);
        else if constexpr (std::is_same_v<T, double>)
            corvala_access->set_double(o, i, v);
        else if constexpr (std::is_same_v<T, vector<long>*>)
            corvala_access->set_longs(o, i, v);
        else
            corvala_access->set_doubles(o, i, v);
    }
    static void set_fast(CorvTimer* o, int i, T v) { set(o, i, v); }
    static void set_fast0(CorvTimer* o, int i, T v) { set(o, i, v); }
};

template <class T>
struct corvala_compiled_tab_access {
    static T& ref(CorvTimer* o, int i, long k) {
        if constexpr (std::is_same_v<T, bool>)
            return corvala_access->ref_bool(o, i, k);
        else if constexpr (std::is_same_v<T, long>)
            return corvala_access->ref_long(o, i, k);
        else
            return corvala_access->ref_double(o, i, k);
    }
    static T& ref_fast(CorvTimer* o, int i, long k) { return ref(o, i, k); }
};

template <class T>
inline T& corvala_compiled_obj_access(corvala_core* c, exe_id_t e, int i) {
    if constexpr (std::is_same_v<T, bool>)
        return corvala_access->obj_bool(c, e, i);
    else if constexpr (std::is_same_v<T, long>)
        return corvala_access->obj_long(c, e, i);
    else
        return corvala_access->obj_double(c, e, i);
}

#endif // CORVALA_GENERATED_UNIT
#endif // CORVALA_COMPILED_PRELUDE_H
