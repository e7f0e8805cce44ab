// The thumbnail cache's folder as a test sets it: what the cache module asks before it looks for the
// platform's folder.
#include "support/cache_root.h"

#include <mutex>
#include <utility>

namespace vntest {

namespace {

std::mutex g_mutex;
std::optional<std::optional<std::filesystem::path>> g_root;

}  // namespace

void set_thumbnail_cache_root(std::optional<std::optional<std::filesystem::path>> root) {
    std::lock_guard lock(g_mutex);
    g_root = std::move(root);
}

}  // namespace vntest

namespace vn {

// Declared weak by the cache module (decoder/cache.cpp): the program itself has none.
std::optional<std::optional<std::filesystem::path>> thumbnail_cache_root_in_tests() {
    std::lock_guard lock(vntest::g_mutex);
    return vntest::g_root;
}

}  // namespace vn
