// The Windows file functions called directly: names in any script, outputs
// opened without being emptied, and a failed output removed only while it is
// still the very file written.
#include "file_io.h"
#include "file_io_windows.h"
#include "name_steps.h"
#include "output_file.h"
#include "read_source_image.h"
#include "support/files.h"
#include "support/windows_names.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <io.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Calls the file functions one at a time on real files in a scratch directory. A test plants files
// with put, opens them by UTF-8 name through open_source_file or open_output_file, and then looks
// at the disk with get or list_dir. The discard tests depend on an order: write_output writes,
// takes the file's identity while the descriptor is open and closes it, and then discard_output
// gets the name with that identity, so its outcome follows from what the name leads to at that
// moment. Names travel as UTF-8 in std::string and become paths through std::u8string, which
// std::filesystem reads as UTF-8 whatever the code page.
fs::path utf8_path(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// ASSERT_TRUE is allowed here because put returns void, but it leaves put alone: the calling test
// goes on with the failure recorded. Binary mode keeps a "\n" in the bytes from becoming "\r\n".
void put(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// Read with every kind of sharing, so that an output the tool still holds
// open (with the right to delete) can be looked at.
std::string get(const fs::path& path) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return "(cannot open: error " + std::to_string(GetLastError()) + ")";
    }
    const std::string content = read_to_end(handle);
    CloseHandle(handle);
    return content;
}

