// The terminal's character set on POSIX systems, from the environment.
#include "terminal_charset.h"

#include <cstdlib>
#include <langinfo.h>
#include <locale.h>

bool terminal_takes_utf8() {
    const char* name =
        ctype_locale_name(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
    switch (charset_in_locale_name(name)) {
    case named_charset::utf8:
        return true;
    case named_charset::other:
        return false;
    case named_charset::the_systems:
        break;
    }
    // Asked of a locale object of our own, so that the process's locale, and
    // with it every text the tool prints, stays the C locale.
    const locale_t ctype = newlocale(LC_CTYPE_MASK, name, locale_t{});
    if (ctype == locale_t{}) {
        // Not installed here. The sets of such names are mostly 8-bit ones,
        // and escaping shows a name safely whatever the terminal.
        return false;
    }
    const bool utf8 = is_utf8_codeset(nl_langinfo_l(CODESET, ctype));
    freelocale(ctype);
    return utf8;
}
