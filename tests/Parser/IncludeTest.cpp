// Included files: the input stack, its trace, its limit and every way an include fails.
#include "ScanFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

namespace {

// Tests build small files on disk, scan them and compare tokens, errors and posted messages with
// exact lists. errors() and posts() hold what was captured since the last capture.clear(), so a
// test that scans twice clears in between. usable() is a separate question: a load can give tokens
// to its last line and still be unusable because an include failed.
class IncludeTest : public ScanTest {
protected:
    // GoogleTest makes a new fixture object for each test, so the files called score.txt in
    // different tests never meet.
    TempDir dir;
};

// Three files deep: score.txt inserts a.txt in its second line, a.txt inserts b.txt in the middle
// of its only line. The invalid character sits in the innermost file, so that its report has to
// walk the whole stack.
TEST_F(IncludeTest, NestedIncludesAreTracedInnermostFirst) {
    std::string score = dir.write("score.txt", "x\n@insert a.txt\ny\n");
    std::string a = dir.write("a.txt", "p @insert b.txt q");
    std::string b = dir.write("b.txt", "\n  & z");

    // Columns on the first line of an included file start at 1, those of the outermost file at 0.
    // In a.txt the letter q has 16 characters before it and is reported at 1.17; x in score.txt is
    // at 1.0. Later lines count from 0 in both, so z, after four characters, is at 2.4.
    EXPECT_EQ(
        lines_of(scan_file(score), true),
        (std::vector<std::string>{"id 'x' " + score + ":1.0-1.1", "id 'p' " + a + ":1.1-1.2",
                                  "id 'z' " + b + ":2.4-2.5",
                                  // back just after each directive, lines going on
                                  "id 'q' " + a + ":1.17-1.18", "id 'y' " + score + ":3.0-3.1"}));
    EXPECT_EQ(errors(), (std::vector<std::string>{"invalid character (38):  '&' ",
                                                  "line 2, characters 2-3 in file '" + b + "'"}));
    // Each step outwards names the point just after the directive. "@insert a.txt" is 13
    // characters long, hence 2.13 in score.txt; "p @insert b.txt" is 15 long on a first line that
    // counts from 1, hence 1.16 in a.txt.
    EXPECT_EQ(posts(),
              (std::vector<std::string>{"line 1, characters 16-16", "in file '" + a + "'",
                                        "line 2, characters 13-13", "in file '" + score + "'",
                                        "line: 2", "\t in file '" + b + "' : " + a + ":1.16-15",
                                        "\t in file '" + a + "' : " + score + ":2.13-12",
                                        "\t in file '" + score + "' : " + score + ":1.1"}));
    // Files are recorded in the order they are opened, the outermost one included.
    EXPECT_EQ(driver.included, (std::vector<std::string>{score, a, b}));
}

TEST_F(IncludeTest, NamesAreQuotedOrPlainAndResolvedAgainstTheScoreDirectory) {
    dir.write("with blank.txt", "blank");
    dir.write("b.txt", "top");
    dir.write("sub/b.txt", "nested");
    dir.write("sub/a.txt", "@insert b.txt");
    std::string score = dir.write("score.txt", "@insert \"with blank.txt\"\n"
                                               "@INCLUDE sub/a.txt\n"
                                               "@include_once \"b.txt\"\n");
    // The b.txt named inside sub/a.txt gives 'top', not 'nested': names are resolved against the
    // directory of the score, not that of the file holding the directive. The last 'top' comes
    // from @include_once, which still reads b.txt after a plain @insert has done so.
    EXPECT_EQ(names_and_values(lines_of(scan_file(score))),
              (std::vector<std::string>{"id 'blank'", "id 'top'", "id 'top'"}));
    EXPECT_TRUE(errors().empty());
    EXPECT_TRUE(usable());
}

TEST_F(IncludeTest, TheHostSearchIsAskedWhenTheFileIsNotFound) {
    std::string elsewhere = dir.write("elsewhere/c.txt", "found");
    // The search is keyed by the full path the name would have in the score's directory, where no
    // c.txt is written.
    driver.host_paths[dir.path("c.txt")] = elsewhere;
    std::string score = dir.write("score.txt", "@insert c.txt");
    EXPECT_EQ(names_and_values(lines_of(scan_file(score))),
              (std::vector<std::string>{"id 'found'"}));
    // The path recorded is the one the search returned, not the one first tried.
    EXPECT_EQ(driver.included.back(), elsewhere);
}

TEST_F(IncludeTest, AFileThatIncludesItselfStopsAtTheLimit) {
    std::string self = dir.write("self.txt", "x\n@insert self.txt\n");
    auto tokens = scan_file(self);
    // Every open input gives one x before it includes itself again, so the token count equals the
    // number of inputs opened, the outermost among them. After the abort no input is resumed.
    EXPECT_EQ(tokens.size(), std::size_t(Scanner::max_inputs));
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "Too much inclusion or too much nested macro calls: abort"}));
    EXPECT_FALSE(usable());
}

