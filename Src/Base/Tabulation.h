// Indentation state for listings and generated text: four characters a level,
// optional column bars, and a link mark shown once on the last column.
#pragma once

#include <ostream>
#include <string>

enum lt_kind : int { LT_NONE = 0, LT_FOLLOWED_BY = 1, LT_ENDED_BY = 2 };

class Tabulation {
public:
    int level = 0;
    bool bars = false;
    mutable lt_kind mark = LT_NONE; // cleared once shown

    Tabulation() = default;
    explicit Tabulation(int l, bool b = false, lt_kind m = LT_NONE) : level(l), bars(b), mark(m) {}

    Tabulation operator+(int n) const { return Tabulation(level + n); }
    Tabulation& operator+=(int n);
    Tabulation& operator-=(int n);
    Tabulation& operator++();
    Tabulation& operator--();
    Tabulation& operator+=(lt_kind m);

    std::string spaces_with_columns() const;
};

// Printing shows the mark once: it is cleared by the print.
std::ostream& operator<<(std::ostream& os, const Tabulation& t);

// The indentation shared by the printers. One per thread: printers on different
// threads (the parser, the scheduler) must not shift each other's listings.
extern thread_local Tabulation tab;
