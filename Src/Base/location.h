// Source locations carried by every tree node and used in every report. The grammar
// is told to use this type instead of generating its own, so that locations compare
// file names by identity (file names live in the string store and never move).
#pragma once

#include <ostream>
#include <string>

namespace yy {

class position {
public:
    using filename_type = const std::string;
    using counter_type = int;

    explicit position(filename_type* f = nullptr, counter_type l = 1, counter_type c = 1)
        : filename(f), line(l), column(c) {}

    void initialize(filename_type* fn = nullptr, counter_type l = 1, counter_type c = 1) {
        filename = fn;
        line = l;
        column = c;
    }
    void lines(counter_type count = 1) {
        if (count) {
            column = 1;
            line = add_(line, count, 1);
        }
    }
    void columns(counter_type count = 1) { column = add_(column, count, 1); }

    filename_type* filename;
    counter_type line;
    counter_type column;

private:
    static counter_type add_(counter_type lhs, counter_type rhs, counter_type min) {
        return lhs + rhs < min ? min : lhs + rhs;
    }
};

inline position& operator+=(position& res, position::counter_type width) {
    res.columns(width);
    return res;
}
inline position operator+(position res, position::counter_type width) {
    return res += width;
}
inline position& operator-=(position& res, position::counter_type width) {
    return res += -width;
}
inline position operator-(position res, position::counter_type width) {
    return res -= width;
}

inline bool operator==(const position& a, const position& b) {
    return a.filename == b.filename && a.line == b.line && a.column == b.column;
}
inline bool operator!=(const position& a, const position& b) {
    return !(a == b);
}

std::ostream& operator<<(std::ostream& os, const position& pos);

class location {
public:
    using filename_type = position::filename_type;
    using counter_type = position::counter_type;

    location(const position& b, const position& e) : begin(b), end(e) {}
    explicit location(const position& p = position()) : begin(p), end(p) {}
    explicit location(filename_type* f, counter_type l = 1, counter_type c = 1)
        : begin(f, l, c), end(f, l, c) {}

    void initialize(filename_type* f = nullptr, counter_type l = 1, counter_type c = 1) {
        begin.initialize(f, l, c);
        end = begin;
    }
    void step() { begin = end; }
    void columns(counter_type count = 1) { end += count; }
    void lines(counter_type count = 1) { end.lines(count); }

    position begin;
    position end;
};

inline location& operator+=(location& res, const location& end) {
    res.end = end.end;
    return res;
}
inline location operator+(location res, const location& end) {
    return res += end;
}
inline location& operator+=(location& res, location::counter_type width) {
    res.columns(width);
    return res;
}
inline location operator+(location res, location::counter_type width) {
    return res += width;
}

inline bool operator==(const location& a, const location& b) {
    return a.begin == b.begin && a.end == b.end;
}
inline bool operator!=(const location& a, const location& b) {
    return !(a == b);
}

std::ostream& operator<<(std::ostream& os, const location& loc);

} // namespace yy

// The location that stands for "no location": no file, line 1, column 1.
extern const yy::location noloc;

// True when the location names no file.
inline bool none(const yy::location& loc) {
    return loc.begin.filename == nullptr;
}
