// Scratch directories and source files built byte by byte for the tests.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A fresh directory, removed with everything in it when the test ends.
struct scratch_dir {
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    std::string path(const std::string& name) const { return (root / name).string(); }
    std::filesystem::path root;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// A source file: 16 leading bytes (`lead` repeated), width, height, the words.
std::string source_bytes(uint16_t width, uint16_t height, const std::vector<uint16_t>& words,
                         unsigned char lead = 0);

// The blue, green and red bytes a source pixel word must become: each 5-bit
// field taken by division, its intensity from a table written out by hand (not
// the tool's shifts and masks).
std::array<unsigned char, 3> expected_bgr(unsigned word);

// The TGA file the tool must write for that image.
std::string expected_tga(uint16_t width, uint16_t height, const std::vector<uint16_t>& words);

// Every entry name in a directory, sorted.
std::vector<std::string> list_dir(const std::string& path);

// What differs, in words, between the directory and what a test expects of
// it: exactly `names` in it, those of `empty_names` naming empty files and
// those of `kept_names` files that still hold bytes. Empty when all holds.
std::string names_differ(const scratch_dir& dir, const std::vector<std::string>& names,
                         const std::vector<std::string>& empty_names,
                         const std::vector<std::string>& kept_names = {});

#ifdef __linux__
// An output that cannot shrink: `link`, a symbolic link to a memory file of
// this process that holds `bytes` and refuses to be cut or emptied (sealed
// against shrinking). The memory file stays open until the process ends.
// False when the system cannot make one.
bool make_output_that_cannot_shrink(const std::string& link, const std::string& bytes);
#endif
