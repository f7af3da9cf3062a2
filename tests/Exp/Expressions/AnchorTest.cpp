/*
 * Evaluates anchors against a score whose label A sits at beat 6, and checks the value, the
 * reported errors, the printed form, the comparison and the check of the registry. Each test
 * starts from a Scored, which ties the score to a core and captures the console while it lives.
 * Anchors are built on that core after the Scored, so they are destroyed before it.
 */
#include "Exp/Expressions/Anchor.h"

#include "Base/Error.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Support/Reports.h"
#include "Tree/Score.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

yy::location here() {
    yy::location l;
    l.initialize(nullptr, 1, 1);
    return l;
}

bool reported(const host_console::Capture& c, const std::string& text) {
    return reports::mentions(reports::errors(c), text);
}

struct Scored {
    Scored() : score(nullptr, "anchors", false, false) {
        host_console::set_echo(false);
        score.register_label("A", 6.0, nullptr);
        core.set_score(&score);
    }
    ~Scored() {
        // Members are destroyed in reverse order, the score before the core, so the core must let
        // go of the score here or it would keep a dangling pointer.
        core.set_score(nullptr);
        host_console::set_echo(true);
        reset_global_error_counter();
    }
    corvala_core core;
    Score score;
    host_console::Capture capture;
};

TEST(Anchor, BeatsFromNowToTheLabel) {
    const struct {
        const char* label;
        double rnow;
        short verbosity;
        double expected; // NaN: undefined
        const char* error;
    } cases[] = {
        {"A", 4.0, 0, 2.0, nullptr},
        {"A", 6.5, 0, 0.0, nullptr},
        {"A", 6.5, 1, 0.0, "anchor A is late (-0.5)"},
        {"B", 0.0, 0, std::nan(""), "Unknow anchor B"},
    };
    // At beat 4 the distance is 6 - 4 = 2. At 6.5 it is -0.5, which comes back as 0, and the
    // lateness is reported only at verbosity 1.
    for (const auto& c : cases) {
        Scored s;
        s.core.corvala_verbosity(c.verbosity);
        s.core.global_environment()->rnow = c.rnow;
        Anchor a(&s.core, c.label, here());
        const Value v = a.eval();
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(v.forget().is<UndefValue>()) << c.label << " at " << c.rnow;
        } else {
            ASSERT_TRUE(v.is_numeric()) << c.label << " at " << c.rnow;
            EXPECT_DOUBLE_EQ(v->get_double(), c.expected) << c.label << " at " << c.rnow;
        }
        if (c.error)
            EXPECT_TRUE(reported(s.capture, c.error)) << c.error;
        else
            EXPECT_TRUE(reports::errors(s.capture).empty()) << c.label;
    }
}

TEST(Anchor, PrintsAndComparesAsItself) {
    Scored s;
    Anchor a(&s.core, "A", here());
    Anchor b(&s.core, "A", here());
    std::ostringstream os;
    a.show(os, 0);
    EXPECT_EQ(os.str(), "A.align");
    EXPECT_EQ(a.compare(a), 0);
    // Comparison goes by identity: b has the same label and core as a, yet differs.
    EXPECT_NE(a.compare(b), 0);
}

// Only the anchors of the object being checked count, and only once they were given an
// action, even a missing one.
TEST(Anchor, CheckOfReferencesIsPerObject) {
    Scored s;
    corvala_core other;
    Anchor never(&s.core, "N", here());
    EXPECT_TRUE(Anchor::check_all_references(&s.core));
    {
        Anchor missing(&s.core, "M", here());
        missing.set_ambiant_action(nullptr);
        // The clone ends with this scope too, so the last check below covers copies as well.
        std::unique_ptr<Anchor> copy(missing.clone());
        EXPECT_TRUE(Anchor::check_all_references(&other));
        EXPECT_FALSE(Anchor::check_all_references(&s.core));
        EXPECT_TRUE(reported(s.capture, "Cannot resolve anchor: M.align (missing ambiant action)"));
    }
    // A destroyed anchor leaves the registry.
    EXPECT_TRUE(Anchor::check_all_references(&s.core));
}

} // namespace
