// The identification facet of the core: the banner texts and the opt-in online check for
// a newer version.
#pragma once

#include "Exp/CoreAccess.h"
#include "RunTime/Core/CorvalaForward.h"
#include "RunTime/Core/VersionCheck.h"

#include <optional>
#include <string>

class corvala_identification : public virtual corvala_forward {
public:
    static constexpr const char* info_indent = "                     ";
    static constexpr const char* info_indent2 = "          ";

    virtual std::string corvala_header_message() const;
    // The display name of the object class.
    virtual const char* thisName() const { return "Corvala~"; }

    // Posts the banner; a non-zero `check` also runs the online check when it is enabled.
    void corvala_version(int check) const;
    void check_latest_forum_version() const;
    std::string GetLatestPublishedVersion() const;
    void info(short verbosity) const;

    // Nothing is contacted until a service is given.
    void enable_version_check(version_service service) { service_ = std::move(service); }
    void disable_version_check() { service_.reset(); }
    bool version_check_enabled() const { return service_.has_value(); }
    // The version the check compares with (the build's own by default).
    void set_compared_version(std::string v) { compared_version_ = std::move(v); }

private:
    std::optional<version_service> service_;
    std::string compared_version_ = corvala_version_number();
};

// Whether the process has already posted the outcome of a check; reset for tests only.
void reset_version_check_once();
