// The printed form of a map value in score syntax: a map literal when every dimension
// shares the first one's breakpoints, else an aggregation of one-dimension literals. Into
// a string buffer the parts are aligned on the column where they start.
#include "Exp/Maps/NewInterpolatedMap.h"

#include "Base/TextUtils.h"

#include <functional>
#include <string>

namespace {

// Writes a map as text, laid out in columns when the stream's current column can be known. `show`
// chooses the form, then leaves the body either to `show_body_single_breakpoint` for all
// dimensions at once or to each dimension's own `show_body`. The shared body is a row of tabs
// written by `tab_of`, which calls a writer once per dimension. A writer prints nothing for a
// segment its dimension lacks, so the slot stays empty but keeps its place. A negative result of
// `char_since_endl` turns the indentation off.
void line_break(std::ostream& os) {
    os << '\n' << std::flush;
}

void blanks(std::ostream& os, int count) {
    // Callers subtract 2 from a column, so the count can be negative; converted to `size_t` it
    // would ask for a huge string.
    if (count > 0) os << std::string(static_cast<size_t>(count), ' ');
}

// "TAB[" entry of every dimension, separated by ", ", "]".
void tab_of(std::ostream& os, size_t count, const std::function<void(size_t)>& write) {
    os << "TAB[";
    for (size_t i = 0; i < count; ++i) {
        if (i) os << ", ";
        write(i);
    }
    os << "]";
}

} // namespace

std::ostream& NewInterpolatedMap::show(std::ostream& os) const {
    if (dims_.empty()) return os << "NIM{ <bad formed nim (no breakpoints)> }";
    if (!multiple_breakpoints()) {
        os << "NIM { ";
        show_body_single_breakpoint(os);
        return os << " }";
    }
    os << "@aggregate(";
    const int column = char_since_endl(os);
    for (size_t k = 0; k < dims_.size(); ++k) {
        if (column >= 0 && k > 0) {
            line_break(os);
            blanks(os, column - 2);
        }
        os << "nim{";
        dims_[k].show_body(os);
        if (k + 1 == dims_.size()) {
            os << "})";
        } else {
            os << "}, ";
            line_break(os);
        }
    }
    return os;
}

std::ostream& NewInterpolatedMap::show_body_single_breakpoint(std::ostream& os) const {
    if (dims_.empty()) return os << " <bad formed nim> ";
    // A single dimension is written with plain numbers, without the tabs used below.
    if (dims_.size() == 1) return dims_.front().show_body(os);

    const size_t n = dims_.size();
    const bool continuous = is_continuous();
    // Segment j of dimension i, when that dimension has it.
    auto segment = [this](size_t i, size_t j) -> const SimpleScalarNim* {
        const std::vector<SimpleScalarNim>& s = dims_[i].segments;
        return j < s.size() ? &s[j] : nullptr;
    };
    auto first_value = [&](size_t i) {
        if (const SimpleScalarNim* s = segment(i, 0)) os << double_text(s->y0);
    };

    const int c0 = char_since_endl(os);
    tab_of(os, n, [&](size_t i) {
        if (!dims_[i].breakpoints.empty()) os << double_text(dims_[i].breakpoints.front());
    });
    // In a continuous map each segment starts where the one before ended, so the start values are
    // written once here; otherwise each segment writes its own below. Two continuous dimensions, 0
    // to 1 and 5 to 7 over 2 from abscissa 0, read like TAB[0, 0] TAB[0, 5], TAB[2, 2] TAB[1, 7]
    // and a tab of types.
    if (continuous) {
        os << " ";
        tab_of(os, n, first_value);
    }
    // Measured after the heading, this column is where each later segment begins.
    const int c1 = char_since_endl(os);
    for (size_t j = 0; j < dims_.front().segments.size(); ++j) {
        os << ", ";
        // The returned writer copies `member`, because this parameter no longer exists when
        // `tab_of` calls the writer.
        auto field = [&](double SimpleScalarNim::*member) {
            return [&, member](size_t i) {
                if (const SimpleScalarNim* s = segment(i, j)) os << double_text(s->*member);
            };
        };
        if (!continuous) {
            tab_of(os, n, field(&SimpleScalarNim::y0));
            os << " ";
        }
        tab_of(os, n, field(&SimpleScalarNim::d));
        os << " ";
        tab_of(os, n, [&](size_t i) {
            if (const SimpleScalarNim* s = segment(i, j)) os << double_text(s->end_value());
        });
        os << " ";
        tab_of(os, n, [&](size_t i) {
            const SimpleScalarNim* s = segment(i, j);
            if (!s) return;
            os << interpol_to_pr_str(s->kind);
            // The test relies on the order of the enumeration: kinds from `IT_POLY3` upward also
            // print their coefficients and start value.
            if (s->kind >= IT_POLY3)
                os << "(" << double_text(s->u) << ", " << double_text(s->v) << ", "
                   << double_text(s->w) << ", " << double_text(s->y0) << ")";
        });
        if (c1 >= 0) {
            line_break(os);
            blanks(os, c1);
        }
    }
    if (c0 >= 0) {
        line_break(os);
        blanks(os, c0 - 2);
    }
    return os;
}
