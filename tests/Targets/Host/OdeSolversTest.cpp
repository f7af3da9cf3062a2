// The linear solvers of implicit ODE systems, played by the command-line host on the real
// object: LAPACK against the built-in dense solver on a stiff system, and what the
// statistics name.
#include "Support/Reports.h"
#include "Targets/Host/CommandLineHost.h"
#include "Targets/Max/corvala_max.h"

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

struct Played {
    int status = 0;
    std::string out;
    // What the process wrote on its standard error (the integrator's statistics).
    std::string err;
    // receiver -> the atoms of each line it got, in order
    std::map<std::string, std::vector<std::vector<std::string>>> received;
    std::vector<std::string> errors;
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
    std::istringstream lines(p.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string date, kind, name, selector;
        words >> date >> kind;
        if (kind == "error") {
            p.errors.push_back(line.substr(line.find('"') + 1));
            p.errors.back().pop_back();
            continue;
        }
        if (kind != "recv") continue;
        words >> name >> selector;
        std::vector<std::string> atoms;
        if (selector != "list" && selector != "int" && selector != "float")
            atoms.push_back(selector);
        for (std::string a; words >> a;)
            atoms.push_back(a);
        p.received[name].push_back(atoms);
    }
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

} // namespace
