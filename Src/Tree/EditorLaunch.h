// Shows a text to the user in a text editor: the text goes into a file of its own in a
// private temporary folder, and the editor is started with an argument vector (the
// program named by $EDITOR, else the desktop's opener), never through a shell.
#pragma once

#include <string>
#include <vector>

// False, after a report, when the file could not be written or no editor started.
bool open_text_in_editor(const std::string& file_name, const std::string& text);

// The reports of one use: `no_file` takes the place of the file (when
// `no_file_names_place`) and the system's reason, `no_editor` nothing.
struct EditorMessages {
    const char* no_file;
    bool no_file_names_place;
    const char* no_editor;
};
bool open_text_in_editor(const std::string& file_name, const std::string& text,
                         const EditorMessages& messages);

// Opens a file that exists already, as `open_text_in_editor` opens its own; false after
// `no_editor` is reported when no editor started.
bool open_file_in_editor(const std::string& path, const char* no_editor);

// The argument vectors tried in order for a file: $EDITOR's program (the variable names
// one program; its text is never split or interpreted), then "xdg-open".
std::vector<std::vector<std::string>> editor_commands(const std::string& path);
