/*
 * Runs real programs and touches real files to check that a program gets its argument list without
 * a shell in between, and that private folders and new files are made only on strict terms.
 * Failure comes back as a negative number or false, with a reason in a string where one is passed.
 */
#include "Base/ProcessLaunch.h"
#include "Base/FileAccess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(ProcessLaunch, ArgumentsReachTheProgramAsTheyAre) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // A shell would turn $(echo x) into x and the comparison would exit 0; status 1 shows the text
    // arrived unexpanded. Status -1 stands for a program that could not be started.
    const Case cases[] = {
        {{"true"}, 0},
        {{"false"}, 1},
        // A shell would split or run these; the program receives them whole.
        {{"test", "a; rm -rf ~", "=", "a; rm -rf ~"}, 0},
        {{"test", "$(echo x)", "=", "x"}, 1},
        {{"no-such-program-here"}, -1},
        {{}, -1},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(run_program(c.args, why), c.status) << (c.args.empty() ? "" : c.args[0]);
        if (c.status < 0) {
            EXPECT_FALSE(why.empty());
        }
    }
    std::string why;
    EXPECT_TRUE(spawn_detached({"true"}, why));
    EXPECT_FALSE(spawn_detached({"no-such-program-here"}, why));
    EXPECT_TRUE(program_in_path("true"));
    EXPECT_FALSE(program_in_path("no-such-program-here"));
    EXPECT_FALSE(program_in_path(""));
}

TEST(FileAccess, PrivateFoldersAndNewFiles) {
    std::string folder, why;
    ASSERT_TRUE(make_private_folder("corvala.test", folder, why)) << why;
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string path = folder + "/f.txt";
    const int fd = create_new_file(path, why);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_LT(create_new_file(path, why), 0); // never twice
    EXPECT_FALSE(why.empty());
    ASSERT_EQ(symlink(path.c_str(), (folder + "/l.txt").c_str()), 0);
    EXPECT_LT(create_new_file(folder + "/l.txt", why), 0); // never through a link
    // rmdir takes only an empty folder, so the link and the file go first.
    unlink((folder + "/l.txt").c_str());
    unlink(path.c_str());
    rmdir(folder.c_str());

    struct Name {
        const char* text;
        bool plain;
    };
    const Name names[] = {{"trace.txt", true}, {"..", false},     {".", false},
                          {"", false},         {"a/b", false},    {"../x", false},
                          {"/etc/x", false},   {"..hidden", true}};
    for (const Name& n : names)
        EXPECT_EQ(is_plain_file_name(n.text), n.plain) << n.text;
    // The length 3 keeps the null byte in the name; without it the string would stop after the a.
    EXPECT_FALSE(is_plain_file_name(std::string("a\0b", 3)));
}

} // namespace
