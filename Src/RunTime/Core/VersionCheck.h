// Asking an update service over HTTP which version is the latest. Nothing is contacted
// unless the object asks for it: the check is opt-in. Every wait is bounded (name lookup,
// connect, each read) without touching process-wide signals or timers, the reply is
// length-limited, and the body is assembled across reads.
#pragma once

#include <optional>
#include <string>

struct version_service {
    std::string host;
    std::string port = "80";
    std::string path;
    int lookup_timeout_ms = 3000;
    int connect_timeout_ms = 4000;
    int read_timeout_ms = 4000;
    // The most bytes read from the reply, header included.
    size_t max_reply_bytes = 16384;
};

// The body of the reply, empty on any failure. Failures are reported at verbosity 3,
// except a failed name lookup, which is always reported.
std::string fetch_published_version(const version_service& service, int verbosity);

// "host[:port][/path]" (the port 1 to 65535, 80 when not given); none for anything else.
std::optional<version_service> parse_version_service(const std::string& text);
// The service named by the environment variable CORVALA_VERSION_CHECK: set, every new object
// asks it; unset (the default), nothing is contacted. A concert machine must not call out
// on its own.
std::optional<version_service> version_service_from_environment();

// Whether `received` names a newer version than `own`: dotted numbers compare part by
// part as numbers ("1.10" above "1.9"); anything else compares as text.
bool version_is_newer(const std::string& received, const std::string& own);
