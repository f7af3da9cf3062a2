/*
 * Checks the event trace by feeding it string streams and comparing what it writes or reads with
 * literal text. A format says which columns a line has, and the same format must serve the writer
 * and the reader, as the round trip shows. Reading answers 0, a positive code for the column that
 * could not be read, or -1 when there is no line number to get. The last test works on real files:
 * it checks the permissions of the folder, the refusal to reuse a name and the refusal of names
 * that would leave the folder.
 */
#include "Tree/EventTrace.h"
#include "Base/Error.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using host_console::Capture;
using host_console::LineKind;

namespace {

// The trace takes ownership of the stream, so a raw pointer is kept to read it afterwards. The
// text is copied out while the trace is still alive, because the stream is destroyed with it.
std::string written(const EventTraceFormat& format, const EventLine& line) {
    auto out = std::make_unique<std::ostringstream>();
    std::ostringstream* raw = out.get();
    EventTrace trace(nullptr, std::move(out), format);
    EXPECT_EQ(trace.write_line(&line), 0);
    return raw->str();
}

TEST(EventTrace, WrittenLines) {
    EventLine line;
    line.number = 12;
    line.date1 = 1.5;
    line.date2 = 7.25;
    line.value = 0.5f;
    line.label = "m1";
    line.word = "go";
    struct Case {
        EventTraceFormat format;
        const char* text;
    };
    // The first flag turns the date column on and the second picks date1 (1.500) over date2
    // (7.250); with the first off, the second changes nothing. A width of 4 puts 12 in five
    // columns, a width of 2 in three.
    const Case cases[] = {
        {{4, false, true, false, false, false}, "   12  \n"},
        {{4, true, true, false, false, false}, "   12      1.500 \n"},
        {{4, true, false, false, false, false}, "   12      7.250 \n"},
        {{2, true, true, true, true, true}, " 12    1.500 0.5 \"m1\" go\n"},
        // Without values the label's opening quote is padded on its right.
        {{2, false, true, false, true, false}, " 12  \"  m1\" \n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(written(c.format, line), c.text);
}

TEST(EventTrace, LinesReadBack) {
    struct Case {
        EventTraceFormat format;
        const char* text;
        int status;
        EventLine line;
    };
    // A -1 or an empty string in the expected line stands for a column the format leaves out.
    // Numbers may be hexadecimal (0x1f is 31), and blanks after a label's opening quote are
    // dropped while those inside it stay. The status tells the column that failed: 4 for a date, 5
    // for the value, 6 for a label without quotes.
    const Case cases[] = {
        {{2, true, true, true, true, true},
         "# comment\n 12    1.500 0.5 \"m1\" go\n",
         0,
         {12, 1.5, -1, 0.5f, "m1", "go"}},
        {{2, true, false, false, false, false}, "0x1f 2.5\n", 0, {31, -1, 2.5, -1, "", ""}},
        {{2, false, true, false, true, false},
         " 12  \"  m1 x\" \n",
         0,
         {12, -1, -1, -1, "m1 x", ""}},
        {{2, false, true, false, true, false}, "3 \"\"\n", 0, {3, -1, -1, -1, "", ""}},
        {{2, true, true, false, false, false}, "4\n", 4, {4, -1, -1, -1, "", ""}},
        {{2, false, true, true, false, false}, "4 x\n", 5, {4, -1, -1, -1, "", ""}},
        {{2, false, true, false, true, false}, "4 m1\n", 6, {4, -1, -1, -1, "", ""}},
        {{2, false, true, false, false, false}, "no number\n", -1, {-1, -1, -1, -1, "", ""}},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        EventTrace trace(&in, nullptr, c.format);
        EventLine line;
        EXPECT_EQ(trace.read_line(&line), c.status) << c.text;
        EXPECT_EQ(line.number, c.line.number) << c.text;
        // After a failure the line number is still the one read, but the other columns are not
        // compared.
        if (c.status != 0) continue;
        EXPECT_EQ(line.date1, c.line.date1) << c.text;
        EXPECT_EQ(line.date2, c.line.date2) << c.text;
        EXPECT_EQ(line.value, c.line.value) << c.text;
        EXPECT_EQ(line.label, c.line.label) << c.text;
        EXPECT_EQ(line.word, c.line.word) << c.text;
    }
}

TEST(EventTrace, RoundTripAndOptions) {
    EventTraceFormat f{3, true, true, true, true, true};
    auto out = std::make_unique<std::ostringstream>();
    std::ostringstream* raw = out.get();
    std::string written;
    {
        EventTrace w(nullptr, std::move(out), f);
        for (int k = 1; k <= 3; ++k) {
            EventLine l;
            l.number = k;
            // Halves print exactly with three decimals, so the dates can be compared for equality
            // after the round trip.
            l.date1 = k * 0.5;
            l.value = static_cast<float>(k);
            l.label = "e" + std::to_string(k);
            l.word = std::string(1000, 'w'); // longer than the old line buffer
            EXPECT_EQ(w.write_line(&l), 0);
        }
        EXPECT_EQ(w.flush(), 0);
        EXPECT_TRUE(w.eof() == false);
        // The writer owns its stream: read what it wrote before it goes.
        written = raw->str();
    }
    // The option line comes first and read_option consumes it, which leaves the stream at the
    // first event line for the loop below.
    std::istringstream in("#!dates\n" + written);
    EventTrace r(&in, nullptr, f);
    std::string word;
    EXPECT_EQ(r.read_option(&word), 0);
    EXPECT_EQ(word, "dates");
    for (int k = 1; k <= 3; ++k) {
        EventLine l;
        ASSERT_EQ(r.read_line(&l), 0);
        EXPECT_EQ(l.number, k);
        EXPECT_EQ(l.date1, k * 0.5);
        EXPECT_EQ(l.label, "e" + std::to_string(k));
        EXPECT_EQ(l.word.size(), 1000u);
    }
    EventLine end;
    EXPECT_EQ(r.read_line(&end), -1);
    std::istringstream plain("12 x\n");
    EventTrace p(&plain, nullptr, f);
    // A line that is no option gives 1 and is used up all the same: the second call finds the end
    // of the stream and gives -1.
    EXPECT_EQ(p.read_option(&word), 1);
    EXPECT_EQ(p.read_option(&word), -1);
    // 3 * 60 / 120 = 1.5, and the second call goes back the same way.
    EXPECT_DOUBLE_EQ(EventTrace::relative_to_s(3, 120), 1.5);
    EXPECT_DOUBLE_EQ(EventTrace::s_to_relative(1.5, 120), 3);
}

TEST(EventTrace, FilesStayInTheirFolder) {
    Capture capture;
    std::string path;
    // A private folder by default.
    auto out = EventTrace::create_file("", "trace.txt", path);
    ASSERT_NE(out, nullptr);
    *out << "1\n";
    // Destroying the stream closes the file, so the buffered text is on disk before it is read
    // back.
    out.reset();
    const std::string folder = path.substr(0, path.rfind('/'));
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ifstream back(path);
    std::string first;
    std::getline(back, first);
    EXPECT_EQ(first, "1");

    // Where the user asked, created once: an existing name (or link) is never reused.
    std::string again;
    // The error counter is global, so it is cleared for the refusal below to count as exactly one.
    reset_global_error_counter();
    EXPECT_EQ(EventTrace::create_file(folder, "trace.txt", again), nullptr);
    EXPECT_EQ(get_global_error_counter(), 1);
    ASSERT_EQ(symlink(path.c_str(), (folder + "/link.txt").c_str()), 0);
    EXPECT_EQ(EventTrace::create_file(folder, "link.txt", again), nullptr);

    const char* names[] = {"../escape.txt", "a/b.txt", "..", ".", ""};
    for (const char* name : names) {
        capture.clear();
        EXPECT_EQ(EventTrace::create_file(folder, name, again), nullptr) << name;
        EXPECT_EQ(capture.texts(LineKind::error).front(),
                  std::string("Event trace: '") + name +
                      "' is not a file name (no folder part, not . or ..)");
    }
    // A nonzero result means the file does not exist: the refused name left nothing in the parent
    // folder.
    EXPECT_NE(access((folder + "/../escape.txt").c_str(), F_OK), 0);
    // rmdir removes an empty folder only, so the link and the file must go first.
    unlink((folder + "/link.txt").c_str());
    unlink(path.c_str());
    rmdir(folder.c_str());
}

} // namespace
