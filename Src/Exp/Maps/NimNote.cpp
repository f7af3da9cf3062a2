/*
 * Hands a printf-style format and its arguments to `post_on_reporting_objectv` as a `va_list`.
 */
#include "Exp/Maps/NimNote.h"

#include "Base/Error.h"
#include "Base/ReportContext.h"

#include <cstdarg>
#include <cstdio>

void post_nim_note(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    post_on_reporting_objectv(fmt, ap);
    va_end(ap);
}
