/*
 * Formats a printf-style message into a fixed-size buffer, cutting off what does not fit, and
 * posts it.
 */
#include "Exp/NimNote.h"

#include "Base/Error.h"
#include "Base/ReportContext.h"
#include "Platform/Max/ext_console.h"

#include <cstdarg>
#include <cstdio>

void post_nim_note(const char* fmt, ...) {
    char text[REPORT_BUFFER_SIZE];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);

    post_on_reporting_object(text);
}
