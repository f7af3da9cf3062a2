// Speed of the score front end on large and hostile texts:
// - throughput of the score scanner on a generated 10 MB score, beside a flex scanner of
//   the same token set whose actions do nothing (baseline_scanner.ll); the ratio of the
//   two is reported as "vs_baseline" and is meant to stay at or above 0.9;
// - one token of 1, 2, 4 and 8 MB of each long shape: the time must double with the size;
// - a short text whose macros fan out, which must end at the work budget of the load;
// - the score's position queries on a score of 100,000 events.
#include "Base/Error.h"
#include "Parser/keywords.h"
#include "Parser/parsedriver.h"
#include "Parser/scanner.h"
#include "Platform/Max/ext_console.h"
#include "Tree/Pitch.h"
#include "Tree/Score.h"
#include "Tree/ScoreOwner.h"
#include "baseline_scanner.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using token = yy::Parser::token;

// Scans the whole text as a string parse does; answers the number of tokens.
std::size_t scan_score(const std::string& text) {
    ParseDriver driver;
    Scanner scanner(text, &driver, SCORE_SYNTAX);
    driver.scanner = &scanner;
    yy::location location;
    std::size_t tokens = 0;
    for (;;) {
        yy::Parser::semantic_type slot;
        int code = driver.tokenify(&slot, &location);
        if (code == 0) break;
        drop_token_value(code, slot);
        ++tokens;
    }
    driver.scanner = nullptr;
    return tokens;
}

// A score of about `bytes` bytes: events with labels, attributes and actions, numbers,
// strings, variables, comments and operators, in the proportions of a written score.
// Event labels are all distinct; the other words come from a small vocabulary.
std::string generated_score(std::size_t bytes) {
    static const char* const names[] = {"level", "gain", "pan", "freq", "cutoff", "dry", "wet"};
    std::mt19937 rng(1234);
    std::string text;
    text.reserve(bytes + 256);
    text += "bpm 60\n@macro_def @fade($a) { curve c @grain := 0.05s { $x { {0} $a {1} } } }\n";
    for (long n = 0; text.size() < bytes; ++n) {
        const std::string name = names[rng() % 7];
        text += "NOTE C" + std::to_string(3 + n % 4) + " " + std::to_string(1 + n % 3) + "/2 m" +
                std::to_string(n) + " @fermata\n";
        text += "    " + name + " " + std::to_string(rng() % 1000) + " " +
                std::to_string(rng() % 100) + "." + std::to_string(rng() % 100) + " \"text " +
                name + "\"  ; a comment at the end of the line\n";
        text += "    0.5 group g" + std::to_string(n % 8) + " @tight, @local {\n";
        text += "        let $" + name + " := $" + name + " * 2 + " + std::to_string(n % 17) + "\n";
        text += "        if ($" + name + " >= 10 && $x != 0) { print \"big\" }\n";
        text += "    }\n";
        if (n % 10 == 0) text += "// a line of comment between events\n";
        if (n % 25 == 0) text += "CHORD (C4 E4 G4) 1 @hook\nTRILL (7200 7400) 1/4\n";
    }
    return text;
}

const std::string& ten_megabytes() {
    static const std::string text = generated_score(std::size_t(10) << 20);
    return text;
}

// The machine is shared: the two scanners are compared on the time of this thread.
double thread_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void quiet() {
    host_console::set_echo(false);
}

