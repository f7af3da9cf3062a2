/*
 * Prints positions and ranges for reports, leaving out of a range's end whatever it shares with
 * the beginning.
 */
#include "Base/location.h"

const yy::location noloc;

namespace yy {

std::ostream& operator<<(std::ostream& os, const position& pos) {
    if (pos.filename) os << *pos.filename << ':';
    return os << pos.line << '.' << pos.column;
}

std::ostream& operator<<(std::ostream& os, const location& loc) {
    location::counter_type end_col = 0 < loc.end.column ? loc.end.column - 1 : 0;
    os << loc.begin;
    if (loc.end.filename && (!loc.begin.filename || *loc.begin.filename != *loc.end.filename))
        os << '-' << *loc.end.filename << ':' << loc.end.line << '.' << end_col;
    else if (loc.begin.line < loc.end.line)
        os << '-' << loc.end.line << '.' << end_col;
    else if (loc.begin.column < end_col)
        os << '-' << end_col;
    return os;
}

} // namespace yy
