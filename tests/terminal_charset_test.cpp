// Which locale in the environment names the terminal's character set, and what
// its name says of it: tables of names against the answer.
#include "terminal_charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ctype_locale_name, is_the_first_set_and_not_empty_of_lc_all_lc_ctype_and_lang) {
    struct row {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        std::string name;
    };
    const row rows[] = {
        {nullptr, nullptr, nullptr, ""},
        {"", "", "", ""},
        {"a", "b", "c", "a"},
        {nullptr, "b", "c", "b"},
        {"", "b", "c", "b"},
        {nullptr, nullptr, "c", "c"},
        {"", "", "c", "c"},
        {nullptr, "", "c", "c"},
        {"a", nullptr, nullptr, "a"},
        {"a", "", "c", "a"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(ctype_locale_name(r.lc_all, r.lc_ctype, r.lang), r.name)
            << (r.lc_all ? r.lc_all : "unset") << " " << (r.lc_ctype ? r.lc_ctype : "unset") << " "
            << (r.lang ? r.lang : "unset");
    }
}

TEST(charset_in_locale_name, is_read_from_the_codeset_between_the_dot_and_any_modifier) {
    struct row {
        std::string name;
        named_charset charset;
    };
    const row rows[] = {
        // Nothing set: taken as UTF-8, as before the locale was looked at.
        {"", named_charset::utf8},
        {"C", named_charset::utf8},
        {"POSIX", named_charset::utf8},
        {"C.UTF-8", named_charset::utf8},
        {"en_US.UTF-8", named_charset::utf8},
        {"de_DE.utf8", named_charset::utf8},
        {"sr_RS.UTF-8@latin", named_charset::utf8},
        {"en_US.ISO-8859-1", named_charset::other},
        {"de_DE.ISO-8859-15@euro", named_charset::other},
        {"ja_JP.eucJP", named_charset::other},
        {"ru_RU.KOI8-R", named_charset::other},
        {"C.ANSI_X3.4-1968", named_charset::other},
        {"en_US.", named_charset::other},
        {"en_US.UTF-8x", named_charset::other},
        {"en_US.utf@8", named_charset::other},
        {"de_DE", named_charset::the_systems},
        {"de_DE@euro", named_charset::the_systems},
        {"c", named_charset::the_systems},
        {"CC", named_charset::the_systems},
        {"POSIX2", named_charset::the_systems},
    };
    for (const row& r : rows) {
        EXPECT_EQ(charset_in_locale_name(r.name), r.charset) << r.name;
    }
}

TEST(is_utf8_codeset, takes_any_case_and_any_separators) {
    struct row {
        std::string codeset;
        bool utf8;
    };
    const row rows[] = {
        {"UTF-8", true},
        {"utf8", true},
        {"UTF8", true},
        {"Utf_8", true},
        {"-u-t-f-8-", true},
        {"", false},
        {"utf", false},
        {"utf88", false},
        {"xutf8", false},
        {"utf8x", false},
        {"UTF-16", false},
        {"ISO-8859-1", false},
        {"ANSI_X3.4-1968", false},
        {"UTF-7", false},
        {"vtf8", false},
        {"UTF-9", false},
        {"[utf8]", true},
        // A letter or digit at each end of their ranges is no separator.
        {"UTF-8A", false},
        {"UTF-8Z", false},
        {"utf8a", false},
        {"utf8z", false},
        {"utf80", false},
        {"utf89", false},

    };
    for (const row& r : rows) {
        EXPECT_EQ(is_utf8_codeset(r.codeset), r.utf8) << r.codeset;
    }
}

} // namespace
