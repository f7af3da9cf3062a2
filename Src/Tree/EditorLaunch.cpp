/*
 * Writes a text to a new file in a private folder, then tries the editor commands in order until
 * one starts. The short overload adds default messages and calls the full one, which passes the
 * path of the closed file to `open_file_in_editor`. Nothing here deletes the file, since the
 * detached editor still has to read it.
 */
#include "Tree/EditorLaunch.h"

#include "Base/Error.h"
#include "Base/FileAccess.h"
#include "Base/ProcessLaunch.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

std::vector<std::vector<std::string>> editor_commands(const std::string& path) {
    std::vector<std::vector<std::string>> commands;
    const char* editor = std::getenv("EDITOR");
    // An unset and an empty EDITOR count the same, which leaves "xdg-open" as the sole command.
    if (editor && *editor) commands.push_back({editor, path});
    commands.push_back({"xdg-open", path});
    return commands;
}

bool open_text_in_editor(const std::string& file_name, const std::string& text) {
    return open_text_in_editor(file_name, text,
                               {"Printscore: unable to create temporary file %s: %s", true,
                                "Error: Printscore: unable to launch default editor"});
}

bool open_text_in_editor(const std::string& file_name, const std::string& text,
                         const EditorMessages& messages) {
    std::string folder, why;
    if (!is_plain_file_name(file_name) || !make_private_folder("corvala", folder, why)) {
        // A refused file name skips the folder creation, so `why` is still empty and gets its
        // reason here.
        if (why.empty()) why = "not a plain file name";
        const std::string where = "corvala.XXXXXX/" + file_name;
        if (messages.no_file_names_place)
            CORVALA_ERROR(messages.no_file, where.c_str(), why.c_str());
        else
            CORVALA_ERROR(messages.no_file, why.c_str());
        return false;
    }
    const std::string path = folder + "/" + file_name;
    {
        const int fd = create_new_file(path, why);
        if (fd < 0) {
            CORVALA_ERROR("Error: unable to open temporary file `%s'", path.c_str());
            return false;
        }
        FILE* out = fdopen(fd, "w");
        if (!out) {
            ::close(fd);
            CORVALA_ERROR("Error: unable to open temporary file `%s'", path.c_str());
            return false;
        }
        const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        // `fclose` comes first in the test so that the stream is closed after a short write too;
        // it also flushes, so a full disk may show only here.
        if (std::fclose(out) != 0 || !written) {
            CORVALA_ERROR("Error: unable to open temporary file `%s'", path.c_str());
            return false;
        }
    }
    return open_file_in_editor(path, messages.no_editor);
}

bool open_file_in_editor(const std::string& path, const char* no_editor) {
    std::string why;
    const auto commands = editor_commands(path);
    for (size_t i = 0; i < commands.size(); ++i) {
        if (spawn_detached(commands[i], why)) return true;
        // Only a failure with another command left is reported here; the last one falls through to
        // `no_editor`.
        if (i + 1 < commands.size())
            CORVALA_ERROR("Error: unable to launch EDITOR='%s'", commands[i][0].c_str());
    }
    CORVALA_ERROR("%s", no_editor);
    return false;
}
