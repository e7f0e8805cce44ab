// The thumbnail disk cache pointed at a folder of the test's own, or nowhere (no cache at all), for the
// tests and benchmarks of what the cache does.
#pragma once

#include <filesystem>
#include <optional>

namespace vntest {

// `root` as the cache's folder, or, with an empty `root`, no cache at all (the local application data folder
// unknown); std::nullopt gives the platform's folder back.
void set_thumbnail_cache_root(std::optional<std::optional<std::filesystem::path>> root);

}  // namespace vntest
