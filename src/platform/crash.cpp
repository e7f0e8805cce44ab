// The crash log: terminate and fatal-signal hooks, panic, and the quit signals.
//
// Everything that runs inside a signal handler uses only async-signal-safe calls (open, write, mkdir,
// clock_gettime, backtrace_symbols_fd) and buffers prepared at installation.
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/platform.h"

namespace vn {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01 UTC.
constexpr unsigned long long EPOCH_1601 = 116444736000000000ULL;

constexpr std::size_t PATH_MAX = 4096;
char g_log_path[PATH_MAX] = {};
// The log's ancestors, shortest first, each NUL-terminated, created at the first crash.
char g_log_dirs[PATH_MAX * 2] = {};
std::size_t g_log_dirs_len = 0;
bool g_installed = false;
alignas(16) char g_alt_stack[1 << 16];

volatile std::sig_atomic_t g_quit = 0;

// A small fixed buffer for building lines without allocating.
struct Line {
    char buf[1024];
    std::size_t len = 0;
    void add(const char* s, std::size_t n) {
        if (n > sizeof buf - len) n = sizeof buf - len;
        std::memcpy(buf + len, s, n);
        len += n;
    }
    void add(const char* s) { add(s, std::strlen(s)); }
    void add(unsigned long long v) {
        char tmp[24];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        add(tmp, static_cast<std::size_t>(r.ptr - tmp));
    }
};

void write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;  // failures are ignored; the next piece is still attempted
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

unsigned long long now_intervals() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return EPOCH_1601 + static_cast<unsigned long long>(ts.tv_sec) * 10000000ULL +
           static_cast<unsigned long long>(ts.tv_nsec) / 100ULL;
}

// Appends one record (header, description, backtrace) to the log and the description to stderr.
// Async-signal-safe as long as `description` is already built.
void write_crash_log(const char* description, std::size_t description_len) {
    if (g_installed && g_log_path[0] != '\0') {
        for (std::size_t i = 0; i < g_log_dirs_len;) {
            ::mkdir(g_log_dirs + i, 0755);
            i += std::strlen(g_log_dirs + i) + 1;
        }
        int fd = ::open(g_log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            Line header;
            header.add("=== panic at SystemTime { intervals: ");
            header.add(now_intervals());
            header.add(" } ===\n");
            write_all(fd, header.buf, header.len);
            write_all(fd, description, description_len);
            write_all(fd, "\n", 1);
            void* frames[64];
            int n = ::backtrace(frames, 64);
            ::backtrace_symbols_fd(frames, n, fd);
            ::close(fd);
        }
    }
    write_all(STDERR_FILENO, description, description_len);
    write_all(STDERR_FILENO, "\n", 1);
}

const char* signal_text(int sig) {
    switch (sig) {
        case SIGSEGV: return "fatal signal SIGSEGV (invalid memory access)";
        case SIGBUS: return "fatal signal SIGBUS (bus error)";
        case SIGFPE: return "fatal signal SIGFPE (arithmetic error)";
        case SIGILL: return "fatal signal SIGILL (illegal instruction)";
        case SIGABRT: return "fatal signal SIGABRT (abort)";
        default: return "fatal signal";
    }
}

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void restore_default_handlers() {
    for (int sig : FATAL_SIGNALS) ::signal(sig, SIG_DFL);
}

void on_fatal_signal(int sig) {
    restore_default_handlers();
    Line d;
    d.add("panicked at <unknown>:0:0:\n");
    d.add(signal_text(sig));
    write_crash_log(d.buf, d.len);
    ::raise(sig);  // the default action now: the process ends with the signal
}

// Uncaught exceptions and other calls of std::terminate.
void on_terminate() {
    std::string message = "terminate called without an active exception";
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            message = std::string("uncaught exception: ") + ex.what();
        } catch (...) {
            message = "uncaught exception of an unknown type";
        }
    }
    std::string d = crash_description("<unknown>", 0, 0, message);
    restore_default_handlers();
    write_crash_log(d.data(), d.size());
    std::abort();
}

void on_quit_signal(int) { g_quit = 1; }

}  // namespace

std::string crash_header(std::chrono::system_clock::time_point when) {
    auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    unsigned long long intervals = EPOCH_1601 + static_cast<unsigned long long>(since_unix / 100);
    return "=== panic at SystemTime { intervals: " + std::to_string(intervals) + " } ===";
}

std::string crash_description(std::string_view file, unsigned line, unsigned column,
                              std::optional<std::string_view> message) {
    std::string d = "panicked at ";
    d += file;
    d += ':' + std::to_string(line) + ':' + std::to_string(column);
    if (message) {
        d += ":\n";
        d += *message;
    }
    return d;
}

void install_crash_hooks(const std::filesystem::path& log_path) {
    std::string p = log_path.string();
    if (p.size() + 1 < PATH_MAX) {
        std::memcpy(g_log_path, p.c_str(), p.size() + 1);
        // Ancestors, shortest first, so that each mkdir finds its parent.
        std::vector<std::string> dirs;
        for (auto d = log_path.parent_path(); !d.empty() && d != d.root_path(); d = d.parent_path()) {
            dirs.push_back(d.string());
            if (d == d.parent_path()) break;
        }
        g_log_dirs_len = 0;
        for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
            if (g_log_dirs_len + it->size() + 1 > sizeof g_log_dirs) break;
            std::memcpy(g_log_dirs + g_log_dirs_len, it->c_str(), it->size() + 1);
            g_log_dirs_len += it->size() + 1;
        }
    }
    g_installed = true;

    // backtrace() loads its unwinder lazily, which allocates: do it now, not in a handler.
    void* warm[2];
    ::backtrace(warm, 2);

    stack_t ss {};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof g_alt_stack;
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sa.sa_flags = SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : FATAL_SIGNALS) ::sigaction(sig, &sa, nullptr);
    std::set_terminate(on_terminate);
}

void panic(std::string_view message, SourceLocation where) {
    std::string d = crash_description(where.file_name(), where.line(), where.column(), message);
    restore_default_handlers();
    write_crash_log(d.data(), d.size());
    std::abort();
}

void install_quit_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

bool quit_requested() { return g_quit != 0; }

void lower_thread_priority() {
    // On Linux the nice value belongs to each thread: this one alone is lowered. Failing changes nothing.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (::setpriority(PRIO_PROCESS, tid, std::min(now + 2, 19)) != 0) {
        // The thread simply keeps the process's priority.
    }
}

}  // namespace vn
