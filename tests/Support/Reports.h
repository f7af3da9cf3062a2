// The one way the tests read what an object reported: the console lines of a kind, in
// order (`errors`, `posts`, `all`...), and whether any of them holds a part (`mentions`).
// Fixtures' own readers (`errors()`, `reported()`, `error_contains()`...) forward here.
#pragma once

#include "Platform/Max/ext_console.h"

#include <cstddef>
#include <string>
#include <vector>

namespace reports {

inline std::vector<std::string> errors(const host_console::Capture& c) {
    return c.texts(host_console::LineKind::error);
}

inline std::vector<std::string> posts(const host_console::Capture& c) {
    return c.texts(host_console::LineKind::post);
}

// Every line, whatever its kind.
inline std::vector<std::string> all(const host_console::Capture& c) {
    return c.texts();
}

// Posts that are warnings, without their "WARNING: " prefix.
inline std::vector<std::string> warnings(const host_console::Capture& c) {
    std::vector<std::string> out;
    for (const std::string& t : posts(c))
        if (t.rfind("WARNING: ", 0) == 0) out.push_back(t.substr(9));
    return out;
}

// Errors that are not internal-error reports, and the count of those.
inline std::vector<std::string> user_errors(const host_console::Capture& c) {
    std::vector<std::string> out;
    for (const std::string& t : errors(c))
        if (t.rfind("Internal Error", 0) != 0) out.push_back(t);
    return out;
}

inline std::size_t internal_errors(const host_console::Capture& c) {
    std::size_t n = 0;
    for (const std::string& t : errors(c))
        if (t.rfind("Internal Error", 0) == 0) ++n;
    return n;
}

inline bool mentions(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& t : lines)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

// The first line, or "" when there is none.
inline std::string first(const std::vector<std::string>& lines) {
    return lines.empty() ? std::string() : lines.front();
}

} // namespace reports
