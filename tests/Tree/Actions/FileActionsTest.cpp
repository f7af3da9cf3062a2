// Output files written by a score: opening, writing through messages, closing, and the
// errors of each step.
#include "Tree/Actions/OscActions.h"

#include "Base/FileAccess.h"
#include "Exp/Environment/OutputFiles.h"
#include "RunTime/ExecTestSupport.h"
#include "Support/Reports.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace ex;

namespace {

// Owns a temporary directory for one test. The tests declare it before Driven, so it is destroyed
// after it, and the directory is removed once the engine that wrote there is gone.
struct Folder {
    Folder() {
        std::string why;
        EXPECT_TRUE(make_private_folder("file-actions", path, why)) << why;
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string path;
};

// Makes the file actions for one engine. It keeps a reference to the Driven object, which must
// outlive it, and puts the folder in front of each file name so that nothing is written elsewhere.
struct Writer {
    Writer(Driven& d, std::string folder) : d(d), folder(std::move(folder)) {}
    // The key is the name messages later use as receiver. It is an expression so that a case can
    // also pass a symbol or, to provoke the error, an integer.
    Action* open(Expression* key, const std::string& file, long size = 1) {
        return new OpenFileAction(d.core.get(), key, pstring_value(folder + "/" + file), nullptr,
                                  size, nullptr, here());
    }
    Action* close(Expression* key) {
        return new CloseFileAction(d.core.get(), key, nullptr, nullptr, here());
    }
    // One line of arguments to the receiver `to`.
    Action* write(const std::string& to, std::vector<Expression*> args) {
        // A message takes a list of argument lines, so the single line is wrapped in an outer
        // list.
        auto* line = new std::list<Expression*>(args.begin(), args.end());
        return Action::make_message(d.core.get(), pstring_value(to),
                                    new std::list<std::list<Expression*>*>{line}, here());
    }
    Driven& d;
    std::string folder;
};

// The marker for a file that cannot be read keeps a missing file apart from an empty one, which
// gives an empty string.
std::string content(const std::string& path) {
    std::ifstream in(path);
    if (!in) return "<none>";
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

struct FileCase {
    const char* what;
    // The actions come from a function because the folder and the engine they need exist only once
    // the test runs.
    std::function<std::vector<Action*>(Writer&)> actions;
    const char* file;     // inside the folder
    const char* expected; // its content
    const char* error;    // a text one error line starts with, or null
    std::vector<std::string> sent;
};

// Carries no state of its own; each run takes its case from the parameter and builds its own
// folder and engine.
class FileActions : public ::testing::TestWithParam<FileCase> {};

} // namespace

TEST_P(FileActions, WriteTheExpectedLines) {
    const FileCase& c = GetParam();
    Folder folder;
    Driven d;
    Writer w(d, folder.path);
    // Gives the case that opens a folder something to fail on; the others do not touch it.
    std::filesystem::create_directory(folder.path + "/dir");
    std::vector<Action*> body = c.actions(w);
    // A last message is added behind the steps of each case. If it is sent, the sequence went on,
    // even past a step that failed.
    body.push_back(d.message("after", {1}));
    ActionList list(body.begin(), body.end());
    const std::string name = "g";
    ActionPtr g(new Gfwd(d.core.get(), &name, nullptr, nullptr, &list, nullptr, nullptr, here()));
    d.instant([&] { return g->Fire(0.0, 0.0, RELATIVE); });
    // The files are read before d.finish(), so a case that never closes its file shows what has
    // already reached the disk.
    EXPECT_EQ(content(folder.path + "/" + c.file), c.expected) << c.what;
    const auto errors = reports::errors(d.capture);
    if (c.error) {
        // One matching line is enough, and just its beginning is compared, since the rest can hold
        // the path of the temporary folder.
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& e) {
            return e.rfind(c.error, 0) == 0;
        })) << c.what;
    } else {
        EXPECT_TRUE(errors.empty()) << c.what << ": " << (errors.empty() ? "" : errors[0]);
    }
    std::vector<std::string> sent = c.sent;
    sent.push_back("after@0 1");
    EXPECT_EQ(d.sent, sent) << c.what << ": the continuation of a failed step still fires";
    d.finish();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FileActions,
    ::testing::Values(
        FileCase{"two lines, then closed",
                 [](Writer& w) {
                     // Arguments are written one after the other, with no separator and no line
                     // end added: "a ", 1 and "\n" give "a 1\n". The blank and the newline come
                     // from the strings.
                     return std::vector<Action*>{
                         w.open(pstring_value("f"), "out.txt"),
                         w.write("f", {pstring_value("a "), new IntValue(1), pstring_value("\n")}),
                         w.write("f", {new FloatValue(2.5), pstring_value("\n")}),
                         w.close(pstring_value("f"))};
                 },
                 "out.txt",
                 "a 1\n2.5\n",
                 nullptr,
                 {}},
        FileCase{"unbuffered and a symbol name",
                 [](Writer& w) {
                     // The size 0 matters here: the file is never closed, and the "x" must be
                     // there all the same when it is read. The file is opened under a symbol and
                     // written under the string of the same text.
                     return std::vector<Action*>{
                         w.open(new SymbValue(uid_for_symbol{UniqueIdentifier("f"), {}}), "u.txt",
                                0),
                         w.write("f", {pstring_value("x")})};
                 },
                 "u.txt",
                 "x",
                 nullptr,
                 {}},
        FileCase{"a closed file is not written and other receivers still are",
                 [](Writer& w) {
                     // Opening has already created the file, so it exists and is empty. The late
                     // write is an error and is not sent on as an ordinary message, whereas
                     // "host", which never named a file, goes out as usual.
                     return std::vector<Action*>{
                         w.open(pstring_value("f"), "c.txt"), w.close(pstring_value("f")),
                         w.write("f", {pstring_value("late")}), w.write("host", {new IntValue(3)})};
                 },
                 "c.txt",
                 "",
                 "Cannot write into output f (file: ",
                 {"host@0 3"}},
        FileCase{"closing a name never opened",
                 [](Writer& w) { return std::vector<Action*>{w.close(pstring_value("nothing"))}; },
                 "none.txt",
                 "<none>",
                 "Error: close file: symbol 'nothing' does not refers to an open file",
                 {}},
        FileCase{"a folder is not a file",
                 [](Writer& w) { return std::vector<Action*>{w.open(pstring_value("f"), "dir")}; },
                 "none.txt",
                 "<none>",
                 "Error: unable to open file `",
                 {}},
        FileCase{"a name that is no string",
                 [](Writer& w) { return std::vector<Action*>{w.open(new IntValue(3), "n.txt")}; },
                 "n.txt",
                 "<none>",
                 "openoutfile: 3: command name must be a string (got a Int)",
                 {}}));

TEST(FileActions, AFifoIsRefusedWithoutBlocking) {
    Folder folder;
    Driven d;
    Writer w(d, folder.path);
    // Opening a pipe for writing normally waits until some reader opens it. There is none here, so
    // an open that did not refuse the pipe would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((folder.path + "/pipe").c_str(), 0600), 0);
    ActionPtr open(w.open(pstring_value("f"), "pipe"));
    d.instant([&] { return open->Fire(0.0, 0.0, RELATIVE); });
    const auto errors = reports::errors(d.capture);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].rfind("Error: unable to open file `", 0), 0u);
    d.finish();
}

// The table of open files belongs to each core's environment. A second core in the same process
// must not find "f", although the file is still open in the first.
TEST(FileActions, OneObjectsFilesAreNotAnothers) {
    Folder folder;
    Driven a;
    Writer w(a, folder.path);
    ActionPtr open(w.open(pstring_value("f"), "mine.txt"));
    a.instant([&] { return open->Fire(0.0, 0.0, RELATIVE); });
    EXPECT_NE(a.genv()->output_files().get_file("f"), nullptr);
    corvala_core other;
    EXPECT_EQ(other.global_environment()->output_files().get_file("f"), nullptr);
    a.finish();
}
