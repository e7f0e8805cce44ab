// Helpers shared by the photo library's tests: temporary folders, file reading and writing.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vn::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end of the test.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vn_library_XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    std::string str() const { return path.string(); }
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string golden(const std::string& name) {
    return slurp(std::string(VN_SOURCE_DIR) + "/tests/library/golden/" + name);
}

// Sidecars other programs wrote, kept as they came (tests/library/fixtures).
inline std::string fixture(const std::string& name) {
    return slurp(std::string(VN_SOURCE_DIR) + "/tests/library/fixtures/" + name);
}

inline void make_read_only(const std::string& path) { ::chmod(path.c_str(), 0444); }

}  // namespace vn::test
