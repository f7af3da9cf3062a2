// The one road by which errors and warnings leave the system: formatted into a fixed
// buffer, shown on the host console (attributed to the reporting object when there is
// one), written to the log and, for errors, counted.
//
// Entry: `CORVALA_ERROR`, `CORVALA_WARNING`, `post_on_reporting_object`. May include: nothing of
// ours (the bottom layer). Design: docs/architecture.md (reporting is per object).
#pragma once

#include "Base/ReportContext.h"
#include "Base/location.h"

#include <cstdarg>
#include <ostream>
#include <string>

constexpr int REPORT_BUFFER_SIZE = 1024;

void error_location(const char* message, const yy::location& loc);
void error_location(const yy::location& loc);
void post_location(const char* message, const yy::location& loc);
void post_location(const yy::location& loc);

// The standard error and warning reports of a text, without location.
void minimal_corvala_error_message(const char* text);
void minimal_corvala_error_message(const std::string& text);
void minimal_corvala_warning_message(const char* text);
void minimal_corvala_warning_message(const std::string& text);

// Same reports, carrying the reporting site into the log line. Used by the macros below.
void report_error_at_site(const char* text, const char* file, int line, const char* function);
void report_warning_at_site(const char* text, const char* file, int line, const char* function);
// printf-style forms; the text is cut at REPORT_BUFFER_SIZE - 1 characters.
void report_errorf_at_site(const char* file, int line, const char* function, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void report_warningf_at_site(const char* file, int line, const char* function, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// A plain console line (neither error nor warning, never counted) on the console of the
// reporting object, or the global console without one.
void post_on_reporting_object(const char* text);
void post_on_reporting_objectf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void post_on_reporting_objectv(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));

// The internal-error report: a broken invariant. Never tied to an object, never counted.
void internal_error_report(const char* file, int line, const char* function);

#define CORVALA_ERROR(...)                                                                         \
    report_errorf_at_site(__FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)
#define CORVALA_WARNING(...)                                                                       \
    report_warningf_at_site(__FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)
#define CORVALA_INTERNAL_ERROR() internal_error_report(__FILE__, __LINE__, __PRETTY_FUNCTION__)

// The error counter of the reporting object (of the process when no object reports).
// Callers only test whether it is zero.
void inc_global_error_counter();
void reset_global_error_counter();
int get_global_error_counter();

// Short form of a location ("l.12:3-9"); nothing for noloc. The file argument is unused.
std::ostream& print_location(std::ostream& os, const yy::location& loc,
                             const std::string* listed_file = nullptr);
std::string print_location(const yy::location& loc, const std::string* listed_file = nullptr);
