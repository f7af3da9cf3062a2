// The tests' main: what a test writes on standard output and standard error (console
// lines, log lines, a child program's output) is kept aside while it runs and shown only
// when the test fails, so that a passing run prints its results alone and a failure keeps
// everything that led to it. CORVALA_TEST_VERBOSE=1 lets everything through.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The test in progress when a crash or a sanitizer's abort ends the program: what it had
// printed, its report included, is written out before the program dies.
volatile sig_atomic_t crash_capture = -1;
volatile sig_atomic_t crash_output = -1;

void replay_fd(int from, int to) {
    if (from < 0 || to < 0 || lseek(from, 0, SEEK_SET) < 0) return;
    char block[8192];
    ssize_t n = 0;
    while ((n = read(from, block, sizeof block)) > 0) {
        ssize_t written = 0;
        while (written < n) {
            const ssize_t w = write(to, block + written, static_cast<size_t>(n - written));
            if (w <= 0) return;
            written += w;
        }
    }
}

extern "C" void replay_on_crash(int sig) {
    replay_fd(crash_capture, crash_output);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

class QuietTests : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override {
        std::fflush(stdout);
        std::fflush(stderr);
        char name[] = "/tmp/corvala-test-output-XXXXXX";
        capture_ = mkstemp(name);
        if (capture_ < 0) return;
        unlink(name);
        saved_out_ = dup(STDOUT_FILENO);
        saved_err_ = dup(STDERR_FILENO);
        dup2(capture_, STDOUT_FILENO);
        dup2(capture_, STDERR_FILENO);
        crash_capture = capture_;
        crash_output = saved_out_;
    }

    // Runs before the result printer's own end line (listeners end in reverse order), so a
    // failure's assertion messages, which the printer wrote while captured, come out here
    // in the order they were made, among the test's own lines.
    void OnTestEnd(const testing::TestInfo& info) override {
        if (capture_ < 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        crash_capture = -1;
        dup2(saved_out_, STDOUT_FILENO);
        dup2(saved_err_, STDERR_FILENO);
        close(saved_out_);
        close(saved_err_);
        if (info.result() != nullptr && info.result()->Failed()) replay();
        close(capture_);
        capture_ = -1;
    }

private:
    void replay() const {
        if (lseek(capture_, 0, SEEK_SET) < 0) return;
        char block[8192];
        ssize_t n = 0;
        while ((n = read(capture_, block, sizeof block)) > 0) {
            ssize_t written = 0;
            while (written < n) {
                const ssize_t w =
                    write(STDOUT_FILENO, block + written, static_cast<size_t>(n - written));
                if (w <= 0) return;
                written += w;
            }
        }
    }

    int capture_ = -1;
    int saved_out_ = -1;
    int saved_err_ = -1;
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Line by line, so that a failing test's lines on both streams come back in order.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* verbose = std::getenv("CORVALA_TEST_VERBOSE");
    if (verbose == nullptr || std::strcmp(verbose, "1") != 0) {
        testing::UnitTest::GetInstance()->listeners().Append(new QuietTests);
        // Aborts only: the sanitizers keep their own handlers for faults, and end in an
        // abort once they have written their report.
        std::signal(SIGABRT, replay_on_crash);
    }
    return RUN_ALL_TESTS();
}
