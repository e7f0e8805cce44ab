// Helpers of the AI tests: libcurl's global set-up, loopback ports that refuse or never answer, scratch folders.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ai/ai.h"

namespace vn::test {

struct CurlEnvironment : ::testing::Environment {
    void SetUp() override { ai_global_init(); }
};

// A loopback socket bound to an ephemeral port; listening (connections complete, nothing is ever read or
// answered) or not (the port refuses, once closed).
struct LoopbackPort {
    int fd = -1;
    int port = 0;
    explicit LoopbackPort(bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        if (listening) {
            ::listen(fd, 16);
        } else {
            ::close(fd);
            fd = -1;
        }
    }
    ~LoopbackPort() {
        if (fd >= 0) ::close(fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(const std::string& name) {
        static std::atomic<int> serial{0};
        path = std::filesystem::path(VN_BINARY_DIR) / "ai_scratch" /
               (name + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// Drains a channel until `stop` says so or nothing comes for `quiet`.
template <typename T>
std::vector<T> drain(Receiver<T>& rx, std::chrono::milliseconds quiet = std::chrono::milliseconds(3000)) {
    std::vector<T> out;
    while (auto v = rx.recv_for(quiet)) out.push_back(std::move(*v));
    return out;
}

}  // namespace vn::test