TEST_F(IncludeTest, MissingFileFailsTheLoadOrIsIgnored) {
    std::string score = dir.write("score.txt", "@insert missing.txt\ny");
    std::string missing = dir.path("missing.txt");

    // The failed include is skipped and scanning goes on with the next line; only the load's
    // result is spoiled.
    EXPECT_EQ(names_and_values(lines_of(scan_file(score))), (std::vector<std::string>{"id 'y'"}));
    EXPECT_EQ(errors(), (std::vector<std::string>{"unable to include file '" + missing +
                                                  "': No such file or directory"}));
    EXPECT_FALSE(usable());

    capture.clear();
    // With true as second argument the same failure becomes a posted message, and the load stays
    // usable.
    EXPECT_EQ(names_and_values(lines_of(scan_file(score, true))),
              (std::vector<std::string>{"id 'y'"}));
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(posts(), (std::vector<std::string>{"ignore include file '" + missing + "'"}));
    EXPECT_TRUE(usable());
}

TEST_F(IncludeTest, MissingOutermostFile) {
    std::string missing = dir.path("none.txt");
    EXPECT_TRUE(scan_file(missing).empty());
    EXPECT_FALSE(usable());
    EXPECT_EQ(errors(), (std::vector<std::string>{"unable to include file '" + missing +
                                                  "': No such file or directory"}));

    capture.clear();
    EXPECT_TRUE(scan_file(missing, true).empty());
    EXPECT_EQ(posts(), (std::vector<std::string>{"ignore include file '" + missing + "'"}));
    // A file that could not be opened must leave nothing on the input stack, even when the failure
    // is ignored.
    EXPECT_TRUE(scanner->inputs.empty());
}

TEST_F(IncludeTest, OnlyRegularFilesAreRead) {
    std::string fifo = dir.path("fifo");
    // Without the pipe the case below would fail for another reason, a missing file, so the test
    // stops here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path, why;
    } cases[] = {
        {dir.path("sub"), "Is a directory"},
        {fifo, "not a regular file"}, // no writer: opening it must not wait for one
        {"/dev/null", "not a regular file"},
    };
    // Writing a file below it creates the directory sub; the table holds only its path, so it is
    // enough that this comes before the loop.
    dir.write("sub/f.txt", "");
    for (const auto& c : cases) {
        capture.clear();
        std::string score = dir.write("score.txt", "@insert " + c.path + "\nafter");
        EXPECT_EQ(names_and_values(lines_of(scan_file(score))),
                  (std::vector<std::string>{"id 'after'"}))
            << c.path;
        EXPECT_EQ(errors(),
                  (std::vector<std::string>{"unable to include file '" + c.path + "': " + c.why}));
        EXPECT_FALSE(usable());
    }
}

