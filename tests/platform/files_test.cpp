// Data folders from the environment and whole-file writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// Sets or unsets environment variables for one test and restores them afterwards.
class EnvGuard {
public:
    void set(const char* name, const char* value) {
        remember(name);
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvGuard() {
        for (auto& [name, value] : saved_)
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
    }

private:
    void remember(const char* name) {
        for (auto& [n, _] : saved_)
            if (n == name) return;
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(Folders, FromTheEnvironment) {
    struct Case {
        const char* local;
        const char* xdg_config;
        const char* xdg_state;
        const char* xdg_cache;
        const char* home;
        const char* settings_base;
        const char* crash_log;
        const char* cache;
    };
    const Case cases[] = {
        {"/l", "/c", "/s", "/k", "/h", "/l", "/l/vornetta/crash.log", "/l/vornetta/v3"},
        {nullptr, "/c", "/s", "/k", "/h", "/c", "/s/vornetta/crash.log", "/k/vornetta/v3"},
        {nullptr, nullptr, nullptr, nullptr, "/h", "/h/.config", "/h/.local/state/vornetta/crash.log",
         "/h/.cache/vornetta/v3"},
        {nullptr, "", "", "", "/h", "/h/.config", "/h/.local/state/vornetta/crash.log", "/h/.cache/vornetta/v3"},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "./vornetta/crash.log", "./vornetta/v3"},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        env.set("LOCALAPPDATA", c.local);
        env.set("XDG_CONFIG_HOME", c.xdg_config);
        env.set("XDG_STATE_HOME", c.xdg_state);
        env.set("XDG_CACHE_HOME", c.xdg_cache);
        env.set("HOME", c.home);
        SCOPED_TRACE(c.crash_log);
        if (c.settings_base) {
            EXPECT_EQ(vn::settings_base_dir(), fs::path(c.settings_base));
        }
        EXPECT_EQ(vn::crash_log_path(), fs::path(c.crash_log));
        EXPECT_EQ(vn::thumbnail_cache_root(), fs::path(c.cache));
    }
}

TEST(Folders, WithoutAHomeSettingsGoToAPrivateTemporaryFolder) {
    EnvGuard env;
    env.set("LOCALAPPDATA", nullptr);
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("HOME", nullptr);
    fs::path base = vn::settings_base_dir();
    struct stat st {};
    ASSERT_EQ(::lstat(base.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST(WriteFileAtomic, ReplacesWholeAndLeavesNoTemporaryFile) {
    fs::path dir = fs::temp_directory_path() / ("vn-write-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "state.json";
    std::ofstream(file) << "old content that is longer than the new one";
    EXPECT_EQ(vn::write_file_atomic(file, "new"), vn::WriteResult::Written);
    EXPECT_EQ(vn::read_file(file), std::optional<std::string>("new"));
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
    EXPECT_EQ(n, 1u);

    ::chmod(file.c_str(), 0444);
    EXPECT_EQ(vn::write_file_atomic(file, "changed"), vn::WriteResult::ReadOnly);
    EXPECT_EQ(vn::read_file(file), std::optional<std::string>("new"));

    EXPECT_EQ(vn::write_file_atomic(dir / "missing" / "x.json", "x"), vn::WriteResult::Failed);
    fs::remove_all(dir);
}

TEST(Desktop, ScriptedFolderPicker) {
    EnvGuard env;
    env.set("VORNETTA_PICK_FOLDER", "/photos/2026");
    EXPECT_EQ(vn::pick_folder("Choose"), std::optional<std::string>("/photos/2026"));
    env.set("VORNETTA_PICK_FOLDER", "");
    EXPECT_EQ(vn::pick_folder("Choose"), std::nullopt);
}