void BM_ScoreScanner(benchmark::State& state) {
    quiet();
    const std::string& text = ten_megabytes();
    // The first scan of the process also stores every new text; later loads of the same
    // score (a rehearsal reloads it many times) find them stored.
    const double first = thread_seconds();
    std::size_t tokens = scan_score(text);
    state.counters["first_MB/s"] =
        static_cast<double>(text.size()) / (thread_seconds() - first) / 1e6;
    double own = 0, baseline = 0;
    for (auto _ : state) {
        const double t0 = thread_seconds();
        tokens = scan_score(text);
        const double t1 = thread_seconds();
        benchmark::DoNotOptimize(scan_baseline(text));
        const double t2 = thread_seconds();
        own += t1 - t0;
        baseline += t2 - t1;
    }
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["MB/s"] = static_cast<double>(text.size()) * state.iterations() / own / 1e6;
    state.counters["baseline_MB/s"] =
        static_cast<double>(text.size()) * state.iterations() / baseline / 1e6;
    state.counters["vs_baseline"] = baseline / own;
}
BENCHMARK(BM_ScoreScanner)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BaselineScanner(benchmark::State& state) {
    const std::string& text = ten_megabytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(scan_baseline(text));
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_BaselineScanner)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScoreScannerAlone(benchmark::State& state) {
    quiet();
    const std::string& text = ten_megabytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(scan_score(text));
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ScoreScannerAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

// One token of the given shape and size, between two ordinary words.
std::string long_token(int shape, std::size_t size) {
    switch (shape) {
    case 0:
        return "a " + std::string(size, 'x') + " b"; // identifier
    case 1:
        return "a \"" + std::string(size, 'x') + "\" b"; // string
    case 2:
        return "a // " + std::string(size, 'x') + "\nb"; // comment line
    case 3:
        return "a" + std::string(size, ' ') + "b"; // blanks
    case 4:
        return "a $" + std::string(size, 'x') + " b"; // variable
    default:
        return "a @" + std::string(size, 'x') + " b"; // @ word
    }
}

void BM_LongToken(benchmark::State& state) {
    quiet();
    const std::string text =
        long_token(static_cast<int>(state.range(0)), std::size_t(state.range(1)) << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(scan_score(text));
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
    static const char* const shapes[] = {"identifier", "string", "comment",
                                         "blanks",     "$var",   "@word"};
    state.SetLabel(std::string(shapes[state.range(0)]) + " " + std::to_string(state.range(1)) +
                   " MB");
}
BENCHMARK(BM_LongToken)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Ten macros, each calling the one before ten times, in about 440 bytes.
void BM_MacroFanOut(benchmark::State& state) {
    quiet();
    std::string text = "@macro_def @a0 { x }\n";
    for (int level = 1; level < 10; ++level) {
        text += "@macro_def @a" + std::to_string(level) + " {";
        for (int k = 0; k < 10; ++k)
            text += " @a" + std::to_string(level - 1);
        text += " }\n";
    }
    text += "@a9\n";
    std::size_t tokens = 0;
    for (auto _ : state)
        tokens = scan_score(text);
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_MacroFanOut)->Unit(benchmark::kMillisecond)->Iterations(3);

// A score of n notes of a quarter beat, every tenth a rest.
std::unique_ptr<Score> long_score(long n, ScoreOwner& owner) {
    auto score = std::make_unique<Score>(&owner, "bench.txt", false, false);
    std::vector<std::unique_ptr<Pitch>> pitches;
    for (long i = 0; i < n; ++i) {
        pitches.push_back(std::make_unique<Pitch>(Pitch::MIDICENTS, i % 10 == 9 ? 0.0f : 6000.0f));
        score->parsing_note(pitches.back().get(), 0.25, nullptr, noloc);
    }
    score->finalizeParsing_without_stateChain();
    return score;
}

void BM_NextEventPos(benchmark::State& state) {
    quiet();
    ScoreOwner owner;
    auto score = long_score(state.range(0), owner);
    const double end = state.range(0) * 0.25;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> x(0, end);
    std::vector<double> probes(1000);
    for (double& p : probes)
        p = x(rng);
    for (auto _ : state)
        for (double p : probes)
            benchmark::DoNotOptimize(score->nextEventPos(p, 1));
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_NextEventPos)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_SearchEventFromTheStart(benchmark::State& state) {
    quiet();
    ScoreOwner owner;
    auto score = long_score(state.range(0), owner);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> x(0, state.range(0) * 0.25);
    std::vector<double> probes(1000);
    for (double& p : probes)
        p = x(rng);
    for (auto _ : state)
        for (double p : probes) {
            double offset = 0;
            long index = 0;
            score->search_event(p, offset, index);
            benchmark::DoNotOptimize(index);
        }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SearchEventFromTheStart)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace
