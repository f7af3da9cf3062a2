/*
 * Checks how names become files and how folder identifiers become paths again. The fixture builds
 * a temporary tree with a patch folder and a library folder and makes both known to the host;
 * locate then makes the full round trip, from a name to a folder identifier and file name and on
 * to an absolute path. The remaining tests cover path conversions, length limits and scripted
 * answers to the open dialog.
 */
#include "HostFixture.h"
#include "TempDir.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

namespace {

class Paths : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // With an empty path the names built below would start at the root, such as "/lib", so the
        // setup ends here.
        ASSERT_FALSE(dir.path().empty());
        dir.write("patch/concert.patch", "{}");
        // The same name exists in both folders, so the copy that is found reveals the search
        // order.
        dir.write("patch/a.txt", "patch copy");
        dir.write("lib/a.txt", "library copy");
        dir.write("lib/deep/er/b.txt", "deep");
        dir.write("lib/sub/c.txt", "c");
        // Has no extension; the executable mode set next is what makes it an "APPL".
        std::string tool = dir.write("lib/Tool", "#!/bin/sh\n");
        ::chmod(tool.c_str(), 0755);
        std::filesystem::create_directories(dir.path() + "/lib/Editor.app/Contents");
        host_path::set_search_path({dir.path() + "/lib"});
        host_path::set_patch_file(dir.path() + "/patch/concert.patch");
    }
    void TearDown() override {
        // Both settings belong to the host layer and not to the fixture, so they are undone for
        // the next test.
        host_path::set_search_path({});
        host_path::clear_patch_folder();
        HostTest::TearDown();
    }
    // The absolute path found for a name, or "" when not found.
    std::string locate(const std::string& name, const char* type = "TEXT") {
        char buffer[MAX_PATH_CHARS];
        // The search gets a writable copy because the buffer also carries the answer. strncpy
        // leaves no closing zero when the name fills it, hence the next line.
        std::strncpy(buffer, name.c_str(), sizeof buffer - 1);
        buffer[sizeof buffer - 1] = 0;
        short folder = 0;
        t_fourcc found_type = 0;
        t_fourcc wanted = 0;
        // Packs four characters with the first one highest, so "TEXT" becomes 0x54455854. A type
        // that is not null needs at least four characters.
        for (int i = 0; type && i < 4; ++i)
            wanted = (wanted << 8) | static_cast<unsigned char>(type[i]);
        // Nonzero means not found. Without a type the filter is null with a count of 0, and a file
        // of any type will do.
        if (locatefile_extended(buffer, &folder, &found_type, type ? &wanted : nullptr,
                                type ? 1 : 0))
            return "";
        char full[MAX_PATH_CHARS];
        // A text of its own keeps a failed conversion apart from a name that was not found.
        if (path_toabsolutesystempath(folder, buffer, full)) return "<no path>";
        return full;
    }
    TempDir dir;
};

TEST_F(Paths, TheSearchLooksInThePatchFolderFirstThenTheSearchPath) {
    struct Case {
        const char* name;
        const char* type;
        std::string found; // relative to the temporary folder, "" for not found
    };
    const Case cases[] = {
        {"a.txt", "TEXT", "patch/a.txt"},
        {"b.txt", "TEXT", "lib/deep/er/b.txt"},
        {"sub/c.txt", "TEXT", "lib/sub/c.txt"},
        {"c.txt", nullptr, "lib/sub/c.txt"},
        {"missing.txt", "TEXT", ""},
        {"Tool", "APPL", "lib/Tool"},
        // The caller's buffer may hold only the name it gave: the bundle is found by its
        // own name, and asking without ".app" is refused rather than overrun.
        {"Editor.app", "APPL", "lib/Editor.app"},
        {"Editor", "APPL", ""},
        {"Editor", "TEXT", ""},
        {"", "TEXT", ""},
    };
    for (const Case& c : cases) {
        // Names the failing row, since the cases share one assertion.
        SCOPED_TRACE(c.name);
        std::string expected = c.found.empty() ? "" : dir.path() + "/" + c.found;
        EXPECT_EQ(locate(c.name, c.type), expected);
    }
}

