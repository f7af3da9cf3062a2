/*
 * Checks that parse::default_stream_text gives, for each double of a table, the text an output
 * stream in the classic locale prints with its default settings.
 */
#include "Parser/GrammarSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace {

// Labels made from numbers must read as the stream printed them, or listings change.
TEST(DefaultStreamText, ReadsAsAStreamPrintsIt) {
    // Many values sit at the edges of the default format, which keeps six significant digits:
    // 999999 prints in full but 1000000 as 1e+06, 0.0001 in full but 0.00001 as 1e-05. 18123.25
    // lies halfway between two six-digit texts and tests the rounding.
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             1.5,
                             0.25,
                             1.0 / 3,
                             123456.0,
                             1234567.0,
                             0.0001,
                             0.00001,
                             -2.75,
                             1e21,
                             3.14159265358979,
                             99999.95,
                             8123.25,
                             18123.25,
                             -18123.75,
                             0.075,
                             0.001,
                             100000.5,
                             999999.0,
                             1000000.0,
                             123.456,
                             1234.567,
                             0.3,
                             4096.125,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::denorm_min()};
    for (double x : values) {
        std::ostringstream os;
        // A new stream takes the global locale, which could bring a decimal comma.
        os.imbue(std::locale::classic());
        os << x;
        // Comparing texts lets NaN match itself and tells -0 from 0.
        EXPECT_EQ(parse::default_stream_text(x), os.str()) << x;
    }
}

} // namespace
