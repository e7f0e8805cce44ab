// Helpers of the photo library's tests: the expected files and the sidecars other programs wrote.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/files.h"

namespace vntest {

inline std::string golden(const std::string& name) {
    return slurp(std::string(VN_SOURCE_DIR) + "/tests/library/golden/" + name);
}

// Sidecars other programs wrote, kept as they came (tests/library/fixtures).
inline std::string fixture(const std::string& name) {
    return slurp(std::string(VN_SOURCE_DIR) + "/tests/library/fixtures/" + name);
}

}  // namespace vntest
