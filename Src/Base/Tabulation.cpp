/*
 * Moves the indentation level and prints it, four characters a level. An increase that would pass
 * 100 restarts at 0 instead of stopping there: 98 plus 2 gives 100, 98 plus 3 gives 0.
 */
#include "Base/Tabulation.h"

thread_local Tabulation tab;

Tabulation& Tabulation::operator+=(int n) {
    level = level + n <= 100 ? level + n : 0;
    return *this;
}

Tabulation& Tabulation::operator-=(int n) {
    level = level - n <= 100 ? level - n : 0;
    return *this;
}

Tabulation& Tabulation::operator++() {
    level = level <= 99 ? level + 1 : 0;
    return *this;
}

Tabulation& Tabulation::operator--() {
    level = level <= 101 ? level - 1 : 0;
    return *this;
}

Tabulation& Tabulation::operator+=(lt_kind m) {
    ++*this;
    mark = m;
    return *this;
}

std::string Tabulation::spaces_with_columns() const {
    std::string s;
    for (int i = 0; i < level; ++i)
        s += "|    ";
    return s;
}

std::ostream& operator<<(std::ostream& os, const Tabulation& t) {
    for (int i = 0; i < t.level; ++i) {
        // The mark replaces the innermost column only; at level 0 the loop never runs, so a
        // pending mark waits for a later print.
        if (i == t.level - 1 && t.mark != LT_NONE) {
            os << (t.mark == LT_FOLLOWED_BY ? "==> " : "+=> ");
            t.mark = LT_NONE;
        } else {
            os << (t.bars ? "|   " : "    ");
        }
    }
    return os;
}
