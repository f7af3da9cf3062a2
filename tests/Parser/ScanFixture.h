// What the scanner tests share: a driver whose instance services are set by the test,
// a temporary directory for score files, and a capture of the console.
#pragma once

#include "Base/Error.h"
#include "Parser/parsedriver.h"
#include "Parser/scanner.h"
#include "Platform/Max/ext_console.h"
#include "Support/Reports.h"
#include "TokenDump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TestDriver : public ParseDriver {
public:
    std::map<std::string, std::string> host_paths;     // what the host's file search answers
    std::map<std::string, std::string> variable_texts; // declared values of score variables
    std::vector<std::string> included;

    std::string GetFullFilePath(const std::string& name) override {
        auto found = host_paths.find(name);
        return found == host_paths.end() ? std::string() : found->second;
    }
    void add_included(const std::string& path) override { included.push_back(path); }

protected:
    // The grammar is read without building native code: the curves are left as read (the
    // run-time compiler and the curves' finalisation have tests of their own).
    bool finalize_ode_curves() override {
        (void)waiting_ode_curves().take_all();
        return true;
    }
    bool include_variable_text(const std::string& variable, std::string& text) override {
        auto found = variable_texts.find(variable);
        if (found == variable_texts.end()) return false;
        text = found->second;
        return true;
    }
};

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Writes a file under the directory and answers its full path.
    std::string write(const std::string& name, const std::string& text) const;
    std::string path(const std::string& name = "") const;

private:
    std::filesystem::path root_;
};

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override { reset_global_error_counter(); }

    // Scans a file as a file parse does: file_dir is the directory of the file.
    std::vector<ScannedToken> scan_file(const std::string& path, bool ignore_include_errors = false,
                                        const ScanOptions& options = {});
    std::vector<ScannedToken> scan_text(const std::string& text, const ScanOptions& options = {});

    std::vector<std::string> errors() const { return reports::errors(capture); }
    std::vector<std::string> posts() const { return reports::posts(capture); }
    bool usable() const { return scanner && scanner->usable(); }

    TestDriver driver;
    std::unique_ptr<Scanner> scanner;
    host_console::Capture capture;
};

std::vector<std::string> lines_of(const std::vector<ScannedToken>& tokens, bool with_file = false);
