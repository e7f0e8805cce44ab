// The allocator's settings for a program that moves large images between threads, and heap memory made
// resident ahead of its use.
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace vn {

void tune_allocator() {
    // Full previews and full-size decodes (tens of megabytes each, made on one thread and freed on
    // another) are mapped and unmapped on their own: with the allocator's adaptive threshold they would
    // come from its arenas, whose freed memory stays in the process and grows the resident size with
    // every photo viewed. The threshold stays above a thumbnail decode's buffers: mapping those costs the
    // decoders half their speed.
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    // Setting the threshold also keeps the allocator from giving freed memory back above 128 kB: each
    // thumbnail decode (a few hundred kilobytes, freed on the window's thread) then took fresh pages from
    // the system, which cost more than the decode itself where page faults are slow (virtual machines).
    // Up to 16 MB freed at the top of each arena stays for the next decodes: a photo read whole (under the
    // mapping threshold) and its scaled decode. Every thread's arena keeps that much at its top for as long
    // as the thread lives, out of reach of release_free_memory: a higher threshold grew the program by
    // that much per thread.
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
}

void release_free_memory() { malloc_trim(0); }

void keep_heap_resident(std::size_t bytes) {
    // Blocks under the mapping threshold come from the calling thread's arena; once touched and freed they
    // stay in it as free memory that its next allocations take, memory the system has already given. The
    // block at the highest address is kept, untouched, for ever: the others lie below it, where the
    // trimming of the arena's top never reaches, so the trim threshold (every arena's) stays as it is. What
    // is still free of them when release_free_memory is called goes back to the system then.
    // Touching happens on a helper thread: first use of memory costs about a millisecond per megabyte on
    // some virtual machines.
    constexpr std::size_t BLOCK = 4u << 20;
    if (bytes == 0) return;
    auto blocks = std::make_shared<std::vector<char*>>();
    for (std::size_t done = 0; done < bytes + BLOCK; done += BLOCK)
        if (char* b = static_cast<char*>(std::malloc(BLOCK))) blocks->push_back(b);
    if (blocks->empty()) return;
    const auto highest = std::max_element(blocks->begin(), blocks->end(), std::less<char*>());
    blocks->erase(highest);  // the fence, never freed
    const Result<void> started = start_detached([blocks] {
        for (char* b : *blocks) {
            volatile char* page = b;  // written through volatile: a store before free() may not be dropped
            for (std::size_t i = 0; i < BLOCK; i += 4096) page[i] = 0;
        }
        for (char* b : *blocks) std::free(b);
    });
    if (!started) for (char* b : *blocks) std::free(b);  // no thread: the memory simply goes back untouched
}

}  // namespace vn
