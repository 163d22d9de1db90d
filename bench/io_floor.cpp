// The I/O floor for a whole run: only what no converter of this format can
// avoid. Opens the source, reads its pixel block in one request into a buffer,
// fills a 3-byte-per-pixel buffer at memset speed, writes an 18-byte header and
// that buffer, closes. No huge-page or other tuning.
//
// Usage: raw15tga_io_floor SOURCE OUTPUT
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

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: raw15tga_io_floor SOURCE OUTPUT\n");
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
    auto* source = static_cast<unsigned char*>(std::malloc(2 * count + 1));
    auto* out = static_cast<unsigned char*>(std::malloc(3 * count + 1));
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
    std::free(out);
    std::free(source);
    close(in);
    return 0;
}
