// A global environment named by number, for values that may outlive their instance (a
// symbol or a process kept in a map of another object, in a saved value): the number is
// looked up each time, so a value whose instance is gone finds no environment instead of
// a dangling pointer. Numbers are never reused.
#pragma once

#include <cstddef>
#include <cstdint>

class ScoreEnvironment;

class EnvironmentHandle {
public:
    EnvironmentHandle() = default;
    EnvironmentHandle(std::nullptr_t) {}
    EnvironmentHandle(const ScoreEnvironment* env);

    // The live environment, null when it is gone (or none was named).
    ScoreEnvironment* get() const;
    operator ScoreEnvironment*() const { return get(); }
    ScoreEnvironment* operator->() const { return get(); }
    std::uint64_t number() const { return number_; }

private:
    std::uint64_t number_ = 0;
};
