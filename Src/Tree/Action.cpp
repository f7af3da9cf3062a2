#include "Tree/Action.h"

#include "Base/Error.h"
#include "Base/Tabulation.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// One counter for the process: names made on two threads never collide.
std::atomic<unsigned long> anonymous_counter{1};

} // namespace

unsigned long Action::Fire(double, double, duration_type) {
    return 0;
}

std::string anonymous_name(const char* base, bool variable) {
    const char* suffix = "";
    if (base) {
        if (std::strncmp(base, "$__anonymous", 11) == 0)
            suffix = base + 11;
        else if (std::strncmp(base, "__anonymous", 10) == 0)
            suffix = base + 10;
        else
            suffix = base;
    }
    char text[127];
    snprintf(text, sizeof text, "%s%lu_%s", variable ? "$__anonymous" : "__anonymous",
             anonymous_counter.fetch_add(1), suffix);
    return text;
}

std::string anonymous_name(const std::string& base, bool variable) {
    return anonymous_name(base.c_str(), variable);
}

std::ostream& Action::show(std::ostream& os) const {
    os << tab << "<Action";
    if (!name.empty()) os << ": " << name;
    if (location != noloc) os << ": " << print_location(location);
    return os << ">";
}

std::ostream& Action::show_body(std::ostream& os, bool braces) const {
    if (!braces) return show(os);
    os << tab << "{" << '\n';
    tab += 1;
    os << tab;
    show(os);
    os << '\n';
    tab -= 1;
    return os << tab << "}";
}

std::ostream& operator<<(std::ostream& os, const Action& a) {
    return a.show(os);
}

std::ostream& operator<<(std::ostream& os, const Action* a) {
    if (!a) return os << "<null ptr Action>";
    return a->show(os);
}

// Generated names start with "$__anonymous" or "__anonymous". A generated name that is
// renamed keeps the last letter of the old prefix, so one letter less is compared.
int is_an_anonymous_name(const char* name) {
    if (!name) return 3;
    if (std::strncmp(name, "$__anonymous", 11) == 0) return 1;
    if (std::strncmp(name, "__anonymous", 10) == 0) return 2;
    return 0;
}

int is_an_anonymous_name(const std::string& name) {
    return is_an_anonymous_name(name.c_str());
}

int is_an_anonymous_name(const std::string* name) {
    return name ? is_an_anonymous_name(name->c_str()) : 3;
}

bool alphasimple(const char* text) {
    if (!text || !*text) return false;
    auto c0 = static_cast<unsigned char>(*text);
    if (!std::isalpha(c0) && c0 != '_') return false;
    for (const char* p = text + 1; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && c != '_') return false;
    }
    return true;
}
