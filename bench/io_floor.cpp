// The I/O floor for a whole run: only what no converter of this format can
// avoid. Opens the source, reads its pixel block in one request into a buffer,
// fills a 3-byte-per-pixel buffer at memset speed, writes an 18-byte header and
// that buffer, closes. No huge-page or other tuning.
//
// Each buffer starts at the offset within a 64-byte cache line that its bytes
// have in their file (the pixel words at 20, the output's pixels at 18), as
// the tool places its own: the system copies between the page cache and a
// buffer several times faster when the two sides share that offset. With
// --unplaced the buffers are where malloc puts them, as a plain program has
// them.
//
// Usage: raw15tga_io_floor SOURCE OUTPUT [--unplaced]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool read_all(int fd, unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t got = read(fd, p, n < (1u << 30) ? n : (1u << 30));
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool write_all(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t put = write(fd, p, n < (1u << 30) ? n : (1u << 30));
        if (put <= 0) {
            return false;
        }
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// Where in `memory` (from malloc, 64 bytes longer than needed) the data start.
unsigned char* placed_at(unsigned char* memory, size_t offset, bool placed) {
    if (memory == nullptr || !placed) {
        return memory;
    }
    return memory + (offset + 64 - reinterpret_cast<uintptr_t>(memory) % 64) % 64;
}

} // namespace

int main(int argc, char** argv) {
    const bool placed = !(argc == 4 && std::strcmp(argv[3], "--unplaced") == 0);
    if (argc != 3 && placed) {
        std::fprintf(stderr, "usage: raw15tga_io_floor SOURCE OUTPUT [--unplaced]\n");
        return 2;
    }
    const int in = open(argv[1], O_RDONLY);
    unsigned char head[20] = {};
    if (in < 0 || !read_all(in, head, sizeof head)) {
        std::perror(argv[1]);
        return 1;
    }
    const uint64_t count =
        static_cast<uint64_t>(head[16] | head[17] << 8) * (head[18] | head[19] << 8);
    auto* source_memory = static_cast<unsigned char*>(std::malloc(2 * count + 64));
    auto* out_memory = static_cast<unsigned char*>(std::malloc(3 * count + 64));
    unsigned char* source = placed_at(source_memory, 20, placed);
    unsigned char* out = placed_at(out_memory, 18, placed);
    if (source == nullptr || out == nullptr || !read_all(in, source, 2 * count)) {
        std::fprintf(stderr, "%s: cannot read the pixel block\n", argv[1]);
        return 1;
    }
    std::memset(out, 0x80, 3 * count);
    unsigned char header[18] = {0, 0, 2};
    std::memcpy(header + 12, head + 16, 4);
    header[16] = 24;
    header[17] = 0x20;
    const int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || !write_all(fd, header, sizeof header) || !write_all(fd, out, 3 * count) ||
        close(fd) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::free(out_memory);
    std::free(source_memory);
    close(in);
    return 0;
}