// Another program's handle on the file that does not let it be deleted.
HANDLE hold_without_sharing_deletion(const fs::path& path) {
    // Leaving out FILE_SHARE_DELETE makes any open that asks for delete access fail while this
    // handle lives; reading and writing stay possible. The file must exist already, and the caller
    // checks for INVALID_HANDLE_VALUE and closes the handle.
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// GoogleTest builds a new fixture object for each test, so files do not carry over. name and file
// give the same path in two forms: UTF-8 text for the functions under test, fs::path for the
// helpers and the standard library.
struct file_io_windows : testing::Test {
    scratch_dir dir;
    // A path in the scratch directory, in the UTF-8 the tool holds.
    std::string name(const std::string& leaf) const {
        const auto text = (dir.root / utf8_path(leaf)).u8string();
        return std::string(text.begin(), text.end());
    }
    fs::path file(const std::string& leaf) const { return dir.root / utf8_path(leaf); }
    // Writes an output and closes it, as the writer does before a discard.
    file_identity write_output(const std::string& leaf, const std::string& bytes) {
        // What the file held before is not emptied here: the ten bytes of "incomplete" cannot
        // cover the 17 of "an earlier output", so a discard may start from a file that still has
        // older bytes in it.
        const int fd = open_output_file(name(leaf));
        // The checks in this method are EXPECT and not ASSERT, since the ASSERT macros return
        // without a value and cannot be used where a result is due.
        EXPECT_GE(fd, 0) << leaf << ": " << errno;
        EXPECT_TRUE(write_fully(fd, bytes.data(), bytes.size()));
        // The identity is read from the open descriptor, so it belongs to the file written even if
        // the name is given to another file later.
        const file_identity identity = identify_file(fd);
        EXPECT_TRUE(close_file(fd));
        return identity;
    }
};

TEST_F(file_io_windows, opens_sources_named_in_any_script) {
    // The names hold UTF-8 sequences of two, three and four bytes. The four-byte one becomes a
    // pair of UTF-16 units in a Windows name, and one name has a space.
    for (const std::string leaf :
         {"caf\xC3\xA9.raw", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.raw",
          "\xCE\x95\xCE\xBB\xCE\xBB \xCF\x86.raw", "\xF0\x9D\x84\x9E.raw"}) {
        put(file(leaf), "bytes of " + leaf);
        const int fd = open_source_file(name(leaf));
        ASSERT_GE(fd, 0) << leaf;
        char buffer[64];
        int error = -1;
        // The buffer is larger than any of the contents (22 bytes at most), so read_fully has to
        // stop at the end of the file and return the shorter count. error starts at -1 to show
        // that the call itself sets it to 0.
        const size_t got = read_fully(fd, buffer, sizeof buffer, error);
        EXPECT_EQ(std::string(buffer, got), "bytes of " + leaf);
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(close_file(fd));
    }
}

TEST_F(file_io_windows, a_directory_or_a_missing_file_is_no_source) {
    fs::create_directory(file("folder"));
    EXPECT_EQ(open_source_file(name("folder")), -1);
    EXPECT_EQ(open_source_file(name("missing.raw")), -1);
}

TEST_F(file_io_windows, a_name_holding_a_nul_names_no_file) {
    // The system would take the name up to the NUL and open another file.
    put(file("a.raw"), "source");
    const std::string cut = name("a.raw") + std::string(1, '\0') + "zzz";
    errno = 0;
    EXPECT_EQ(open_source_file(cut), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(open_output_file(cut), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(list_dir(dir.root.string()), std::vector<std::string>{"a.raw"});
    EXPECT_EQ(get(file("a.raw")), "source");
}

// Several Windows errors share one errno value, so the mapping cannot be turned back. Other tests
// here meet its results: a file held by another handle gives a sharing violation, which becomes
// the EACCES expected from discard_output.
TEST(errno_from, gives_the_nearest_true_reason) {
    const struct {
        DWORD error;
        int expected;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT},
        {ERROR_PATH_NOT_FOUND, ENOENT},
        {ERROR_INVALID_DRIVE, ENOENT},
        {ERROR_BAD_NETPATH, ENOENT},
        {ERROR_BAD_NET_NAME, ENOENT},
        {ERROR_BAD_PATHNAME, ENOENT},
        {ERROR_INVALID_NAME, ENOENT},
        {ERROR_DIRECTORY, ENOTDIR},
        {ERROR_NOT_READY, ENXIO},
        {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_SHARING_VIOLATION, EACCES},
        {ERROR_LOCK_VIOLATION, EACCES},
        {ERROR_WRITE_PROTECT, EACCES},
        {ERROR_CURRENT_DIRECTORY, EACCES},
        {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
        {ERROR_DISK_FULL, ENOSPC},
        {ERROR_HANDLE_DISK_FULL, ENOSPC},
        {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
        {ERROR_OUTOFMEMORY, ENOMEM},
        {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
        {ERROR_FILE_EXISTS, EEXIST},
        {ERROR_ALREADY_EXISTS, EEXIST},
        {ERROR_INVALID_PARAMETER, EINVAL},
        {ERROR_GEN_FAILURE, EINVAL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errno_from(c.error), c.expected) << "error " << c.error;
    }
}

TEST_F(file_io_windows, an_output_with_a_name_no_file_can_have_says_so) {
    // Wildcards and the other reserved characters are refused by the system as
    // an invalid name: no such file can exist, so "No such file or directory".
    for (const std::string leaf : {"a*.tga", "a?.tga", "a<b.tga", "a|b.tga"}) {
        errno = 0;
        EXPECT_EQ(open_output_file(name(leaf)), -1) << leaf;
        EXPECT_EQ(errno, ENOENT) << leaf;
    }
    // A refused name must not leave a file behind under a shortened form, such as "a" for
    // "a*.tga".
    EXPECT_EQ(list_dir(dir.root.string()), std::vector<std::string>{});
}

TEST_F(file_io_windows, an_output_is_emptied_only_when_asked) {
    put(file("out.tga"), "an earlier output");
    int fd = open_output_file(name("out.tga"));
    ASSERT_GE(fd, 0);
    // Read while fd is still open: opening alone has kept the earlier bytes, and they go when
    // empty_output_file is called. A caller can therefore still back out after opening.
    EXPECT_EQ(get(file("out.tga")), "an earlier output");
    ASSERT_TRUE(empty_output_file(fd));
    EXPECT_EQ(get(file("out.tga")), "");
    ASSERT_TRUE(write_fully(fd, "new", 3));
    ASSERT_TRUE(close_file(fd));
    // Exactly three bytes: nothing of the earlier output follows them, and no gap of zeros comes
    // before them.
    EXPECT_EQ(get(file("out.tga")), "new");
}

// As after a failed write, which leaves the position past the bytes written.
TEST_F(file_io_windows, an_output_is_emptied_from_any_position) {
    const int fd = open_output_file(name("out.tga"));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write_fully(fd, "incomplete", 10));
    ASSERT_TRUE(empty_output_file(fd));
    EXPECT_EQ(get(file("out.tga")), "");
    EXPECT_TRUE(close_file(fd));
    EXPECT_EQ(get(file("out.tga")), "");
}

// Not locked against other programs: an output that another program has open
// for writing, sharing reading and writing, is opened and written all the same.
TEST_F(file_io_windows, an_output_open_for_writing_elsewhere_is_still_written) {
    put(file("out.tga"), "");
    const HANDLE writer =
        CreateFileW(file("out.tga").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const int fd = open_output_file(name("out.tga"));
    EXPECT_GE(fd, 0) << "errno " << errno;
    if (fd >= 0) {
        EXPECT_TRUE(write_fully(fd, "new", 3));
        EXPECT_TRUE(close_file(fd));
    }
    CloseHandle(writer);
    EXPECT_EQ(get(file("out.tga")), "new");
}

// Nothing else holds the file: opened without sharing anything, it opens.
bool held_by_nobody(const fs::path& path) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(handle);
    return true;
}

// With every descriptor of the C runtime taken, a file opened through the
// wide API cannot be handed over as one: -1 with EMFILE, and the handle is
// closed again, so that nothing holds the file.
TEST_F(file_io_windows, without_a_free_descriptor_nothing_is_opened_and_errno_says_so) {
    put(file("photo.raw"), "source");
    std::vector<int> taken;
    for (int fd = _open("NUL", _O_RDONLY | _O_BINARY); fd >= 0 && taken.size() < 100000;
         fd = _open("NUL", _O_RDONLY | _O_BINARY)) {
        taken.push_back(fd);
    }
    errno = 0;
    const int source = open_source_file(name("photo.raw"));
    const int source_errno = errno;
    errno = 0;
    const int output = open_output_file(name("out.tga"));
    const int output_errno = errno;
    for (const int fd : taken) {
        _close(fd);
    }
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(source, -1);
    EXPECT_EQ(source_errno, EMFILE);
    EXPECT_EQ(output, -1);
    EXPECT_EQ(output_errno, EMFILE);
    EXPECT_TRUE(held_by_nobody(file("photo.raw")));
    EXPECT_TRUE(held_by_nobody(file("out.tga")));
}

TEST_F(file_io_windows, an_output_that_cannot_be_created_sets_errno) {
    // A directory already has the output's name, so the open is refused as access denied. In the
    // second case the parent directory is missing, which is reported as ENOENT and not mended by
    // creating it.
    fs::create_directory(file("folder.tga"));
    errno = 0;
    EXPECT_EQ(open_output_file(name("folder.tga")), -1);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    EXPECT_EQ(open_output_file(name("no such directory/out.tga")), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(file_io_windows, a_device_is_neither_emptied_nor_removed) {
    // The bare name is passed, not one from name(), so that it means the device and not something
    // in the scratch directory.
    const int fd = open_output_file("NUL");
    ASSERT_GE(fd, 0);
    // A device has no content to cut off, yet the call must succeed so that a caller can treat it
    // like a file.
    EXPECT_TRUE(empty_output_file(fd));
    const file_identity device = identify_file(fd);
    EXPECT_TRUE(close_file(fd));
    int error = -1;
    // not_regular comes with error 0: leaving a device alone is a decision, not a failed removal.
    EXPECT_EQ(discard_output("NUL", device, error), discard_outcome::not_regular);
    EXPECT_EQ(error, 0);
}

TEST_F(file_io_windows, a_failed_output_is_removed) {
    put(file("\xE6\x97\xA5.tga"), "an earlier output");
    // The name existed before the write. After the discard it is gone altogether: the earlier
    // output is not brought back.
    const file_identity written = write_output("\xE6\x97\xA5.tga", "incomplete");
    int error = -1;
    EXPECT_EQ(discard_output(name("\xE6\x97\xA5.tga"), written, error), discard_outcome::removed);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(list_dir(dir.root.string()), std::vector<std::string>{});
}

TEST_F(file_io_windows, a_failed_output_kept_open_elsewhere_is_removed_once_released) {
    // Held without sharing deletion while the output is opened, released before
    // the discard: the removal goes through a new handle to the same file.
    put(file("out.tga"), "");
    const HANDLE holder = hold_without_sharing_deletion(file("out.tga"));
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // While the holder is open, no handle with delete access can be had, and the output must open
    // and be written all the same.
    const file_identity written = write_output("out.tga", "incomplete");
    CloseHandle(holder);
    int error = -1;
    EXPECT_EQ(discard_output(name("out.tga"), written, error), discard_outcome::removed);
    EXPECT_FALSE(fs::exists(file("out.tga")));
}

TEST_F(file_io_windows, a_failed_output_that_cannot_be_removed_is_emptied_and_says_why) {
    put(file("out.tga"), "");
    const HANDLE holder = hold_without_sharing_deletion(file("out.tga"));
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // The holder stays open through the discard this time. It refuses deletion but shares writing,
    // so the file can still be emptied: the name remains with no bytes in it instead of
    // "incomplete", and the refusal is reported as EACCES.
    const file_identity written = write_output("out.tga", "incomplete");
    int error = -1;
    EXPECT_EQ(discard_output(name("out.tga"), written, error), discard_outcome::failed);
    EXPECT_EQ(error, EACCES);
    CloseHandle(holder);
    EXPECT_EQ(get(file("out.tga")), "");
    EXPECT_TRUE(fs::exists(file("out.tga")));
}

// Another program holds the output without sharing reading, but sharing
// writing and deletion: the look-ups by name ask for no access to the bytes,
// so the output is still found and removed.
TEST_F(file_io_windows, a_failed_output_held_without_sharing_reading_is_still_removed) {
    const file_identity written = write_output("out.tga", "");
    const HANDLE holder =
        CreateFileW(file("out.tga").c_str(), GENERIC_READ, FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    int error = -1;
    const discard_outcome outcome = discard_output(name("out.tga"), written, error);
    CloseHandle(holder);
    EXPECT_EQ(outcome, discard_outcome::removed);
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(fs::exists(file("out.tga")));
}

// Removing the one name would leave the emptied file under the other as if it
// had never been touched: both names stay, and the outcome says why.
TEST_F(file_io_windows, a_failed_output_reached_by_a_hard_link_leaves_the_other_name_empty) {
    put(file("first.tga"), "an earlier output");
    // CreateHardLinkW takes the new name first and the existing one second. Afterwards the two
    // names are equal entries for one file, neither being the original.
    ASSERT_TRUE(CreateHardLinkW(file("second.tga").c_str(), file("first.tga").c_str(), nullptr));
    const file_identity written = write_output("second.tga", "incomplete");
    int error = -1;
    EXPECT_EQ(discard_output(name("second.tga"), written, error),
              discard_outcome::emptied_with_other_names);
    // Keeping the names is a chosen outcome, so error is 0, unlike the failed outcome, which
    // carries a reason.
    EXPECT_EQ(error, 0);
    EXPECT_EQ(list_dir(dir.root.string()), (std::vector<std::string>{"first.tga", "second.tga"}));
    EXPECT_EQ(get(file("first.tga")), "");
    EXPECT_EQ(get(file("second.tga")), "");
}

TEST_F(file_io_windows, a_failed_output_behind_a_symbolic_link_keeps_the_link) {
    put(file("target.tga"), "an earlier output");
    std::error_code failed;
    // The overload with an error code does not throw, so a system that refuses links to this user
    // leads to the skip below and not to a failed test.
    fs::create_symlink(file("target.tga"), file("link.tga"), failed);
    if (failed || !fs::is_symlink(file("link.tga"))) {
        // Wine 8: CreateSymbolicLinkW reports success and makes nothing,
        // junctions cannot be made, and a host symbolic link is followed even
        // with FILE_FLAG_OPEN_REPARSE_POINT, so no link can be seen as one.
        GTEST_SKIP() << "symbolic links cannot be made here: " << failed.message();
    }
    // Opening link.tga follows the link, so the bytes and the identity are those of target.tga.
    const file_identity written = write_output("link.tga", "incomplete");
    int error = -1;
    EXPECT_EQ(discard_output(name("link.tga"), written, error),
              discard_outcome::emptied_behind_link);
    EXPECT_TRUE(fs::is_symlink(file("link.tga")));
    EXPECT_EQ(get(file("target.tga")), "");
}

TEST_F(file_io_windows, a_name_given_to_another_file_meanwhile_is_left_alone) {
    const file_identity written = write_output("out.tga", "incomplete");
    // A rename keeps the file's identity: moved.tga is now the file that was written, and the new
    // out.tga is a different one. discard_output finds the mismatch and touches neither, so
    // "incomplete" stays in moved.tga.
    fs::rename(file("out.tga"), file("moved.tga"));
    put(file("out.tga"), "another program's file");
    int error = -1;
    EXPECT_EQ(discard_output(name("out.tga"), written, error), discard_outcome::replaced);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(get(file("out.tga")), "another program's file");
    EXPECT_EQ(get(file("moved.tga")), "incomplete");
}

// The name given to a folder since: no file written, so left alone.
TEST_F(file_io_windows, a_name_given_to_a_folder_meanwhile_is_left_alone) {
    const file_identity written = write_output("out.tga", "incomplete");
    fs::rename(file("out.tga"), file("moved.tga"));
    fs::create_directory(file("out.tga"));
    int error = -1;
    EXPECT_EQ(discard_output(name("out.tga"), written, error), discard_outcome::replaced);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(fs::is_directory(file("out.tga")));
    EXPECT_EQ(get(file("moved.tga")), "incomplete");
}

// The steps by name, each on its own. Opening to empty tells a name that names
// nothing (the file or its folder gone) from one the system refuses.
TEST_F(file_io_windows, opening_to_empty_tells_a_missing_name_from_a_refused_one) {
    fs::create_directory(file("folder"));
    for (const std::string leaf : {"missing.tga", "no folder/out.tga"}) {
        bool missing = false;
        EXPECT_EQ(open_to_empty(name(leaf), missing), -1) << leaf;
        EXPECT_TRUE(missing) << leaf;
    }
    bool missing = true;
    errno = 0;
    EXPECT_EQ(open_to_empty(name("folder"), missing), -1);
    EXPECT_FALSE(missing);
    EXPECT_EQ(errno, EACCES);
}

// A name is removed only while it names the file written, however it got there.
TEST_F(file_io_windows, a_name_is_removed_only_while_it_names_the_file_written) {
    const file_identity written = write_output("out.tga", "");
    write_output("other.tga", "another file");
    int error = -1;
    EXPECT_EQ(remove_name(name("other.tga"), written, error), name_step::not_the_file);
    EXPECT_EQ(get(file("other.tga")), "another file");
    EXPECT_EQ(remove_name(name("out.tga"), written, error), name_step::done);
    EXPECT_FALSE(fs::exists(file("out.tga")));
}

// The name, or the folder it is in, gone since the file was written: nothing
// has the name, and the file written is left where it went.
TEST_F(file_io_windows, a_name_gone_meanwhile_is_said_to_be_replaced) {
    fs::create_directory(file("folder"));
    const file_identity written = write_output("folder/out.tga", "incomplete");
    fs::rename(file("folder/out.tga"), file("folder/moved.tga"));
    int error = -1;
    EXPECT_EQ(discard_output(name("folder/out.tga"), written, error), discard_outcome::replaced);
    EXPECT_EQ(error, 0);
    fs::rename(file("folder"), file("moved folder"));
    error = -1;
    EXPECT_EQ(discard_output(name("folder/moved.tga"), written, error), discard_outcome::replaced);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(get(file("moved folder/moved.tga")), "incomplete");
}

// An emptied output made read-only meanwhile (attrib +r): the system refuses
// to delete it, and the outcome says so.
TEST_F(file_io_windows, an_emptied_output_made_read_only_is_kept_and_says_why) {
    const file_identity written = write_output("out.tga", "");
    ASSERT_TRUE(SetFileAttributesW(file("out.tga").c_str(), FILE_ATTRIBUTE_READONLY));
    int error = -1;
    const discard_outcome outcome = discard_output(name("out.tga"), written, error);
    const bool kept = fs::exists(file("out.tga"));
    SetFileAttributesW(file("out.tga").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(outcome, discard_outcome::failed);
    EXPECT_EQ(error, EACCES);
    EXPECT_TRUE(kept);
}

TEST_F(file_io_windows, the_same_file_is_recognised_under_another_name) {
    put(file("photo.raw"), "source");
    ASSERT_TRUE(CreateHardLinkW(file("photo.raw.tga").c_str(), file("photo.raw").c_str(), nullptr));
    const int source = open_source_file(name("photo.raw"));
    ASSERT_GE(source, 0);
    // Both descriptors are open at once on one file, so the way each is opened must let the other
    // in. same_file compares what they refer to; the names differ.
    const int output = open_output_file(name("photo.raw.tga"));
    ASSERT_GE(output, 0);
    EXPECT_TRUE(same_file(source, output));
    EXPECT_TRUE(close_file(output));
    put(file("other.tga"), "");
    const int other = open_output_file(name("other.tga"));
    EXPECT_FALSE(same_file(source, other));
    EXPECT_TRUE(close_file(other));
    EXPECT_TRUE(close_file(source));
    // Opening the source as an output did not empty it, which is what lets a caller compare the
    // two before anything is lost.
    EXPECT_EQ(get(file("photo.raw")), "source");
}

TEST(read_source_image, reads_a_pipe_forward_as_it_cannot_be_positioned) {
    int ends[2];
    ASSERT_EQ(_pipe(ends, 4096, _O_BINARY), 0);
    const std::string bytes = source_bytes(2, 1, {0x001F, 0x03E0}, 0xEE);
    ASSERT_EQ(_write(ends[1], bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(bytes.size()));
    _close(ends[1]);
    EXPECT_FALSE(seek_to(ends[0], 16));
    const source_image image = read_source_image(ends[0]);
    _close(ends[0]);
    EXPECT_EQ(image.status, read_status::read);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 1);
    ASSERT_EQ(image.pixels_read, 2u);
    EXPECT_EQ(image.pixels.get()[0], 0x001F);
    EXPECT_EQ(image.pixels.get()[1], 0x03E0);
}

TEST_F(file_io_windows, a_file_is_positioned) {
    put(file("photo.raw"), "0123456789");
    const int fd = open_source_file(name("photo.raw"));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(seek_to(fd, 7));
    char buffer[8];
    int error = -1;
    // Position 7 of ten bytes leaves "789", three bytes for a buffer of eight. read_fully runs
    // while the arguments are worked out, so the buffer is filled before the string copies it.
    EXPECT_EQ(std::string(buffer, read_fully(fd, buffer, sizeof buffer, error)), "789");
    EXPECT_TRUE(close_file(fd));
}

TEST_F(file_io_windows, a_path_past_the_classic_limit_opens_and_is_created) {
    std::string relative;
    for (int i = 0; i < 3; ++i) {
        // Adds 101 characters a level, 303 after three, which passes 260 whatever the length of
        // the scratch directory. create_directory makes one level at a time, so it is called
        // inside the loop.
        relative += std::string(100, static_cast<char>('a' + i)) + "\\";
        fs::create_directory(file(relative));
    }
    ASSERT_GT(name(relative).size(), 300u);
    put(file(relative + "photo.raw"), "source");
    const int source = open_source_file(name(relative + "photo.raw"));
    ASSERT_GE(source, 0);
    EXPECT_TRUE(close_file(source));
    write_output(relative + "photo.raw.tga", "written");
    EXPECT_EQ(get(file(relative + "photo.raw.tga")), "written");
}

} // namespace
