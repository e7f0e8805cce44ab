// The crash log record (a death test: the hooks end the process) and the record's pieces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

// Checks the pieces of a crash record as plain text, then the whole way from a dying process to
// its log file. In the death tests a child installs the hooks and dies by a panic, a signal or an
// exception leaving a thread, while the parent lives on and reads what was written. Only the log
// path links the two, so it is fixed before the first child starts.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

}  // namespace

TEST(CrashRecord, HeaderCountsHundredNanosecondsSince1601) {
    using namespace std::chrono;
    EXPECT_EQ(vn::crash_header(system_clock::time_point{}),
              "=== panic at SystemTime { intervals: 116444736000000000 } ===");
    // One second is 10000000 intervals of 100 ns, and the extra 250 ns give 2 more with the
    // remainder cut off: 116444736000000000 + 10000002.
    EXPECT_EQ(vn::crash_header(system_clock::time_point{seconds(1) + nanoseconds(250)}),
              "=== panic at SystemTime { intervals: 116444736010000002 } ===");
}

TEST(CrashRecord, DescriptionWithAndWithoutMessage) {
    EXPECT_EQ(vn::crash_description("src/app/app.cpp", 12, 5, "boom\nsecond line"),
              "panicked at src/app/app.cpp:12:5:\nboom\nsecond line");
    // Without a message the text stops at the column, with no colon or line break after it.
    EXPECT_EQ(vn::crash_description("src/app/app.cpp", 12, 5, std::nullopt), "panicked at src/app/app.cpp:12:5");
}

TEST(CrashLogDeathTest, PanicCreatesTheFolderAndAppendsRecords) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child runs only the statement
    const vntest::Scratch scratch("crash");
    fs::path dir = scratch.path / "vn-crash";  // not there yet
    fs::path log = dir / "vornetta" / "crash.log";
    EXPECT_DEATH(
        {
            vn::install_crash_hooks(log);
            vn::panic("the first one");
        },
        "panicked at .*crash_test.cpp:[0-9]+:[0-9]+:\nthe first one");
    // The hooks of the first child died with it and the parent never had them, so each statement
    // installs them again.
    EXPECT_DEATH(
        {
            vn::install_crash_hooks(log);
            std::raise(SIGSEGV);
        },
        "SIGSEGV");
    EXPECT_DEATH(
        {
            vn::install_crash_hooks(log);
            // Escaping a thread's body: std::terminate.
            std::thread([] { throw std::runtime_error("not caught"); }).join();
        },
        "uncaught exception: not caught");

    std::string text = vntest::slurp(log);
    // Three deaths must leave three headers; a log truncated at each start would hold only the
    // last.
    EXPECT_EQ(count(text, "=== panic at SystemTime { intervals: "), 3u) << text;
    EXPECT_NE(text.find(" } ===\npanicked at "), std::string::npos) << text;
    EXPECT_NE(text.find(":\nthe first one\n"), std::string::npos) << text;
    // Records follow one another; the second starts after the first one's backtrace.
    EXPECT_LT(text.find("the first one"), text.find("SIGSEGV"));
    EXPECT_LT(text.find("SIGSEGV"), text.find("not caught"));
    // A backtrace follows each description (frames of this test binary).
    EXPECT_GE(count(text, "platform_tests"), 3u) << text;
}

TEST(CrashLogDeathTest, UnwritableLogStillReportsOnStderr) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child runs only the statement
    const vntest::Scratch scratch("crash");
    fs::path dir = scratch.path / "vn-crash-ro";
    fs::create_directories(dir);
    // A regular file in the place of a parent folder blocks the path even for root, whom
    // permission bits would not stop.
    std::ofstream(dir / "blocker") << "a file where the log folder should be";
    EXPECT_DEATH(
        {
            vn::install_crash_hooks(dir / "blocker" / "crash.log");
            vn::panic("still on stderr");
        },
        "still on stderr");
}
