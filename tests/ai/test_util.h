// Helpers of the AI tests: libcurl's global set-up, a text's French or English form and draining a channel.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ai/ai.h"

namespace vntest {

struct CurlEnvironment : ::testing::Environment {
    void SetUp() override { vn::ai_global_init(); }
};

// A text made in both languages (platform/wording.h) in its French or English form.
inline std::string french(std::string_view text) { return vn::in_language(text, false); }
inline std::string english(std::string_view text) { return vn::in_language(text, true); }
inline std::vector<std::string> french(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string& t : texts) out.push_back(french(t));
    return out;
}

// Drains a channel until nothing comes for `quiet`.
template <typename T>
std::vector<T> drain(vn::Receiver<T>& rx, std::chrono::milliseconds quiet = std::chrono::milliseconds(3000)) {
    std::vector<T> out;
    while (auto v = rx.recv_for(quiet)) out.push_back(std::move(*v));
    return out;
}

}  // namespace vntest
