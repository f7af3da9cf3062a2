/*
 * Writes real files in a private folder through a set of named output files and reads them back
 * from disk once closed. The set returns the same file object for the same name, and that object
 * moves between open and closed: a path is settled while it is open and can change after that.
 * Closing, alone or through the set, is what makes the text certain to be on disk, so each content
 * check comes after it.
 */
#include "Exp/Environment/OutputFiles.h"

#include "Base/FileAccess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The buffer size asked for and the one the file reports.
struct BufferCase {
    long given;
    long kept;
};

class OutputFileBuffers : public ::testing::TestWithParam<BufferCase> {};

std::string content(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

} // namespace

TEST_P(OutputFileBuffers, SizesAreBoundedAndEveryBufferFlushesOnClose) {
    std::string folder, why;
    ASSERT_TRUE(make_private_folder("ofile", folder, why)) << why;
    const std::string path = folder + "/f.txt";
    OutputFiles files;
    OFile& f = files.make("f", path, GetParam().given);
    ASSERT_TRUE(f.open());
    EXPECT_TRUE(f.open()) << "an open file stays as it is";
    // Sizes 0, 1 and 3 are kept, any negative one tested becomes -1, and 5000 is cut to 1024.
    EXPECT_EQ(f.buffer_size(), GetParam().kept);
    // Four characters, one more than the buffer of 3 holds, so that case also covers a text larger
    // than its buffer.
    EXPECT_TRUE(f.write("one\n"));
    f.close();
    EXPECT_EQ(content(path), "one\n");
    // A closed file refuses the text and says so by its result.
    EXPECT_FALSE(f.write("lost"));
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Sizes, OutputFileBuffers,
                         ::testing::Values(BufferCase{1, 1}, BufferCase{0, 0}, BufferCase{-7, -1},
                                           BufferCase{3, 3}, BufferCase{5000, 1024}));

TEST(OutputFiles, ARegistrationKeepsItsPathWhileOpenAndTakesANewOneOnceClosed) {
    std::string folder, why;
    ASSERT_TRUE(make_private_folder("ofile", folder, why)) << why;
    OutputFiles files;
    OFile& f = files.make("f", folder + "/a.txt", 1);
    ASSERT_TRUE(f.open());
    // The name alone identifies the registration: the same object comes back, and the new path is
    // ignored because the file is open.
    EXPECT_EQ(&files.make("f", folder + "/b.txt", 1), &f);
    EXPECT_EQ(f.path(), folder + "/a.txt");
    f.write("a");
    f.close();
    files.make("f", folder + "/b.txt", 1).open();
    f.write("b");
    files.close_all();
    EXPECT_EQ(content(folder + "/a.txt"), "a");
    EXPECT_EQ(content(folder + "/b.txt"), "b");
    // A lookup by an unknown name gives null.
    EXPECT_EQ(files.get_file("g"), nullptr);

    // Reopening empties the file again.
    files.make("f", folder + "/b.txt", 1).open();
    files.close_all();
    EXPECT_EQ(content(folder + "/b.txt"), "");
    std::filesystem::remove_all(folder);
}
