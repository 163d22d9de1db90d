// Loaded into the tool with LD_PRELOAD by the end-to-end tests, so that memory
// runs out at a chosen point of a run. Counting starts at the tool's first
// isatty() call, the start of its run; from allocation number
// RAW15TGA_FAIL_FROM on (1 is the first; 0 or unset: none) every malloc()
// fails, as when memory is exhausted. At exit the number of allocations
// counted is written to the file named by RAW15TGA_ALLOCATION_COUNT, which
// also shows that the library was in effect (it is not, for a static tool),
// followed by the descriptors the tool opened and left open.
//
// With RAW15TGA_HEAP_BUDGET set instead, the heap is a budget of that many
// bytes from the process's very start, the runtime's own start-up included:
// malloc() fails whenever the bytes in use would pass it, and free() gives
// them back. A small budget thus also starves what the runtime sets aside at
// start-up for the exceptions it throws when memory runs out.
#include <cerrno>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* block);

namespace {

bool counting = false;
unsigned long counted = 0;
unsigned long fail_from = 0;
constexpr int fd_limit = 1024;
bool open_at_start[fd_limit]; // inherited descriptors, not the tool's own

} // namespace

namespace {

bool budget_read = false;
bool budgeted = false;
size_t budget = 0;
size_t in_use = 0;

} // namespace

extern "C" void* malloc(size_t size) noexcept {
    if (!budget_read) {
        budget_read = true;
        const char* bytes = getenv("RAW15TGA_HEAP_BUDGET");
        budgeted = bytes != nullptr;
        budget = bytes ? strtoul(bytes, nullptr, 10) : 0;
    }
    if (budgeted && (size > budget || in_use > budget - size)) {
        errno = ENOMEM;
        return nullptr;
    }
    if (counting) {
        ++counted;
        if (fail_from != 0 && counted >= fail_from) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    void* block = __libc_malloc(size);
    if (block && budgeted) {
        in_use += malloc_usable_size(block);
    }
    return block;
}

extern "C" void free(void* block) noexcept {
    if (block && budgeted) {
        // A block from calloc() or realloc(), which are not counted, gives back
        // nothing that was counted.
        const size_t size = malloc_usable_size(block);
        in_use -= size < in_use ? size : in_use;
    }
    __libc_free(block);
}

extern "C" int isatty(int fd) noexcept {
    if (!counting) {
        const char* from = getenv("RAW15TGA_FAIL_FROM");
        fail_from = from ? strtoul(from, nullptr, 10) : 0;
        counting = true;
        for (int other = 0; other < fd_limit; ++other) {
            open_at_start[other] = fcntl(other, F_GETFD) != -1;
        }
    }
    termios settings{};
    return tcgetattr(fd, &settings) == 0 ? 1 : 0;
}

namespace {

// Appends the decimal digits of `value` to `text` at `length`.
void append_number(char* text, size_t& length, unsigned long value) {
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        text[length++] = digits[--count];
    }
}

} // namespace

__attribute__((destructor)) void report_count() {
    const char* path = getenv("RAW15TGA_ALLOCATION_COUNT");
    if (!path) {
        return;
    }
    char text[4096];
    size_t length = 0;
    append_number(text, length, counted);
    for (int fd = 0; fd < fd_limit && length + 30 < sizeof text; ++fd) {
        if (!open_at_start[fd] && fcntl(fd, F_GETFD) != -1) {
            text[length++] = ' ';
            append_number(text, length, static_cast<unsigned long>(fd));
        }
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        const ssize_t put = write(fd, text, length);
        static_cast<void>(put);
        close(fd);
    }
}
