#include "Listening/AudioTrace.h"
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

} // namespace
