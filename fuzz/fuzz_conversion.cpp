// libFuzzer target: arbitrary bytes as a source file, through the real reader,
// the TGA writer and the pixel conversion, with the output checked byte for byte.
#include "file_io.h"
#include "read_source_image.h"
#include "support/files.h"
#include "write_tga.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Larger images only slow the fuzzer down: the code paths are the same.
constexpr uint64_t max_pixels = uint64_t{1} << 12;

void remove_scratch();

const std::string& fuzz_dir() {
    // Never destroyed: remove_scratch runs at exit, after static destructors.
    static const std::string& dir = *new std::string([] {
        // Memory-backed where there is one: thousands of files a second.
        const char* base = std::getenv("TMPDIR");
        if (base == nullptr || *base == '\0') {
            base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        }
        std::string pattern = std::string(base) + "/raw15tga-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        std::atexit(remove_scratch);
        return pattern;
    }());
    return dir;
}

void remove_scratch() {
    std::remove((fuzz_dir() + "/in.raw").c_str());
    std::remove((fuzz_dir() + "/in.raw.tga").c_str());
    rmdir(fuzz_dir().c_str());
}

std::vector<unsigned char> slurp(const std::string& path) {
    std::vector<unsigned char> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char chunk[65536];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        std::fclose(f);
    }
    return bytes;
}

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto byte = [&](size_t i) -> unsigned { return i < size ? data[i] : 0; };
    const unsigned width = byte(16) + 256 * byte(17);
    const unsigned height = byte(18) + 256 * byte(19);
    if (uint64_t{width} * height > max_pixels) {
        return -1;
    }

    const std::string source_path = fuzz_dir() + "/in.raw";
    const std::string output_path = fuzz_dir() + "/in.raw.tga";
    {
        std::FILE* f = std::fopen(source_path.c_str(), "wb");
        check(f != nullptr && std::fwrite(data, 1, size, f) == size && std::fclose(f) == 0);
    }

    const int fd = open_source_file(source_path);
    check(fd >= 0);
    const source_image image = read_source_image(fd);
    check(image.status == read_status::read);
    check(image.width == (size >= 17 ? width : 0));
    check(image.height == (size >= 19 ? height : 0));
    check(write_tga(output_path, image, fd).status == output_status::written);
    close_file(fd);

    // Against the tests' own oracle (tests/support/files.h), written apart
    // from the kernels: each pixel from a word the file supplied whole, and
    // black past its end, a word cut short included.
    const uint64_t count = pixel_count(image);
    std::vector<uint16_t> words(count);
    for (uint64_t i = 0; i < count; ++i) {
        const bool whole = 21 + 2 * i < size;
        words[i] = static_cast<uint16_t>(whole ? byte(20 + 2 * i) + 256 * byte(21 + 2 * i) : 0);
    }
    const std::vector<unsigned char> out = slurp(output_path);
    const std::string expected = expected_tga(image.width, image.height, words);
    check(out.size() == expected.size() &&
          std::equal(out.begin(), out.end(), expected.begin(),
                     [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }));
    return 0;
}
