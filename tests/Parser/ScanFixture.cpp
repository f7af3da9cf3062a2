/*
 * Backs scanner tests with throwaway score files and two ways to scan, from a file or from a
 * string. Both set the driver's name and directory first, then build a scanner, attach it and
 * collect tokens through scan_all.
 */
#include "ScanFixture.h"

#include <cstdlib>
#include <fstream>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvala-scan-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real directory name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::filesystem::remove_all(root_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
    std::filesystem::path file = root_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
}

std::string TempDir::path(const std::string& name) const {
    return name.empty() ? root_.string() + "/" : (root_ / name).string();
}

std::vector<ScannedToken> ScanTest::scan_file(const std::string& path, bool ignore_include_errors,
                                              const ScanOptions& options) {
    driver.file_name = path;
    // Keeps the trailing slash: "/tmp/a.score" gives "/tmp/". Without a slash, npos + 1 wraps to 0
    // and the directory is empty.
    driver.file_dir = path.substr(0, path.rfind('/') + 1);
    scanner = std::make_unique<Scanner>(&driver, path, ignore_include_errors, SCORE_SYNTAX);
    // The fixture keeps ownership; a second scan destroys the earlier scanner, so the driver needs
    // the new address.
    driver.scanner = scanner.get();
    return scan_all(driver, options);
}

std::vector<ScannedToken> ScanTest::scan_text(const std::string& text, const ScanOptions& options) {
    driver.file_name = "<parse from string>";
    driver.file_dir.clear();
    scanner = std::make_unique<Scanner>(text, &driver, SCORE_SYNTAX);
    driver.scanner = scanner.get();
    return scan_all(driver, options);
}

std::vector<std::string> lines_of(const std::vector<ScannedToken>& tokens, bool with_file) {
    std::vector<std::string> lines;
    for (const ScannedToken& token : tokens)
        lines.push_back(token.str(with_file));
    return lines;
}