TEST_F(IncludeTest, ReadErrorFailsTheLoadWithoutEndingTheProcess) {
    // Reading this regular file fails with an input/output error.
    const char* broken = "/proc/self/mem";
    // The file is probed first, as systems differ: it may be absent, closed to this process or
    // readable at its start.
    int fd = ::open(broken, O_RDONLY);
    if (fd < 0) GTEST_SKIP() << "no file that fails to read here";
    char byte;
    bool fails = ::read(fd, &byte, 1) < 0;
    ::close(fd);
    if (!fails) GTEST_SKIP() << "no file that fails to read here";

    std::string score = dir.write("score.txt", "a\n@insert /proc/self/mem\nb");
    // The read error ends only the broken file; b, after the directive, is still scanned.
    EXPECT_EQ(names_and_values(lines_of(scan_file(score))),
              (std::vector<std::string>{"id 'a'", "id 'b'"}));
    auto reported = errors();
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], "unable to read file '/proc/self/mem': Input/output error");
    // The second message places the error inside the broken file, at its first column, which is 1
    // for an included file.
    EXPECT_EQ(reported[1], "line 1, characters 1-1 in file '/proc/self/mem'");
    EXPECT_FALSE(usable());
}

// The good include comes after the missing one on purpose: its success must not reset the failure.
TEST_F(IncludeTest, AFailedIncludeKeepsTheLoadFailed) {
    dir.write("ok.txt", "fine");
    std::string score = dir.write("score.txt", "@insert missing.txt\n@insert ok.txt\n");
    EXPECT_EQ(names_and_values(lines_of(scan_file(score))),
              (std::vector<std::string>{"id 'fine'"}));
    EXPECT_FALSE(usable());
    EXPECT_FALSE(driver.ok());
}

TEST_F(IncludeTest, ComputedInclude) {
    dir.write("inc.txt", "inside");
    driver.variable_texts["$f"] = "inc.txt";
    std::string score = dir.write("score.txt", "#insert $f ; which file\nz\n#INCLUDE\t$f\n");
    // The directive gives a token of its own before the tokens of the file it names. The comment
    // after the variable is skipped, and the second directive shows that case and a tab instead of
    // a blank make no difference.
    EXPECT_EQ(names_and_values(lines_of(scan_file(score))),
              (std::vector<std::string>{"#insert $var", "id 'inside'", "id 'z'", "#insert $var",
                                        "id 'inside'"}));
    EXPECT_TRUE(usable());
}

TEST_F(IncludeTest, ComputedIncludeOfAVariableWithoutAFileName) {
    // No text is set for $n in driver.variable_texts, so there is no file name to open.
    std::string score = dir.write("score.txt", "#insert $n\nz");
    EXPECT_EQ(names_and_values(lines_of(scan_file(score))),
              (std::vector<std::string>{"#insert $var", "id 'z'"}));
    EXPECT_EQ(posts(), (std::vector<std::string>{"bad include directive '$n'"}));
    EXPECT_TRUE(errors().empty()); // a message, not an error
    EXPECT_FALSE(usable());

    capture.clear();
    scan_file(score, true);
    EXPECT_EQ(posts(), (std::vector<std::string>{"ignore bad include directive '$n'"}));
    EXPECT_TRUE(usable());
}

// Unlike a variable without a name, a directive without a variable ends the scan: z is never
// returned in the first case.
TEST_F(IncludeTest, ComputedIncludeNeedsAVariable) {
    const struct {
        std::string text, error;
    } cases[] = {
        {"#insert x\nz", "incorrect #include x"},
        // the end of the text right after the directive is no longer a silent success
        {"#insert ", "incorrect #include: end of input"},
    };
    for (const auto& c : cases) {
        capture.clear();
        EXPECT_EQ(names_and_values(lines_of(scan_text(c.text))),
                  (std::vector<std::string>{"#insert $var"}));
        EXPECT_EQ(errors(), (std::vector<std::string>{c.error}));
        EXPECT_FALSE(usable());
    }
}

} // namespace
