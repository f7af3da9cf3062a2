// How the layer calls the binding's functions. The host's own interface passes every
// routine as an untyped function pointer and calls it with the prototype it guesses
// from the declared argument types; calling a function through another type is
// undefined behaviour in C++. Here every entry point takes the function with its real
// prototype and keeps a small invoker made for that prototype, so each call converts
// its arguments to the exact parameter types, or refuses the call with a reason.
#pragma once

#include "Platform/Max/ext_types.h"

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace host_call {

// One argument or result in transit: an integer, a real, a data pointer or a function
// pointer (kept with its exact type so that it is only ever called as that type).
struct Arg {
    enum class Kind : unsigned char { none, integer, real, pointer, function };
    Kind kind = Kind::none;
    std::int64_t i = 0;
    double d = 0;
    void* p = nullptr;
    void (*fn)() = nullptr;
    const std::type_info* fn_type = nullptr;
};

template <typename T>
inline constexpr bool is_function_pointer_v =
    std::is_pointer_v<T>&& std::is_function_v<std::remove_pointer_t<T>>;

template <typename T>
Arg make_arg(T value) {
    Arg a;
    if constexpr (std::is_same_v<T, Arg>) {
        a = value;
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        a.kind = Arg::Kind::pointer;
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        a.kind = Arg::Kind::integer;
        a.i = static_cast<std::int64_t>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        a.kind = Arg::Kind::real;
        a.d = static_cast<double>(value);
    } else if constexpr (is_function_pointer_v<T>) {
        a.kind = value ? Arg::Kind::function : Arg::Kind::pointer;
        a.fn = reinterpret_cast<void (*)()>(value);
        a.fn_type = &typeid(T);
    } else if constexpr (std::is_pointer_v<T>) {
        a.kind = Arg::Kind::pointer;
        a.p = const_cast<void*>(static_cast<const volatile void*>(value));
    } else {
        static_assert(std::is_pointer_v<T>, "argument kind not supported by the host layer");
    }
    return a;
}

// Converts one argument to a parameter type; false when the kinds do not agree.
template <typename P>
bool from_arg(const Arg& a, P& out) {
    if constexpr (std::is_same_v<P, Arg>) {
        out = a;
        return true;
    } else if constexpr (std::is_same_v<P, bool>) {
        if (a.kind != Arg::Kind::integer) return false;
        out = a.i != 0;
        return true;
    } else if constexpr (std::is_integral_v<P> || std::is_enum_v<P>) {
        if (a.kind != Arg::Kind::integer) return false;
        out = static_cast<P>(a.i);
        return true;
    } else if constexpr (std::is_floating_point_v<P>) {
        if (a.kind == Arg::Kind::real) {
            out = static_cast<P>(a.d);
            return true;
        }
        if (a.kind == Arg::Kind::integer) {
            out = static_cast<P>(a.i);
            return true;
        }
        return false;
    } else if constexpr (is_function_pointer_v<P>) {
        if (a.kind == Arg::Kind::pointer && a.p == nullptr) {
            out = nullptr;
            return true;
        }
        if (a.kind != Arg::Kind::function || !a.fn_type || *a.fn_type != typeid(P)) return false;
        out = reinterpret_cast<P>(a.fn);
        return true;
    } else if constexpr (std::is_pointer_v<P>) {
        if (a.kind == Arg::Kind::integer && a.i == 0) {
            out = nullptr;
            return true;
        }
        if (a.kind != Arg::Kind::pointer) return false;
        out = static_cast<P>(a.p);
        return true;
    } else {
        static_assert(std::is_pointer_v<P>, "parameter kind not supported by the host layer");
        return false;
    }
}

// What kind of argument a parameter takes, for checking declared argument types.
enum class ParamKind : unsigned char { integer, real, pointer, function, any };

template <typename P>
constexpr ParamKind param_kind() {
    if constexpr (std::is_same_v<P, Arg>)
        return ParamKind::any;
    else if constexpr (std::is_integral_v<P> || std::is_enum_v<P>)
        return ParamKind::integer;
    else if constexpr (std::is_floating_point_v<P>)
        return ParamKind::real;
    else if constexpr (is_function_pointer_v<P>)
        return ParamKind::function;
    else
        return ParamKind::pointer;
}

constexpr std::size_t MAX_PARAMS = 12;

enum class CallStatus { ok, arity, kinds };

using Invoker = CallStatus (*)(void (*raw)(), const Arg* args, std::size_t n, Arg* result);

template <typename R, typename... A>
struct Thunk {
    static_assert(sizeof...(A) <= MAX_PARAMS, "too many parameters for a host routine");
    static_assert((!std::is_reference_v<A> && ...), "host routines take their arguments by value");

    template <std::size_t... I>
    static bool convert(const Arg* args, std::tuple<std::decay_t<A>...>& out,
                        std::index_sequence<I...>) {
        return (from_arg(args[I], std::get<I>(out)) && ...);
    }

    static CallStatus invoke(void (*raw)(), const Arg* args, std::size_t n, Arg* result) {
        if (n != sizeof...(A)) return CallStatus::arity;
        std::tuple<std::decay_t<A>...> values{};
        if (!convert(args, values, std::index_sequence_for<A...>{})) return CallStatus::kinds;
        auto fn = reinterpret_cast<R (*)(A...)>(raw);
        if constexpr (std::is_void_v<R>) {
            std::apply(fn, values);
            if (result) *result = Arg{};
        } else {
            R r = std::apply(fn, values);
            if (result) *result = make_arg(r);
        }
        return CallStatus::ok;
    }
};

// A routine of the binding with the invoker of its own prototype.
struct Callable {
    void (*raw)() = nullptr;
    Invoker invoke = nullptr;
    std::size_t arity = 0;
    ParamKind kinds[MAX_PARAMS] = {};

    explicit operator bool() const { return raw != nullptr; }

    // Calls the routine; an exception of the routine goes through to the caller.
    CallStatus call(const Arg* args, std::size_t n, Arg* result = nullptr) const {
        return invoke(raw, args, n, result);
    }
};

// Reports a routine passed as an untyped `method`.
void refuse_untyped_routine();

template <typename F>
struct CallableMaker;

template <typename R, typename... A>
struct CallableMaker<R (*)(A...)> {
    static Callable make(R (*f)(A...)) {
        Callable c;
        if (!f) return c;
        c.raw = reinterpret_cast<void (*)()>(f);
        c.invoke = &Thunk<R, A...>::invoke;
        c.arity = sizeof...(A);
        std::size_t i = 0;
        ((c.kinds[i++] = param_kind<std::decay_t<A>>()), ...);
        return c;
    }
};

template <typename R, typename... A>
struct CallableMaker<R (*)(A..., ...)> {
    // A routine cast to `method` has lost its prototype: only a null one (no routine,
    // as in `(method)0L`) is taken; any other is refused where it is registered.
    static Callable make(R (*f)(A..., ...)) {
        if (f) refuse_untyped_routine();
        return Callable{};
    }
};

template <typename F>
Callable make_callable(F f) {
    if constexpr (std::is_same_v<F, std::nullptr_t>) {
        return Callable{};
    } else {
        static_assert(is_function_pointer_v<F>, "a host routine must be a function pointer");
        return CallableMaker<F>::make(f);
    }
}

template <typename... T>
std::size_t pack(Arg* out, T... values) {
    static_assert(sizeof...(T) <= MAX_PARAMS, "too many arguments for a host routine");
    std::size_t i = 0;
    ((out[i++] = make_arg(values)), ...);
    return i;
}

const char* status_text(CallStatus s);

// A routine passed as an argument (a perform routine, an accessor, an iterator) travels
// as an Arg; the process-wide table below, filled by make_arg_callable where the
// routine's type is still known, lets the receiving side call it with that type.
void remember_invoker(const std::type_info& type, const Callable& routine);
Callable callable_of(const Arg& a);

template <typename T>
Arg make_arg_callable(T value) {
    if constexpr (is_function_pointer_v<T>) {
        if (value) remember_invoker(typeid(T), make_callable(value));
    }
    return make_arg(value);
}

} // namespace host_call
