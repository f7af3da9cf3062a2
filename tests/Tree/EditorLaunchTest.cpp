#include "Tree/EditorLaunch.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The editor variable names one program: its text reaches the program as it is, never a
// shell, and the desktop opener is the fallback.
TEST(EditorLaunch, ArgumentVectorsNeverGoThroughAShell) {
    const char* saved = std::getenv("EDITOR");
    const std::string keep = saved ? saved : "";
    const std::string path = "/tmp/x/tmp.corvala.listening.txt";
    struct Case {
        const char* editor;
        std::vector<std::vector<std::string>> commands;
    };
    const Case cases[] = {
        {nullptr, {{"xdg-open", path}}},
        {"", {{"xdg-open", path}}},
        {"vi; rm -rf ~", {{"vi; rm -rf ~", path}, {"xdg-open", path}}},
    };
    for (const auto& c : cases) {
        if (c.editor)
            setenv("EDITOR", c.editor, 1);
        else
            unsetenv("EDITOR");
        EXPECT_EQ(editor_commands(path), c.commands);
    }
    if (saved)
        setenv("EDITOR", keep.c_str(), 1);
    else
        unsetenv("EDITOR");
}

} // namespace
