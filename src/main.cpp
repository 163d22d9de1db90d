#include "run_conversion.h"

#ifdef _WIN32
#include "windows_text.h"

#include <string>
#include <vector>
#endif

#ifdef __MINGW32__
// The MinGW runtime would otherwise expand wildcards in the arguments; the tool
// takes "*.raw" as a literal path.
int _dowildcard = 0;
#endif

#ifdef _WIN32
// The arguments from the wide command line, so that every character of a name
// survives, whatever the ANSI code page; the driver takes them in UTF-8.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(utf8_from_wide(argv[i]));
    }
    std::vector<char*> pointers;
    for (auto& arg : args) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    return run_conversion(argc, pointers.data());
}
#else
int main(int argc, char** argv) {
    return run_conversion(argc, argv);
}
#endif
