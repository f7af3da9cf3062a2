// The console of a test, asked whether some line holds a given text.
#pragma once

#include "Platform/Max/ext_console.h"

#include <string>

class RecordingSink {
public:
    bool has(const std::string& part) const {
        for (const host_console::Line& l : capture.lines())
            if (l.describe().find(part) != std::string::npos) return true;
        return false;
    }
    host_console::Capture capture;
};
