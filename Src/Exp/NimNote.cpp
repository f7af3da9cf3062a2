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

    ReportContext* context = current_report_context();
    t_object* host = context ? context->report_host_object() : nullptr;
    if (host)
        object_post(host, "%s", text);
    else
        post("%s", text);
}
