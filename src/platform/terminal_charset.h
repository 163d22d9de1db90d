// The character set of the terminal that standard error shows, as the
// environment names it, so that a diagnostic sends it no byte that it takes
// for a control. Only the character set: the process's locale is never
// changed, so messages and the system's error texts stay as they are.
#pragma once

#include <string_view>

// Whether the terminal takes UTF-8, found once at the start of the run (the
// system may need the heap to tell). POSIX: the character set of LC_CTYPE in
// the environment, by the rule below. Windows: always, as the console is
// written wide text, whatever its code page.
bool terminal_takes_utf8();

// The locale that names the character set: LC_ALL, else LC_CTYPE, else LANG,
// the first that is set and not empty; "" when none is. A null pointer is a
// variable not set.
const char* ctype_locale_name(const char* lc_all, const char* lc_ctype, const char* lang);

// What a locale name says of its character set. "", "C" and "POSIX", the
// locale of a process for which nothing was set, say nothing of the terminal,
// which is then taken to be UTF-8, as nearly every terminal now is. A name
// with a codeset, language[_territory].codeset[@modifier], says it; one
// without (de_DE, de_DE@euro) means the set the system has for that locale.
enum class named_charset { utf8, other, the_systems };
named_charset charset_in_locale_name(std::string_view name);

// Whether a codeset's name, as a locale name or the system gives it, is UTF-8:
// "UTF-8", "utf8" and other spellings that differ only in case and in
// characters other than letters and digits.
bool is_utf8_codeset(std::string_view codeset);
