// The console of a test, asked whether (or how often) some line holds a given text; a line
// reads "error: text", "warning: text" or "post: text".
#pragma once

#include "Platform/Max/ext_console.h"

#include <cstddef>
#include <string>

class RecordingSink {
public:
    bool has(const std::string& part) const { return count(part) > 0; }
    std::size_t count(const std::string& part) const {
        std::size_t n = 0;
        for (const host_console::Line& l : capture.lines())
            n += l.describe().find(part) != std::string::npos;
        return n;
    }
    bool empty() const { return capture.lines().empty(); }
    void clear() { capture.clear(); }
    host_console::Capture capture;
};
