#include "Base/CLocaleText.h"

#include "Base/Error.h"

#include <cstdlib>
#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace {

// Made once (the initialisation of a local static is safe between threads) and never
// freed: readers may run while the process exits.
locale_t c_locale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

} // namespace

std::size_t TextCursor::skip_space() {
    const char* from = at;
    while (at < end_ && c_isspace(*at))
        ++at;
    return static_cast<std::size_t>(at - from);
}

bool read_c_double(TextCursor& cursor, double& value) {
    if (cursor.at_end()) return false;
    locale_t locale = c_locale();
    if (!locale) {
        CORVALA_INTERNAL_ERROR();
        return false;
    }
    char* stop = nullptr;
    double x = strtod_l(cursor.at, &stop, locale);
    if (stop == cursor.at) return false;
    value = x;
    cursor.at = stop;
    return true;
}

bool read_c_long(TextCursor& cursor, long& value) {
    if (cursor.at_end()) return false;
    locale_t locale = c_locale();
    if (!locale) {
        CORVALA_INTERNAL_ERROR();
        return false;
    }
    char* stop = nullptr;
    long x = strtol_l(cursor.at, &stop, 10, locale);
    if (stop == cursor.at) return false;
    value = x;
    cursor.at = stop;
    return true;
}