TEST_F(Paths, AnAnswerLongerThanTheNameGivenIsNeverWritten) {
    // Exactly six letters and the closing zero. The bundle's name "Editor.app" needs 11 bytes, so
    // it cannot be written back here and the search answers 1.
    char exact[7] = "Editor";
    char guard[8] = "guard!!";
    short folder = 0;
    t_fourcc found = 0, appl = FOUR_CHAR_CODE("APPL");
    EXPECT_EQ(locatefile_extended(exact, &folder, &found, &appl, 1), 1);
    EXPECT_STREQ(exact, "Editor");
    EXPECT_STREQ(guard, "guard!!");
}

TEST_F(Paths, AnAbsoluteNameIsFoundWhereItIs) {
    std::string file = dir.path() + "/lib/sub/c.txt";
    EXPECT_EQ(locate(file), file);
    EXPECT_EQ(locate(dir.path() + "/lib/sub/none.txt"), "");
}

TEST_F(Paths, ConversionsAndTheirLimits) {
    char out[MAX_PATH_CHARS];
    // Doubled slashes collapse, "." drops out, "a/.." cancels itself and the trailing slash goes.
    EXPECT_EQ(path_nameconform("/tmp//scores/./a/../b.txt/", out, PATH_STYLE_MAX, PATH_TYPE_BOOT),
              0);
    EXPECT_STREQ(out, "/tmp/scores/b.txt");
    short folder = 0;
    char name[MAX_FILENAME_CHARS];
    std::string file = dir.path() + "/lib/a.txt";
    ASSERT_EQ(path_frompathname(file.c_str(), &folder, name), 0);
    EXPECT_STREQ(name, "a.txt");
    EXPECT_EQ(host_path::folder_of(folder), dir.path() + "/lib");
    EXPECT_EQ(path_topathname(folder, "a.txt", out), 0);
    EXPECT_EQ(out, file);
    // As long as the whole buffer even before a folder and a closing zero are added, so the
    // conversion has to fail.
    std::string long_name(MAX_PATH_CHARS, 'x');
    EXPECT_EQ(path_toabsolutesystempath(folder, long_name.c_str(), out), 1);
    // Zero stands for no folder.
    EXPECT_EQ(path_toabsolutesystempath(0, "a.txt", out), 1);
    EXPECT_EQ(locate(std::string(MAX_FILENAME_CHARS, 'y')), "");
}

TEST_F(Paths, TheOpenDialogTakesTheDriversAnswers) {
    std::string file = dir.path() + "/lib/a.txt";
    // Answers are queued and used up in order, one for each open_dialog call: a file, a
    // cancellation, then a path that does not exist.
    host_path::answer_open_dialog(file);
    host_path::cancel_open_dialog();
    host_path::answer_open_dialog(dir.path() + "/nothing.txt");
    open_promptset("Choose an Corvala score to open");
    char name[MAX_PATH_CHARS] = "";
    short folder = 0;
    t_fourcc type = 0, text = FOUR_CHAR_CODE("TEXT");
    EXPECT_EQ(open_dialog(name, &folder, &type, &text, 1), 0);
    EXPECT_STREQ(name, "a.txt");
    EXPECT_EQ(host_path::folder_of(folder), dir.path() + "/lib");
    EXPECT_EQ(open_dialog(name, &folder, &type, &text, 1), 1); // cancelled
    EXPECT_EQ(open_dialog(name, &folder, &type, &text, 1), 1); // not a file
    EXPECT_EQ(open_dialog(name, &folder, &type, &text, 1), 1); // no answer left
    EXPECT_EQ(host_path::last_prompt(), "Choose an Corvala score to open");
    // Three of the four calls fail, yet only one error is reported: a failed dialog does not
    // always leave a message.
    EXPECT_EQ(errors().size(), 1u);
}

} // namespace
