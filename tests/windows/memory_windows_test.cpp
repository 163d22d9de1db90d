// The large buffers on Windows: every byte asked for is the caller's, as the C
// runtime itself measures the block it handed out.
#include "memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <malloc.h>

namespace {

TEST(obtain_memory, holds_every_byte_asked_for) {
    for (const uint64_t bytes : {uint64_t{1}, uint64_t{63}, uint64_t{4097}, uint64_t{1} << 20}) {
        void* memory = obtain_memory(bytes);
        ASSERT_NE(memory, nullptr) << bytes;
        EXPECT_GE(uint64_t{_msize(memory)}, bytes) << bytes;
        release_memory(memory);
    }
}

} // namespace
