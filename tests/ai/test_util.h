// Helpers of the AI tests: libcurl's global set-up and draining a channel.
#pragma once

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "ai/ai.h"

namespace vntest {

struct CurlEnvironment : ::testing::Environment {
    void SetUp() override { vn::ai_global_init(); }
};

// Drains a channel until nothing comes for `quiet`.
template <typename T>
std::vector<T> drain(vn::Receiver<T>& rx, std::chrono::milliseconds quiet = std::chrono::milliseconds(3000)) {
    std::vector<T> out;
    while (auto v = rx.recv_for(quiet)) out.push_back(std::move(*v));
    return out;
}

}  // namespace vntest
