#include "Listening/AudioTrace.h"
#include "ListeningTestSupport.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using host_console::Capture;

namespace {

std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TraceTest : ::testing::Test {
    Capture capture; // keeps the posts off the terminal
    std::vector<std::string> folders;
    void TearDown() override {
        for (const auto& f : folders)
            fs::remove_all(f);
    }
};

TEST_F(TraceTest, MasksChooseTheFilesAndEachCreationIsANewSet) {
    struct Case {
        const char* mask;
        std::vector<int> open_after_step; // streams still open after one step
        std::vector<int> lines;           // lines per stream after one step
    } cases[] = {
        {"0000001", {0}, {1, -1, -1, -1, -1, -1, -1}},
        {"1111111", {0, 1, 2}, {1, 0, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        AudioTrace trace;
        trace.set_mask(std::bitset<7>(c.mask));
        ASSERT_FALSE(trace.folder().empty());
        folders.push_back(trace.folder());
        trace.write_decode(1.5, 3, 2.0, 69, 120);
        trace.write_observations({0.5, 0.25});
        trace.write_placeholders();
        for (int s = 0; s < 7; ++s) {
            const bool open = std::find(c.open_after_step.begin(), c.open_after_step.end(), s) !=
                              c.open_after_step.end();
            EXPECT_EQ(trace.is_open(s), open) << s;
        }
        const std::string first = trace.base_path();
        trace.close_print_file();
        EXPECT_TRUE(trace.is_open(0)); // a stop leaves the decode file open
        EXPECT_FALSE(trace.is_open(2));
        for (int s = 0; s < 7; ++s) {
            const std::string path = first + AudioTrace::suffix(s);
            if (c.lines[s] < 0) {
                EXPECT_FALSE(fs::exists(path)) << s;
                continue;
            }
            if (s == 0) continue; // still open, checked below
            const std::string text = read(path);
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.lines[s]) << s;
        }
        // The next start closes the set and opens a fresh one under a new name.
        ASSERT_TRUE(trace.generate_print_file());
        EXPECT_NE(trace.base_path(), first);
        EXPECT_EQ(read(first + ".out_decode.txt"), "1.5\t3\t2\t69\t120\n");
        trace.set_mask(0);
        for (int s = 0; s < 7; ++s)
            EXPECT_FALSE(trace.is_open(s));
    }
}

TEST_F(TraceTest, FilesGoIntoAPrivateFolderAndNeverThroughAnExistingName) {
    AudioTrace trace;
    trace.set_mask(std::bitset<7>("0000001"));
    folders.push_back(trace.folder());
    struct stat st;
    ASSERT_EQ(::stat(trace.folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // In a folder the user chose, a name someone already made (here a link to a file of
    // theirs) is skipped, and their file is untouched.
    char tmpl[] = "/tmp/corvala-trace-test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    folders.push_back(tmpl);
    const std::string victim = std::string(tmpl) + "/victim.txt";
    std::ofstream(victim) << "keep me";
    fs::create_symlink(victim, std::string(tmpl) + "/listening.1.out_decode.txt");
    AudioTrace chosen(tmpl);
    chosen.set_mask(std::bitset<7>("0000001"));
    EXPECT_EQ(chosen.base_path(), std::string(tmpl) + "/listening.2");
    chosen.write_decode(0, 0, 0, 0, 0);
    chosen.set_mask(0);
    EXPECT_EQ(read(victim), "keep me");
}

// The aligner writes a decode line and an observation line after every step of a traced
// performance, each start opens a new set and a stop closes the per-step files.
TEST_F(TraceTest, TheAlignerTracesEveryStep) {
    tt::FakeOwner owner;
    lt::Follower f(lt::note_score(owner, {60, 62, 64}));
    char folder[] = "/tmp/corvala-trace-test.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folders.push_back(folder);
    f.aligner.set_trace_folder(folder);
    f.aligner.inference_print_enable(std::bitset<7>("0000101"));
    ASSERT_NE(f.aligner.trace(), nullptr);
    f.aligner.startAlignment();
    const std::string first = f.aligner.trace()->base_path();
    EXPECT_EQ(first, std::string(folder) + "/listening.2"); // the mask made set 1
    f.aligner.wait_Position(1);
    f.run_until(0.5);
    f.note_on(60);
    f.run_until(1.0);
    const long steps = std::lround(f.now / f.aligner.frame_period());
    f.aligner.stopAlignment();
    EXPECT_TRUE(f.aligner.trace()->is_open(AudioTrace::decode));
    EXPECT_FALSE(f.aligner.trace()->is_open(AudioTrace::observations));

    const std::string obs = read(first + ".out_obs.txt");
    EXPECT_EQ(std::count(obs.begin(), obs.end(), '\n'), steps);
    // One value per state, the wait's dummy state left out.
    const std::string last_line = obs.substr(obs.rfind('\n', obs.size() - 2) + 1);
    EXPECT_EQ(std::count(last_line.begin(), last_line.end(), '\t'),
              static_cast<long>(f.chain().states().size()) - (f.chain().dummy_state() ? 1 : 0));
    f.aligner.startAlignment();
    EXPECT_NE(f.aligner.trace()->base_path(), first);
    const std::string decode = read(first + ".out_decode.txt");
    EXPECT_EQ(std::count(decode.begin(), decode.end(), '\n'), steps);
    // The last step stands on event 1 (6000 midicents, beat 0) at 60 BPM.
    const std::string last_decode = decode.substr(decode.rfind('\n', decode.size() - 2) + 1);
    EXPECT_EQ(last_decode.substr(last_decode.find('\t')), "\t1\t0\t6000\t60\n");
    f.aligner.inference_print_enable(0);
}

} // namespace
