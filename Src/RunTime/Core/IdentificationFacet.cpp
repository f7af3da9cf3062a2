/*
 * Builds the version and banner texts and posts them through the reporting object. The free
 * functions only return strings, and `corvala_version` puts them together into the banner. A
 * non-zero `check` passes control on to `check_latest_forum_version`, which asks the configured
 * service for a version and compares it with `compared_version_`. The flag `posted_once` is shared
 * by the whole process, while the service and the compared version belong to one object.
 */
#include "RunTime/Core/IdentificationFacet.h"

#include "Base/Error.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Execution/exec.h"

#include <atomic>

namespace {
// Harmless to share: the outcome is posted once per process, whichever object asked.
std::atomic<bool> posted_once{false};
} // namespace

void reset_version_check_once() {
    posted_once.store(false);
}

const char* corvala_version_number() {
    return "1.0";
}

std::string corvala_copyright_message() {
    return "(c) the Corvala developers, 2024-2026";
}

// The prefix follows NDEBUG: a build that defines it gives "release main - 1.0", one that does not
// gives "development version main - 1.0".
std::string corvala_version_message() {
#ifdef NDEBUG
    std::string text = "release ";
#else
    std::string text = "development version ";
#endif
    return text + "main - " + corvala_version_number();
}

std::string corvala_date_compilation_message() {
    // Both macros give the moment this source was compiled, so relinking alone leaves the date as
    // it was.
    return std::string("Compiled on ") + __DATE__ + " " + __TIME__;
}

std::string corvala_documentation_message() {
    return "Documentation: docs/ in the source tree";
}

std::string corvala_short_version() {
    return std::string(corvala_version_number()) + " (main)";
}

std::string corvala_identification::corvala_header_message() const {
    return "Corvala - real-time score following and timed reactive programming";
}

void corvala_identification::corvala_version(int check) const {
    post_on_reporting_objectf("%s", corvala_header_message().c_str());
    post_on_reporting_objectf("%s%s", info_indent, corvala_copyright_message().c_str());
    post_on_reporting_objectf("%s%s, %s", info_indent, corvala_version_message().c_str(),
                              corvala_date_compilation_message().c_str());
    post_on_reporting_objectf("%s%s", info_indent, corvala_documentation_message().c_str());
    if (check) check_latest_forum_version();
}

std::string corvala_identification::GetLatestPublishedVersion() const {
    // An empty string stands for "no answer", and the caller tests for it before comparing.
    if (!service_) return {};
    return fetch_published_version(*service_, verbose());
}

void corvala_identification::check_latest_forum_version() const {
    if (!service_) return;
    const std::string latest = GetLatestPublishedVersion();
    if (latest.empty()) return;
    // Exchange reads and raises the flag in one atomic step, so of two objects checking at once
    // just one posts. It comes after the empty test, so a failed fetch leaves the flag down for a
    // later try.
    if (posted_once.exchange(true)) return;
    if (version_is_newer(latest, compared_version_))
        post_on_reporting_objectf("%sA new version %s is available from %s", info_indent,
                                  latest.c_str(), service_->host.c_str());
    else
        post_on_reporting_objectf("%sYour Corvala is up-to-date!", info_indent);
}

void corvala_identification::info(short verbosity) const {
    // Passing 0 keeps `info` from contacting the service.
    corvala_version(0);
    if (corvala_build::running_instances() > 1)
        post_on_reporting_objectf("%s Running %d  instances of corvala~", info_indent2,
                                  corvala_build::running_instances());
    if (verbosity > 1) {
        post_on_reporting_objectf("%sArchitecture: %s", info_indent2, "linux");
        post_on_reporting_objectf("%sHost architecture size: %s", info_indent2, "64 bits");
        post_on_reporting_objectf("%sHost target: %s", info_indent2, "MAX/msp");
        // The division is whole: a 24-byte Value with 8-byte pointers would show as 3 ptr.
        post_on_reporting_objectf("%sValue implementation size: %zu (i.e. %zu ptr)", info_indent2,
                                  sizeof(Value), sizeof(Value) / sizeof(void*));
        post_on_reporting_objectf("%sExec implementation size: %zu", info_indent2,
                                  sizeof(CorvTimer));
        // ODE curves and the ODE functions are always built in.
        post_on_reporting_objectf("%sODEINT lib: %s", info_indent2, "yes");
    }
}
