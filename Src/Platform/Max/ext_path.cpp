/*
 * Keeps a table that gives each folder a small number, finds files by name on disk and converts
 * between paths and numbered folders. A lookup tries an absolute path directly; otherwise it tries
 * the patch's folder, then each search folder with its sub-folders, and turns the hit's folder
 * into an identifier that later calls turn back into a path. The open dialog shows nothing: it
 * takes the next queued answer and splits it the same way. The shared state sits behind one mutex,
 * which is not recursive, so functions that take it must not be called while it is held.
 */
#include "Platform/Max/ext_path.h"

#include "Platform/Max/ext_console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;

namespace host_path {
namespace {

// Sub-folders deeper than this are not searched: a link back to a parent folder would
// otherwise make the search endless.
constexpr int MAX_DEPTH = 8;

// An identifier is an index into `folders`, and `ids` is the reverse map. Entries are only ever
// appended, so an identifier stays valid for the rest of the process.
struct Paths {
    std::mutex mutex;
    std::vector<std::string> folders{""}; // identifier 0 is no folder
    std::map<std::string, short> ids;
    std::vector<std::string> search;
    std::string patch_folder;
    short default_path = 0;
    std::deque<std::optional<std::string>> dialog_answers;
    std::string prompt;
};

// Allocated once and never freed, so it can still be used while other static objects are being
// destroyed.
Paths& paths() {
    static Paths* p = new Paths;
    return *p;
}

// The caller holds the mutex. The same folder text gets the same identifier each time. Identifiers
// must fit a short, so once the table has 32767 entries a new folder gets 0, which callers read as
// failure.
short id_locked(Paths& p, const std::string& folder) {
    auto it = p.ids.find(folder);
    if (it != p.ids.end()) return it->second;
    if (p.folders.size() >= 32767) return 0;
    short id = short(p.folders.size());
    p.folders.push_back(folder);
    p.ids.emplace(folder, id);
    return id;
}

// The regular-file test is needed because folders usually carry the execute permission too.
bool is_executable_file(const fs::path& f) {
    struct stat st;
    return ::stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(f.c_str(), X_OK) == 0;
}

// The error_code form answers false for a missing or unreadable path instead of throwing.
bool is_regular(const fs::path& f) {
    std::error_code ec;
    return fs::is_regular_file(f, ec);
}

bool is_folder(const fs::path& f) {
    std::error_code ec;
    return fs::is_directory(f, ec);
}

// The file of a folder that `name` names with one of the types, if any.
std::optional<std::pair<fs::path, t_fourcc>> match(const fs::path& folder, const std::string& name,
                                                   const t_fourcc* types, short ntypes) {
    const t_fourcc appl = FOUR_CHAR_CODE("APPL");
    const t_fourcc text = FOUR_CHAR_CODE("TEXT");
    fs::path candidate = folder / name;
    if (!types || ntypes <= 0) {
        if (is_regular(candidate)) return std::make_pair(candidate, text);
        return std::nullopt;
    }
    // Types are tried in the caller's order and the first that fits is reported. With APPL then
    // TEXT, a plain file without execute permission fails the first and comes back as TEXT. A type
    // other than APPL is not checked against the file's contents.
    for (short i = 0; i < ntypes; ++i) {
        if (types[i] == appl) {
            if (is_folder(candidate) || is_executable_file(candidate))
                return std::make_pair(candidate, appl);
            fs::path bundle = folder / (name + ".app");
            if (is_folder(bundle)) return std::make_pair(bundle, appl);
        } else if (is_regular(candidate)) {
            return std::make_pair(candidate, types[i]);
        }
    }
    return std::nullopt;
}

// Directory iteration has no defined order, so the result is sorted to make a search find the same
// file each time. A folder that can't be read gives an empty list.
std::vector<fs::path> subfolders(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

// Depth first: a folder's own files win over those below it, and everything under sub-folder "a"
// is tried before "b". The starting folder has depth 0, so files up to eight levels below it are
// found.
std::optional<std::pair<fs::path, t_fourcc>> search_deep(const fs::path& folder,
                                                         const std::string& name,
                                                         const t_fourcc* types, short ntypes,
                                                         int depth) {
    if (auto m = match(folder, name, types, ntypes)) return m;
    if (depth >= MAX_DEPTH) return std::nullopt;
    for (const fs::path& sub : subfolders(folder))
        if (auto m = search_deep(sub, name, types, ntypes, depth + 1)) return m;
    return std::nullopt;
}

// The strict comparison leaves room for the terminator: a buffer of 2048 takes at most 2047
// characters. On failure the buffer is left untouched.
bool copy_out(const std::string& text, char* out, long size) {
    if (!out || long(text.size()) >= size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

void set_search_path(const std::vector<std::string>& folders) {
    Paths& p = paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.search = folders;
}

void set_patch_file(const std::string& file) {
    Paths& p = paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.patch_folder = fs::path(file).parent_path().string();
    p.default_path = id_locked(p, p.patch_folder);
}

// Identifiers already given out still resolve; only the first search step and the default go away.
void clear_patch_folder() {
    Paths& p = paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.patch_folder.clear();
    p.default_path = 0;
}

void answer_open_dialog(const std::string& path) {
    Paths& p = paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.dialog_answers.emplace_back(path);
}

// The empty entry keeps its place in the queue, so a cancel can fall between two answers.
void cancel_open_dialog() {
    Paths& p = paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.dialog_answers.emplace_back(std::nullopt);
}

std::string last_prompt() {
    Paths& p = paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.prompt;
}

// Answers a copy, since the table may grow once the lock is released. Zero, negative and unknown
// identifiers give an empty string.
std::string folder_of(short path) {
    Paths& p = paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    return path > 0 && size_t(path) < p.folders.size() ? p.folders[size_t(path)] : "";
}

short id_of(const std::string& folder) {
    Paths& p = paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    return id_locked(p, folder);
}

} // namespace host_path

short locatefile_extended(char* name, short* outvol, t_fourcc* outtype,
                          const t_fourcc* filetypelist, short numtypes) {
    if (!name || !*name || std::strlen(name) >= size_t(MAX_FILENAME_CHARS)) return 1;
    std::string wanted = name;
    std::optional<std::pair<fs::path, t_fourcc>> found;
    if (fs::path(wanted).is_absolute()) {
        fs::path p(wanted);
        found = host_path::match(p.parent_path(), p.filename().string(), filetypelist, numtypes);
    } else {
        std::string patch_folder;
        std::vector<std::string> search;
        {
            // The settings are copied so that the slow disk search runs without the lock, and
            // because id_of below takes the same mutex.
            host_path::Paths& p = host_path::paths();
            std::lock_guard<std::mutex> lock(p.mutex);
            patch_folder = p.patch_folder;
            search = p.search;
        }
        if (!patch_folder.empty())
            found = host_path::match(patch_folder, wanted, filetypelist, numtypes);
        // Unlike the patch's folder, which is matched alone, these folders are searched with their
        // sub-folders.
        for (std::size_t i = 0; !found && i < search.size(); ++i)
            found = host_path::search_deep(search[i], wanted, filetypelist, numtypes, 0);
    }
    if (!found) return 1;
    // Normalized first, so that "/a/x/../b" and "/a/b" share one identifier.
    fs::path file = found->first.lexically_normal();
    short id = host_path::id_of(file.parent_path().string());
    if (id == 0) return 1;
    std::string own_name = file.filename().string();
    // The caller's buffer is only known to hold what it gave: an application found as
    // "NAME.app" for "NAME" does not fit, and the caller must ask for "NAME.app".
    if (own_name.size() > wanted.size()) {
        error("locatefile_extended: found %s, a longer name than %s: look it up by that name",
              own_name.c_str(), name);
        return 1;
    }
    // The name written back loses any folder part: "sub/x.txt" becomes "x.txt", with `outvol`
    // naming the "sub" folder.
    std::memcpy(name, own_name.c_str(), own_name.size() + 1);
    if (outvol) *outvol = id;
    if (outtype) *outtype = found->second;
    return 0;
}

// With a null or empty file name the result is the folder itself. The file's existence is not
// checked.
short path_toabsolutesystempath(short path, const char* filename, char* outpath) {
    std::string folder = host_path::folder_of(path);
    if (folder.empty()) return 1;
    std::string full = filename && *filename ? (fs::path(folder) / filename).string() : folder;
    return host_path::copy_out(full, outpath, MAX_PATH_CHARS) ? 0 : 1;
}

short path_topathname(short path, const char* file, char* name) {
    return path_toabsolutesystempath(path, file, name);
}

// Works on the text alone, without reading the disk: "/a/./b/../c/" becomes "/a/c". The length
// test in the loop keeps the root "/" from being stripped to nothing.
short path_nameconform(const char* src, char* dst, long style, long type) {
    (void)style;
    (void)type;
    if (!src) return 1;
    std::string conformed = fs::path(src).lexically_normal().string();
    while (conformed.size() > 1 && conformed.back() == '/')
        conformed.pop_back();
    return host_path::copy_out(conformed, dst, MAX_PATH_CHARS) ? 0 : 1;
}

// An existing folder is accepted as well as a file. Either output may be null, and `path` is set
// only after the name has fitted.
short path_frompathname(const char* name, short* path, char* filename) {
    if (!name || !fs::path(name).is_absolute()) return 1;
    fs::path p = fs::path(name).lexically_normal();
    std::error_code ec;
    if (!fs::exists(p, ec)) return 1;
    std::string base = p.filename().string();
    if (filename && !host_path::copy_out(base, filename, MAX_FILENAME_CHARS)) return 1;
    if (path) *path = host_path::id_of(p.parent_path().string());
    return 0;
}

short path_getdefault() {
    host_path::Paths& p = host_path::paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.default_path;
}

void path_setdefault(short path, short recursive) {
    (void)recursive;
    // Read before locking, since folder_of takes the same mutex. The folder also becomes the first
    // one locatefile_extended tries; an empty one is skipped there.
    std::string folder = host_path::folder_of(path);
    host_path::Paths& p = host_path::paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.default_path = path;
    p.patch_folder = folder;
}

void open_promptset(const char* s) {
    host_path::Paths& p = host_path::paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.prompt = s ? s : "";
}

short open_dialog(char* name, short* volptr, t_fourcc* typeptr, t_fourcc* types, short ntypes) {
    (void)types;
    (void)ntypes;
    std::optional<std::string> answer;
    {
        host_path::Paths& p = host_path::paths();
        std::lock_guard<std::mutex> lock(p.mutex);
        if (!p.dialog_answers.empty()) {
            answer = p.dialog_answers.front();
            p.dialog_answers.pop_front();
        }
    }
    // Reached both when the queue was empty and when the entry taken was a cancel.
    if (!answer) return 1;
    short folder = 0;
    char base[MAX_FILENAME_CHARS];
    // The name is limited to MAX_FILENAME_CHARS with its terminator, so the caller's `name` buffer
    // needs that much room.
    if (path_frompathname(answer->c_str(), &folder, base) != 0) {
        error("open_dialog: the answer %s is not an existing file", answer->c_str());
        return 1;
    }
    if (name) std::memcpy(name, base, std::strlen(base) + 1);
    if (volptr) *volptr = folder;
    if (typeptr) *typeptr = FOUR_CHAR_CODE("TEXT");
    return 0;
}
