#pragma once

// What a score played by corvala-host sent, read back from its dated lines (the console's
// errors and each receiver's messages), and the library folder the tests that load libraries
// allow.

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace host_test {

struct PlayedOutput {
    int status = 0;
    std::string out;
    // receiver -> the atoms of each line it got, in order
    std::map<std::string, std::vector<std::vector<std::string>>> received;
    std::vector<std::string> errors;
};

// Fills `p.errors` and `p.received` from `p.out`.
inline void read_played(PlayedOutput& p) {
    std::istringstream lines(p.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string date, kind, name, selector;
        words >> date >> kind;
        if (kind == "error") {
            p.errors.push_back(line.substr(line.find('"') + 1));
            p.errors.back().pop_back();
            continue;
        }
        if (kind != "recv") continue;
        words >> name >> selector;
        std::vector<std::string> atoms;
        // A message whose first atom is a word shows it in place of a selector.
        if (selector != "list" && selector != "int" && selector != "float")
            atoms.push_back(selector);
        for (std::string a; words >> a;)
            atoms.push_back(a);
        p.received[name].push_back(atoms);
    }
}

// Libraries load only from the folders the environment of the test process allows: this one,
// for as long as it lives.
class LibraryFolder {
public:
    explicit LibraryFolder(const std::string& folder) {
        ::setenv("CORVALA_LIBRARY_PATH", folder.c_str(), 1);
    }
    ~LibraryFolder() { ::unsetenv("CORVALA_LIBRARY_PATH"); }
    LibraryFolder(const LibraryFolder&) = delete;
    LibraryFolder& operator=(const LibraryFolder&) = delete;
};

} // namespace host_test
