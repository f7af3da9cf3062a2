// A callable borrowed for the length of a call: the callable's address and a function that
// calls it, two words, no block and nothing to run when it goes. For visitors that a walk
// calls on every node and never keeps: a `std::function` built and destroyed for each
// node of a tree cost a manager's indirect call on top of the call itself. It refers to
// the callable it was made from, which must outlive it (a lambda written in the call's
// arguments does).
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
             std::is_invocable_r_v<R, F&, Args...>) FunctionRef(F&& f)
    noexcept // NOLINT: made in place of the callable, as a std::function
        : callable_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* callable, Args... args) -> R {
              using Callable = std::remove_reference_t<F>;
              return (*static_cast<Callable*>(callable))(std::forward<Args>(args)...);
          }) {}

    R operator()(Args... args) const { return call_(callable_, std::forward<Args>(args)...); }

private:
    void* callable_;
    R (*call_)(void*, Args...);
};
