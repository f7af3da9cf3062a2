/*
 * Accepts a library file only if it sits directly in a permitted folder, comparing both as
 * resolved real paths.
 */
#include "Exp/Compilation/AccessInterface.h"

#include "Exp/Compilation/Compiler.h"

#include <cstdlib>
#include <string>

namespace {

// The added slash keeps /a/bc/x.so out of /a/b; the second test refuses /a/b/c/x.so.
bool inside(const std::string& folder, const std::string& file) {
    if (folder.empty()) return false;
    std::string f = folder;
    if (f.back() != '/') f += '/';
    return file.compare(0, f.size(), f) == 0 && file.find('/', f.size()) == std::string::npos;
}

// Empty when the path cannot be resolved, such as a missing file.
std::string real(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return {};
    std::string s(r);
    std::free(r);
    return s;
}

} // namespace

extern "C" int force_Compil_file_init(bool) {
    return 0;
}

bool library_folder_allowed(const std::string& path) {
    const std::string file = real(path);
    if (file.empty()) return false;
    // Before the first compilation the folder is empty, so inside() refuses it.
    if (inside(real(compiler_folder()), file)) return true;
    const char* allowed = std::getenv("CORVALA_LIBRARY_PATH");
    if (!allowed) return false;
    std::string folders = allowed;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = folders.find(':', from);
        const std::string folder =
            folders.substr(from, colon == std::string::npos ? colon : colon - from);
        // Relative entries are skipped: their meaning would change with the working directory.
        if (!folder.empty() && folder[0] == '/' && inside(real(folder), file)) return true;
        if (colon == std::string::npos) return false;
        from = colon + 1;
    }
}
