// STAND-IN: see Action.h.
#include "Tree/Action.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// One counter for the process: names made on two threads never collide.
std::atomic<unsigned long> anonymous_counter{1};

const char* const variable_prefix = "$__anonymous";
const char* const plain_prefix = "__anonymous";

} // namespace

std::string anonymous_name(const char* base, bool variable) {
    const char* suffix = "";
    if (base) {
        if (std::strncmp(base, variable_prefix, 11) == 0)
            suffix = base + 11;
        else if (std::strncmp(base, plain_prefix, 10) == 0)
            suffix = base + 10;
        else
            suffix = base;
    }
    char text[127];
    snprintf(text, sizeof text, "%s%lu_%s", variable ? variable_prefix : plain_prefix,
             anonymous_counter.fetch_add(1), suffix);
    return text;
}

std::string anonymous_name(const std::string& base, bool variable) {
    return anonymous_name(base.c_str(), variable);
}

int is_an_anonymous_name(const char* name) {
    if (!name) return 3;
    if (std::strncmp(name, variable_prefix, 11) == 0) return 1;
    if (std::strncmp(name, plain_prefix, 10) == 0) return 2;
    return 0;
}

int is_an_anonymous_name(const std::string& name) {
    return is_an_anonymous_name(name.c_str());
}

int is_an_anonymous_name(const std::string* name) {
    return name ? is_an_anonymous_name(name->c_str()) : 3;
}
