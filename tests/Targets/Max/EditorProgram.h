// The companion editor's program in tests: a script that writes its arguments, one a
// line, and does nothing else; the object finds it where the editor setting points while
// the program object lives.
#pragma once

#include "Platform/TempDir.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

class EditorProgram {
public:
    EditorProgram() {
        out_ = apps_.path() + "/args.txt";
        const std::string exe =
            apps_.write("Vistrel", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; "
                                   "done > \"$0.tmp\"\nmv \"$0.tmp\" '" +
                                       out_ + "'\n");
        ::chmod(exe.c_str(), 0755);
        ::setenv("CORVALA_EDITOR_PATH", apps_.path().c_str(), 1);
    }
    ~EditorProgram() { ::unsetenv("CORVALA_EDITOR_PATH"); }
    EditorProgram(const EditorProgram&) = delete;
    EditorProgram& operator=(const EditorProgram&) = delete;

    // The arguments the program was started with (empty when it did not start in 10 s).
    std::vector<std::string> arguments() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(out_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(out_);
        std::vector<std::string> got;
        for (std::string line; std::getline(in, line);)
            got.push_back(line);
        return got;
    }

private:
    TempDir apps_;
    std::string out_;
};
