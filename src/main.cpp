#include "run_conversion.h"

#ifdef __MINGW32__
// The MinGW runtime would otherwise expand wildcards in the arguments; the tool
// takes "*.raw" as a literal path.
int _dowildcard = 0;
#endif

int main(int argc, char** argv) {
    return run_conversion(argc, argv);
}
