// Values built during static initialisation, before main, in a file other than the value
// model's: the start-up guard of this file runs the start-up of the value model first.
#include "Exp/Values/ValueTestSupport.h"

#include <gtest/gtest.h>

namespace {

const Value early_tab = vt::make_tab({IntValue(1), vt::str("a"), FloatValue(2)});
const std::string early_text = vt::show(early_tab) + " " + Value::undef->kindname() + " " +
                               std::to_string(early_tab->rank()) + " " +
                               std::to_string(Kind::string2tag("int"));

} // namespace

TEST(StaticInit, ValuesWorkBeforeMain) {
    EXPECT_EQ(early_text, "TAB[1, \"a\", 2.0] Undef 8 4");
}
