/*
 * Converts note names to midicents and compares both the value and the error report with a table.
 * A name is a letter in either case, optional accidentals, an octave and optional signed cents;
 * anything left over or missing makes it refused with -999 and one error.
 */
#include "Tree/NoteName.h"
#include "Base/Error.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

using host_console::Capture;
using host_console::LineKind;

namespace {

struct Case {
    const char* name;
    double midicents; // -999 when the name is refused
    // Null when the name converts; otherwise the exact text of the single error expected.
    const char* report;
};

} // namespace

TEST(NoteName, ConvertsOrReports) {
    // C4 is 6000, an octave is 1200 and an accidental moves by 100: Bb3 is 6000 - 1200 + 1100 -
    // 100 = 5800, and C20 is 6000 + 16 * 1200 = 25200. Octaves run from 0 to 20 here; outside them
    // the report blames the octave, not the pitch.
    const Case cases[] = {
        {"C4", 6000, nullptr},
        {"c4", 6000, nullptr},
        {"A4", 6900, nullptr},
        {"Bb3", 5800, nullptr},
        {"bb4", 7000, nullptr}, // the letter b, then a flat
        {"C#4", 6100, nullptr},
        {"C##4", 6200, nullptr},
        {"Ebb4", 6200, nullptr},
        {"Fx4", 6700, nullptr},
        {"Cb4", 5900, nullptr},
        {"C0", 1200, nullptr},
        {"C20", 25200, nullptr},
        {"C4+50", 6050, nullptr},
        {"C4-25", 5975, nullptr},
        // A two-digit octave is an octave, not an octave and cents.
        {"C10", 13200, nullptr},
        {"C12", 15600, nullptr},
        {"C21", -999, "octave error in note 'C21'"},
        {"C-1", -999, "octave error in note 'C-1'"},
        {"C99999999999999999999", -999, "octave error in note 'C99999999999999999999'"},
        {"H4", -999, "error unknow pitch 'H4'"},
        {"C", -999, "error unknow pitch 'C'"},
        {"", -999, "error unknow pitch ''"},
        // Names that would otherwise read as some other pitch.
        {"C#", -999, "error unknow pitch 'C#'"},
        {"Ebb", -999, "error unknow pitch 'Ebb'"},
        {"Cx", -999, "error unknow pitch 'Cx'"},
        {"Cq4", -999, "error unknow pitch 'Cq4'"},
        {"C4x", -999, "error unknow pitch 'C4x'"},
        {"C4+", -999, "error unknow pitch 'C4+'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture;
        // The counter is global and would otherwise carry the errors of earlier cases into this
        // one.
        reset_global_error_counter();
        EXPECT_EQ(symb_to_midicent(c.name), c.midicents);
        auto errors = capture.texts(LineKind::error);
        if (c.report) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], c.report);
            EXPECT_EQ(get_global_error_counter(), 1);
        } else {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(get_global_error_counter(), 0);
        }
    }
}
