// Files: search of a file by name in the patch's folder and then in the search path,
// path identifiers of folders, conversions to absolute paths, and the open dialog, which
// the driver answers with a path or a cancel.
#pragma once

#include "Platform/Max/ext_types.h"

#include <string>
#include <vector>

constexpr long MAX_PATH_CHARS = 2048;
constexpr long MAX_FILENAME_CHARS = 512;

constexpr t_fourcc FOUR_CHAR_CODE(const char (&code)[5]) {
    return (t_fourcc(static_cast<unsigned char>(code[0])) << 24) |
           (t_fourcc(static_cast<unsigned char>(code[1])) << 16) |
           (t_fourcc(static_cast<unsigned char>(code[2])) << 8) |
           t_fourcc(static_cast<unsigned char>(code[3]));
}

enum e_max_path_styles {
    PATH_STYLE_MAX = 0,
    PATH_STYLE_NATIVE,
    PATH_STYLE_COLON,
    PATH_STYLE_SLASH
};
enum e_max_path_types {
    PATH_TYPE_IGNORE = 0,
    PATH_TYPE_ABSOLUTE,
    PATH_TYPE_RELATIVE,
    PATH_TYPE_BOOT
};

// Looks a file up. `name` (at most MAX_FILENAME_CHARS) may be a bare name, a relative
// path or an absolute path; "TEXT" matches any regular file, "APPL" an executable file
// or an application folder (name, or name.app when asked for by that name: the buffer is
// only known to hold the name given); no type matches any file. Found: answers
// 0, `name` becomes the file's own name, `*outvol` its folder's path identifier and
// `*outtype` the type matched. Not found: answers 1.
short locatefile_extended(char* name, short* outvol, t_fourcc* outtype,
                          const t_fourcc* filetypelist, short numtypes);

// The absolute path of a file of a folder, into a buffer of MAX_PATH_CHARS; 0 on success.
short path_toabsolutesystempath(short path, const char* filename, char* outpath);
short path_topathname(short path, const char* file, char* name);
// Puts a path in its plain absolute form; 0 on success.
short path_nameconform(const char* src, char* dst, long style, long type);
// The folder identifier and file name of an absolute path of an existing file; 0 when it
// exists.
short path_frompathname(const char* name, short* path, char* filename);

short path_getdefault();
void path_setdefault(short path, short recursive);

void open_promptset(const char* s);
// Answers 0 with the chosen file, 1 when cancelled.
short open_dialog(char* name, short* volptr, t_fourcc* typeptr, t_fourcc* types, short ntypes);

namespace host_path {

// Folders searched after the patch's folder, each with its sub-folders, in order.
void set_search_path(const std::vector<std::string>& folders);
// The folder of this file is searched first (the patch being loaded).
void set_patch_file(const std::string& file);
void clear_patch_folder();

// Answers for the next open dialogs, in order: a path, or a cancel. A dialog with no
// answer queued is cancelled.
void answer_open_dialog(const std::string& path);
void cancel_open_dialog();
std::string last_prompt();

std::string folder_of(short path);
// The identifier of a folder (made on first use), 0 when no more can be made.
short id_of(const std::string& folder);

} // namespace host_path
