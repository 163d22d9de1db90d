// The tool's entry on Windows: the arguments from the wide command line, so that
// every character of a name survives whatever the ANSI code page; the driver
// takes them in UTF-8.
#include "run_conversion.h"
#include "windows_text.h"

#include <string>
#include <vector>

#ifdef __MINGW32__
// The MinGW runtime would otherwise expand wildcards in the arguments; the tool
// takes "*.raw" as a literal path.
int _dowildcard = 0;
#endif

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
