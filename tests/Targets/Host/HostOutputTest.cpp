#include "Targets/Host/HostOutput.h"

#include <gtest/gtest.h>

using namespace corvala_host;

namespace {

TEST(HostOutput, LinesCarryTheDateTheSourceAndTheMessage) {
    host_outlet::Write w;
    w.date = 12345.6789;
    w.outlet = 2;
    w.selector = gensym("list");
    w.atoms = {host_atom::make_long(60), host_atom::make_float(0.1), host_atom::make_float(442.7),
               host_atom::make_float(3), host_atom::make_sym("cue")};
    EXPECT_EQ(outlet_line(w), "12.346 out[2] list 60 0.1 442.7 3.0 cue");

    host_outlet::Write bang;
    bang.selector = gensym("bang");
    EXPECT_EQ(outlet_line(bang), "0.000 out[0] bang");

    host_receive::Delivery d;
    d.date = 500;
    d.name = gensym("synth");
    d.selector = gensym("float");
    d.atoms = {host_atom::make_float(1e-7)};
    EXPECT_EQ(receive_line(d), "0.500 recv synth float 1e-07");

    struct Case {
        host_console::LineKind kind;
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {host_console::LineKind::post, "Score loaded", "1.000 post \"Score loaded\""},
        {host_console::LineKind::warning, "say \"hi\"", "1.000 warn \"say \\\"hi\\\"\""},
        {host_console::LineKind::error, "a\\b\nc\td\x01", "1.000 error \"a\\\\b\\nc\\td\\x01\""},
    };
    for (const Case& c : cases) {
        host_console::Line l{c.kind, nullptr, c.text, 1000};
        EXPECT_EQ(console_line(l), c.line);
    }
}

} // namespace
