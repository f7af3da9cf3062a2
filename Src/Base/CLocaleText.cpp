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

// A number read in the C locale, whatever the process's locale; the cursor moves past it
// only when there was one.
template <class T, class Parse>
bool read_c_number(TextCursor& cursor, T& value, Parse parse) {
    if (cursor.at_end()) return false;
    locale_t locale = c_locale();
    if (!locale) {
        CORVALA_INTERNAL_ERROR();
        return false;
    }
    char* stop = nullptr;
    const T x = parse(cursor.at, &stop, locale);
    if (stop == cursor.at) return false;
    value = x;
    cursor.at = stop;
    return true;
}

} // namespace

std::size_t TextCursor::skip_space() {
    const char* from = at;
    while (at < end_ && c_isspace(*at))
        ++at;
    return static_cast<std::size_t>(at - from);
}

bool read_c_double(TextCursor& cursor, double& value) {
    return read_c_number(cursor, value, [](const char* from, char** stop, locale_t locale) {
        return strtod_l(from, stop, locale);
    });
}

bool read_c_long(TextCursor& cursor, long& value) {
    return read_c_number(cursor, value, [](const char* from, char** stop, locale_t locale) {
        return strtol_l(from, stop, 10, locale);
    });
}
