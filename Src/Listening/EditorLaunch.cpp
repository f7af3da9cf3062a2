/*
 * Puts a text into a file in a new temporary directory and starts an external editor on it without
 * waiting for the editor to finish. The launch candidates come in order of preference, and each is
 * tried until one process starts. A true result therefore means that a program was started, not
 * that the text was read or changed.
 */
#include "Listening/EditorLaunch.h"

#include "Base/Error.h"
#include "Base/ThreadStart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::vector<std::vector<std::string>> editor_commands(const std::string& path) {
    std::vector<std::vector<std::string>> commands;
    const char* editor = std::getenv("EDITOR");
    // An empty EDITOR counts as unset, which leaves xdg-open as the sole candidate.
    if (editor && *editor) commands.push_back({editor, path});
    commands.push_back({"xdg-open", path});
    return commands;
}

namespace {

bool spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp finds the end of the arguments by this null pointer. The other pointers borrow
    // from `args`, which outlives the call.
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    // The editor may run for long; a thread of its own waits for it so it leaves no zombie.
    if (!start_detached_thread("editor wait", std::size_t{8} << 20, [pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        })) {
        int status = 0;
        // WNOHANG keeps the caller from blocking on a running editor when the waiting thread could
        // not be started.
        waitpid(pid, &status, WNOHANG);
    }
    return true;
}

} // namespace

bool open_text_in_editor(const std::string& file_name, const std::string& text) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir_template = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvala.XXXXXX";
    std::vector<char> dir(dir_template.begin(), dir_template.end());
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer.
    // `dir_template` keeps the unfilled pattern for the error message.
    dir.push_back('\0');
    if (!mkdtemp(dir.data())) {
        CORVALA_ERROR("Printscore: unable to create temporary file %s: %s", dir_template.c_str(),
                      std::strerror(errno));
        return false;
    }
    const std::string path = std::string(dir.data()) + "/" + file_name;
    {
        // The stream lives in its own block so that the text is flushed and the file closed before
        // an editor opens it.
        std::ofstream out(path);
        if (!out) {
            CORVALA_ERROR("Error: unable to open temporary file `%s'", path.c_str());
            return false;
        }
        out << text;
    }
    const auto commands = editor_commands(path);
    for (size_t i = 0; i < commands.size(); ++i) {
        if (spawn(commands[i])) return true;
        // The last candidate's failure is left to the general message after the loop.
        if (i + 1 < commands.size())
            CORVALA_ERROR("Error: unable to launch EDITOR='%s'", commands[i][0].c_str());
    }
    CORVALA_ERROR("Error: Printscore: unable to launch default editor");
    return false;
}
