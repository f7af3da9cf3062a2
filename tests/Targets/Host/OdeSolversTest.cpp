// The linear solvers of implicit ODE systems and the native functions they call, played by
// the command-line host on the real object: LAPACK against the built-in dense solver on a
// stiff system, what the statistics name, and C functions a score declares serving as
// right-hand sides and zero-crossing functions from their first use.
#include "Base/ProcessLaunch.h"
#include "Support/Reports.h"
#include "Targets/Host/CommandLineHost.h"
#include "Targets/Max/corvala_max.h"

#include "PlayedOutput.h"

#include "../../Platform/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace corvala_host;

namespace {

struct Played : host_test::PlayedOutput {
    // What the process wrote on its standard error (the integrator's statistics).
    std::string err;
};

Played play(const std::string& score_text, const std::vector<std::string>& receivers,
            std::vector<std::string> extra = {}) {
    TempDir dir;
    const std::string score = dir.write("piece.score", score_text);
    std::vector<std::string> args = {"play", score};
    for (const std::string& r : receivers) {
        args.push_back("--receive");
        args.push_back(r);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    HostSetup real;
    real.register_class = [] { ext_main(nullptr); };
    std::ostringstream out, err;
    Played p;
    testing::internal::CaptureStderr();
    p.status = run_host(args, out, err, real);
    p.err = testing::internal::GetCapturedStderr();
    p.out = out.str();
    host_test::read_played(p);
    return p;
}

double number(const std::string& s) {
    return std::strtod(s.c_str(), nullptr);
}

// The statistics blocks the integrator wrote, in the order of the calls.
std::vector<std::string> statistics(const std::string& err) {
    const std::string mark = "Solver Statistics: solve (";
    std::vector<std::string> blocks;
    for (std::size_t at = err.find(mark); at != std::string::npos;) {
        const std::size_t next = err.find(mark, at + 1);
        blocks.push_back(err.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return blocks;
}

// Robertson's chemical kinetics, a classic stiff system, and its state at t = 4.
const char* const stiff_functions = R"(
@fun_def @kinetics($t, $y, $ydot) {
    $ydot[0] := -0.04 * $y[0] + 10000.0 * $y[1] * $y[2]
    $ydot[1] := 0.04 * $y[0] - 10000.0 * $y[1] * $y[2] - 30000000.0 * $y[1] * $y[1]
    $ydot[2] := 30000000.0 * $y[1] * $y[1]
    0
}
@fun_def @none($t, $y, $ydot) {
    $ydot[0] := 0.0
    $ydot[1] := 0.0
    $ydot[2] := 0.0
    0
}
@fun_def @decay($t, $y, $ydot) {
    $ydot[0] := -$y[0]
    0
}
@fun_def @half($t, $y) { $y[0] - 0.5 }
)";
const double kinetics_at_4[] = {0.9055186, 2.240466e-5, 0.09445891};

TEST(OdeSolvers, LapackAndTheBuiltinSolverAgreeOnAStiffSystemAndTheStatisticsNameTheOneUsed) {
    struct Case {
        const char* receiver;
        std::string call;
        // The solver line of the statistics; null: an explicit system has none.
        const char* solver;
        bool root_calls;
    };
    const std::string stiff = "@solve_ode([1.0, 0.0, 0.0], 0, 4, 0.5, 2, ";
    const std::string tight = ", tolR = 0.000001, tolA = 0.0000000001, verbose = true)";
    const Case cases[] = {
        {"lapack", stiff + "fI = @kinetics, lapack = true" + tight, "   Lapack solver\n", false},
        {"dense", stiff + "fI = @kinetics, lapack = false" + tight, "   Builtin solver\n", false},
        {"mixed", stiff + "fE = @none, fI = @kinetics, lapack = true" + tight, "   Lapack solver\n",
         false},
        {"mixed_dense", stiff + "fE = @none, fI = @kinetics" + tight, "   Builtin solver\n", false},
        {"explicit", "@solve_ode([1.0], 0, 1, 0.25, 2, @decay, lapack = true, verbose = true)",
         nullptr, false},
        {"crossing", "@solve_ode([1.0], 0, 1, 0.25, 2, @decay, zcross = [@half], verbose = true)",
         nullptr, true},
    };
    std::string score = std::string(stiff_functions) + "NOTE 60 1\n";
    std::vector<std::string> receivers;
    for (const Case& c : cases) {
        receivers.push_back(c.receiver);
        score += "    " + std::string(c.receiver) + " (" + c.call + ")\n";
    }
    Played p = play(score, receivers);
    EXPECT_TRUE(p.errors.empty()) << p.out;
    const std::vector<std::string> blocks = statistics(p.err);
    ASSERT_EQ(blocks.size(), std::size(cases)) << p.err;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string& b = blocks[i];
        EXPECT_EQ(b.find("Lapack solver") != std::string::npos,
                  c.solver && std::string(c.solver).find("Lapack") != std::string::npos)
            << c.receiver << "\n"
            << b;
        if (c.solver) {
            EXPECT_NE(b.find(c.solver), std::string::npos) << c.receiver << "\n" << b;
        } else {
            EXPECT_EQ(b.find("Builtin solver"), std::string::npos) << c.receiver << "\n" << b;
        }
        // The count of root-function calls is shown only where there are such functions,
        // and then as a count the integration can have made.
        const std::string calls = "   Total number of root function's call = ";
        const std::size_t at = b.find(calls);
        EXPECT_EQ(at != std::string::npos, c.root_calls) << c.receiver << "\n" << b;
        if (at != std::string::npos) {
            const long n = std::strtol(b.c_str() + at + calls.size(), nullptr, 10);
            EXPECT_GT(n, 0) << b;
            EXPECT_LT(n, 10000) << b;
        }
    }
    // Each LAPACK run beside the built-in run of the same method.
    const std::pair<const char*, const char*> pairs[] = {{"lapack", "dense"},
                                                         {"mixed", "mixed_dense"}};
    for (const auto& [lapack, dense] : pairs) {
        const auto& with_lapack = p.received[lapack];
        const auto& builtin = p.received[dense];
        ASSERT_EQ(with_lapack.size(), 1u) << lapack << "\n" << p.out;
        ASSERT_EQ(builtin.size(), 1u) << dense << "\n" << p.out;
        ASSERT_EQ(with_lapack[0].size(), 3u) << lapack << "\n" << p.out;
        ASSERT_EQ(builtin[0].size(), 3u) << dense << "\n" << p.out;
        for (std::size_t k = 0; k < 3; ++k) {
            const double got = number(with_lapack[0][k]);
            EXPECT_NEAR(got, kinetics_at_4[k], 1e-4 * kinetics_at_4[k]) << lapack << " " << k;
            // Both solvers answer the same linear systems up to rounding, so the steps are
            // the same: they agree far inside the tolerance asked for.
            EXPECT_NEAR(got, number(builtin[0][k]), 1e-8 * kinetics_at_4[k]) << lapack << " " << k;
        }
    }
}

// C functions a score declares: a decay as a right-hand side, a threshold as a
// zero-crossing function, each with the entry the solver calls and the one the
// interpreter calls.
const char* const declared_library_source = R"(#include <vector>
using tab = std::vector<double>;
extern "C" {
long C_ext_decay(double, const tab* y, tab* ydot) {
    (*ydot)[0] = -(*y)[0];
    return 0;
}
double C_ext_half(double, const tab* y) { return (*y)[0] - 0.5; }
void* ext_decay(void** args) {
    static long r;
    r = C_ext_decay(*(double*)args[0], *(tab**)args[1], *(tab**)args[2]);
    return &r;
}
void* ext_half(void** args) {
    static double r;
    r = C_ext_half(*(double*)args[0], *(tab**)args[1]);
    return &r;
}
}
)";

using host_test::LibraryFolder;

TEST(OdeSolvers, DeclaredCFunctionsServeTheSolversFromTheirFirstUse) {
    TempDir library;
    const std::string source = library.write("declared.cpp", declared_library_source);
    const std::string so = library.path() + "/declared.so";
    std::string why;
    ASSERT_EQ(run_program({"c++", "-shared", "-fPIC", source, "-o", so}, why), 0) << why;
    const LibraryFolder allowed(library.path());
    const std::string declarations =
        "@external_def @ext_decay(\"float\", [\"float\"], [\"float\"]) -> (\"int\") = \"" + so +
        "\"\n@external_def @ext_half(\"float\", [\"float\"]) -> (\"float\") = \"" + so + "\"\n";
    struct Case {
        const char* what;
        const char* lines;
        double expected;
    };
    // Each case is a score of its own: the declared functions are not linked before it.
    const Case cases[] = {
        {"explicit side", "    r (@solve_ode([1.0], 0, 1, 0.25, 2, @ext_decay)[0])\n",
         std::exp(-1.0)},
        {"implicit side", "    r (@solve_ode([1.0], 0, 1, 0.25, 2, fI = @ext_decay)[0])\n",
         std::exp(-1.0)},
        {"zero crossing",
         "    r (@solve_ode([1.0], 0, 1, 0.25, 0, @ext_decay, zcross = [@ext_half])[2][0][0])\n",
         std::log(2.0)},
        {"kept system",
         "    $k := @solve_ode_init([1.0], 0, 1, 0.5, 2, @ext_decay)\n"
         "    r (@solve_ode_system($k, 0, [2.0], 1, 0.5, 2)[0])\n",
         2 * std::exp(-1.0)},
    };
    for (const Case& c : cases) {
        Played p = play(declarations + "NOTE 60 1\n" + c.lines, {"r"});
        EXPECT_TRUE(p.errors.empty()) << c.what << "\n" << p.out;
        ASSERT_EQ(p.received["r"].size(), 1u) << c.what << "\n" << p.out;
        ASSERT_EQ(p.received["r"][0].size(), 1u) << c.what << "\n" << p.out;
        EXPECT_NEAR(number(p.received["r"][0][0]), c.expected, 1e-3) << c.what;
    }
    // An ODE curve whose right-hand side is declared.
    Played p = play(declarations + "$y := [0.0]\nNOTE 60 20\n"
                                   "  curve c @grain := 0.25s, @action := { x $RNOW ($y[0]) } {\n"
                                   "    $y' = @ext_decay[$RNOW, $y]\n"
                                   "    $y = [1.0]\n"
                                   "  }\n",
                    {"x"}, {"--limit", "2", "--tail", "1"});
    EXPECT_TRUE(p.errors.empty()) << p.out;
    ASSERT_GE(p.received["x"].size(), 4u) << p.out;
    for (const auto& atoms : p.received["x"]) {
        ASSERT_EQ(atoms.size(), 2u) << p.out;
        EXPECT_NEAR(number(atoms[1]), std::exp(-number(atoms[0])), 1e-3) << atoms[0];
    }
}

} // namespace
