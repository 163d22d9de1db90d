// Memory for the two large buffers of a run, from the system's allocator.
#pragma once

#include <cstdint>

// Obtains `bytes` of uninitialised memory, or nullptr when that much cannot be
// had (including sizes this host cannot address). Where the system allows it,
// every page is set up at once, before the memory is used. Never throws.
void* obtain_memory(uint64_t bytes);

// Gives back memory from obtain_memory; nullptr is ignored.
void release_memory(void* memory) noexcept;
