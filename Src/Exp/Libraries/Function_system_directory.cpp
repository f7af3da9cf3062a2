// "@directory_read": a folder's entries as a map, files to their names and sub-folders to
// maps of their own, down to a chosen depth.
#include "Base/Error.h"
#include "Base/FileAccess.h"
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Libraries/Function_system.h"

#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <sys/stat.h>

namespace {
constexpr long max_directory_depth = 128;
}

ReadDirectory::ReadDirectory(ScoreEnvironment* env)
    : PredefinedFunction(env, "@directory_read", -1, false) {}

bool ReadDirectory::check_extension(const std::vector<std::string>& filter,
                                    const std::string& name) const {
    // No filter accepts every name.
    if (filter.empty()) return true;
    // A plain, case-sensitive comparison of endings: for "take.wav" and ".wav" it compares 4
    // characters from position 4. The length test comes first, as the subtraction would wrap
    // around for a name shorter than the ending.
    for (const std::string& end : filter)
        if (name.size() >= end.size() &&
            name.compare(name.size() - end.size(), end.size(), end) == 0)
            return true;
    return false;
}

Value ReadDirectory::list(const std::vector<std::string>& filter, long depth,
                          const std::string& folder) const {
    if (depth < 1) return Value();
    DIR* d = opendir(folder.c_str());
    if (!d) {
        CORVALA_ERROR("%s: cannot read '%s': %s", name().c_str(), folder.c_str(),
                      system_text(errno).c_str());
        return Value();
    }
    map_t out;
    while (struct dirent* e = readdir(d)) {
        const std::string entry = e->d_name;
        unsigned char type = e->d_type;
        // Some file systems do not say in the listing: the entry itself tells.
        if (type == DT_UNKNOWN) {
            // lstat does not follow links, so a link stays DT_UNKNOWN here and is left out, just
            // as one listed as a link is.
            struct stat st {};
            if (lstat((folder + "/" + entry).c_str(), &st) == 0)
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_REG) {
            if (check_extension(filter, entry)) out[string_value(entry)] = string_value(entry);
        } else if (type == DT_DIR && entry != "." && entry != "..") {
            // At depth 1 sub-folders are left out, not shown as empty maps. A sub-folder that
            // cannot be opened is reported and keeps its key with an empty value, while the
            // listing goes on. Each level holds its folder open during the recursion.
            if (depth > 1) out[string_value(entry)] = list(filter, depth - 1, folder + "/" + entry);
        }
    }
    closedir(d);
    return new_map(std::move(out));
}

Value ReadDirectory::apply(_param_t& args) const {
    if (args.size() < 1 || args.size() > 3) {
        CORVALA_ERROR("%s: expect at least one argument and at most 3 (got %zu)", name().c_str(),
                      args.size());
        return Value();
    }
    if (bad_arg_type(StringName::tag, args[0], 0, "")) return Value();
    // Depth and filter may come in either order, and the sign of the depth is dropped: -3 reads as
    // 3.
    long depth = 1;
    if (args.size() >= 2 && args[1].is_numeric())
        depth = std::labs(args[1]->get_int());
    else if (args.size() == 3 && args[2].is_numeric())
        depth = std::labs(args[2]->get_int());
    std::vector<std::string> filter;
    const TabValue* tab = args.size() >= 2 ? args[1]->as<TabValue>() : nullptr;
    if (!tab && args.size() == 3) tab = args[2]->as<TabValue>();
    // Elements that are not text are skipped; a tab without any text therefore filters nothing.
    if (tab && tab->val)
        for (const Value& v : *tab->val)
            if (is_text(v)) filter.push_back(v->get_ustring());
    // A larger depth is reported and lowered, not refused, which bounds the recursion and the
    // folders open at once.
    if (depth > max_directory_depth) {
        CORVALA_ERROR("%s: cannot read more than 128 directory levels", name().c_str());
        depth = max_directory_depth;
    }
    return list(filter, depth, args[0]->get_ustring());
}
