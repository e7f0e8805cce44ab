// The heap made resident ahead of its use: the memory stays with the allocator for the calling thread.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

TEST(HeapResident, LaterAllocationsOfTheThreadComeFromTheMemoryKept) {
    vn::tune_allocator();
    constexpr std::size_t kept = 48u << 20;
    const std::size_t free_before = mallinfo2().fordblks;
    vn::keep_heap_resident(kept);
    // The helper thread gives the blocks back once it has touched them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (mallinfo2().fordblks < free_before + kept && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(mallinfo2().fordblks, free_before + kept) << "the blocks were given back to the system";

    // Textures of a software renderer: a hundred allocations of a thumbnail's size, none growing the heap.
    const std::size_t arena = mallinfo2().arena;
    const void* top = sbrk(0);
    std::vector<void*> textures;
    for (int i = 0; i < 100; ++i) {
        void* p = nullptr;
        ASSERT_EQ(posix_memalign(&p, 64, 384 * 256 * 4), 0);
        textures.push_back(p);
    }
    EXPECT_EQ(mallinfo2().arena, arena);
    EXPECT_EQ(sbrk(0), top);
    for (void* p : textures) free(p);
    // Freed again, the memory stays for the next ones (above the usual trim threshold).
    EXPECT_GE(mallinfo2().fordblks, free_before + kept);
}

}  // namespace
