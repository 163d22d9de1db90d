#include "support/files.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef __linux__
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

scratch_dir::scratch_dir() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        root = std::filesystem::temp_directory_path() /
               ("raw15tga-test-" + std::to_string(random() % 1000000000000ULL));
        // False means the name is already taken, so the loop draws another number; other errors
        // throw.
        if (std::filesystem::create_directory(root)) {
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch directory");
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    // Gives the owner access to the root again, without which a test that removed it would block
    // the deletion.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    content << in.rdbuf();
    return content.str();
}

bool file_exists(const std::string& path) {
    std::error_code ignored;
    // The link itself is examined, so a dangling symbolic link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

namespace {
void put_le16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}
} // namespace

std::string source_bytes(uint16_t width, uint16_t height, const std::vector<uint16_t>& words,
                         unsigned char lead) {
    std::string out(16, static_cast<char>(lead));
    put_le16(out, width);
    put_le16(out, height);
    for (uint16_t word : words) {
        put_le16(out, word);
    }
    return out;
}

std::array<unsigned char, 3> expected_bgr(unsigned word) {
    static const unsigned char intensity[32] = {
        0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  96,  104, 112, 120,
        128, 136, 144, 152, 160, 168, 176, 184, 192, 200, 208, 216, 224, 232, 240, 248};
    // The remainder drops bit 15: 0x8000 / 1024 is 32, which gives 0. For 0x7C00 the result is
    // {248, 0, 0}.
    return {intensity[(word / 1024) % 32], intensity[(word / 32) % 32], intensity[word % 32]};
}

std::string expected_tga(uint16_t width, uint16_t height, const std::vector<uint16_t>& words) {
    std::string out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put_le16(out, width);
    put_le16(out, height);
    out.push_back(24);
    // Bit 5 puts the first row at the top, so the words keep their order. Missing pixels are not
    // filled in here.
    out.push_back(0x20);
    for (unsigned p : words) {
        for (const unsigned char channel : expected_bgr(p)) { // blue, green, red
            out.push_back(static_cast<char>(channel));
        }
    }
    return out;
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string names_differ(const scratch_dir& dir, const std::vector<std::string>& names,
                         const std::vector<std::string>& empty_names,
                         const std::vector<std::string>& kept_names) {
    std::string differences;
    const std::vector<std::string> found = list_dir(dir.root.string());
    if (found != names) {
        differences += "the directory holds";
        for (const auto& name : found) {
            differences += " " + name;
        }
        differences += "; ";
    }
    for (const auto& name : empty_names) {
        if (!file_exists(dir.path(name)) || read_file(dir.path(name)) != "") {
            differences += name + " is not an empty file; ";
        }
    }
    for (const auto& name : kept_names) {
        if (!file_exists(dir.path(name)) || read_file(dir.path(name)) == "") {
            differences += name + " holds nothing; ";
        }
    }
    return differences;
}

#ifdef __linux__
bool make_output_that_cannot_shrink(const std::string& link, const std::string& bytes) {
    const int memory = memfd_create("sealed", MFD_ALLOW_SEALING | MFD_CLOEXEC);
    if (memory < 0) {
        return false;
    }
    if (write(memory, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
        close(memory);
        return false;
    }
    std::filesystem::create_symlink(
        "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(memory), link);
    return true;
}
#endif
