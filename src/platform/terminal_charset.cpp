#include "terminal_charset.h"

#include <cstddef>
#include <initializer_list>

const char* ctype_locale_name(const char* lc_all, const char* lc_ctype, const char* lang) {
    for (const char* name : {lc_all, lc_ctype, lang}) {
        if (name != nullptr && *name != '\0') {
            return name;
        }
    }
    return "";
}

named_charset charset_in_locale_name(std::string_view name) {
    if (name.empty() || name == "C" || name == "POSIX") {
        return named_charset::utf8;
    }
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos) {
        return named_charset::the_systems;
    }
    std::string_view codeset = name.substr(dot + 1);
    codeset = codeset.substr(0, codeset.find('@'));
    return is_utf8_codeset(codeset) ? named_charset::utf8 : named_charset::other;
}

bool is_utf8_codeset(std::string_view codeset) {
    constexpr std::string_view utf8 = "utf8";
    size_t matched = 0;
    for (const char c : codeset) {
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        const bool letter_or_digit =
            (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9');
        if (!letter_or_digit) {
            continue;
        }
        if (matched == utf8.size() || lower != utf8[matched]) {
            return false;
        }
        ++matched;
    }
    return matched == utf8.size();
}
