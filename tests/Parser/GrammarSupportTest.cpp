#include "Parser/GrammarSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace {

// Labels made from numbers must read as the stream printed them, or listings change.
TEST(DefaultStreamText, ReadsAsAStreamPrintsIt) {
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
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::denorm_min()};
    for (double x : values) {
        std::ostringstream os;
        os.imbue(std::locale::classic());
        os << x;
        EXPECT_EQ(parse::default_stream_text(x), os.str()) << x;
    }
}

} // namespace
