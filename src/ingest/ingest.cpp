// The ingest worker: copies an ingest source's photos into the destination (and a backup) under pattern names.
//
// Index:
//   [SECTION] Names
//   [SECTION] Verified copy
//   [SECTION] Worker
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>
#include <utility>

#include "info/exif.h"
#include "info/unicode.h"
#include "ingest/ingest.h"

namespace vn {

namespace {

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// The file name and the position of its extension's dot (npos when it has none: no dot, or only a leading one).
std::pair<std::string_view, std::size_t> split_name(std::string_view path) {
    std::string_view file = path_file_name(path);
    std::size_t dot = file.rfind('.');
    if (dot == 0) dot = std::string_view::npos;
    return {file, dot};
}

}  // namespace

// [SECTION] Names ----------------------------------------------------------------------------------------

std::vector<std::string> ingest_folder_parts(std::string_view subfolder_pattern, const PatternContext& ctx) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= subfolder_pattern.size()) {
        std::size_t end = subfolder_pattern.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = subfolder_pattern.size();
        std::string part = clean_file_name(expand_rename_pattern(subfolder_pattern.substr(start, end - start), ctx));
        if (!part.empty()) parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

std::string ingest_file_name(std::string_view name_pattern, const PatternContext& ctx) {
    auto [file, dot] = split_name(ctx.source_path);
    std::string name = clean_file_name(expand_rename_pattern(name_pattern, ctx));
    if (name.empty()) {
        std::string_view stem = dot == std::string_view::npos ? file : file.substr(0, dot);
        name = !stem.empty() && utf8_is_valid(stem) ? std::string(stem) : std::string("photo");
    }
    if (dot != std::string_view::npos) {
        std::string_view ext = file.substr(dot + 1);
        if (!ext.empty() && utf8_is_valid(ext)) return name + "." + std::string(ext);
    }
    return name;
}

std::string backup_failure_message(std::string_view error) {
    return "copie principale OK, backup \xC3\xA9" "chou\xC3\xA9 : " + std::string(error);
}

// [SECTION] Verified copy --------------------------------------------------------------------------------

PathOrError copy_to_folder_verified(const std::string& source, const std::string& root,
                                    const std::vector<std::string>& parts, const std::string& file_name) {
    // The root is never created: an unmounted backup disk must not receive its copies on the system disk.
    struct stat rst {};
    if (::stat(root.c_str(), &rst) != 0) return {std::nullopt, errno_text(errno)};
    if (!S_ISDIR(rst.st_mode)) return {std::nullopt, errno_text(ENOTDIR)};
    std::string folder = root;
    for (const std::string& part : parts) {
        folder += '/';
        folder += part;
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return {std::nullopt, errno_text(errno)};
        struct stat fst {};
        if (::stat(folder.c_str(), &fst) != 0) return {std::nullopt, errno_text(errno)};
        if (!S_ISDIR(fst.st_mode)) return {std::nullopt, errno_text(ENOTDIR)};
    }
    return copy_to_free_name(source, folder, file_name);
}

// [SECTION] Worker ---------------------------------------------------------------------------------------

namespace {

// One error line when the sources do not fit on a target's file system (the destination and a backup on the
// same disk need room for both copies); empty when they fit or when a size cannot be read.
std::string free_space_shortage(const IngestJob& job) {
    std::uint64_t needed = 0;
    for (const std::string& s : job.sources) {
        struct stat st {};
        if (::stat(s.c_str(), &st) == 0) needed += static_cast<std::uint64_t>(st.st_size);
    }
    std::map<dev_t, std::pair<std::uint64_t, std::string>> per_device;  // bytes needed, first root on it
    std::vector<std::string> roots{job.destination};
    if (job.backup) roots.push_back(*job.backup);
    for (const std::string& root : roots) {
        struct stat st {};
        if (::stat(root.c_str(), &st) != 0) continue;  // a missing root fails per file with its own error
        auto [it, fresh] = per_device.try_emplace(st.st_dev, 0, root);
        it->second.first += needed;
    }
    for (const auto& [dev, need] : per_device) {
        struct statvfs vfs {};
        if (::statvfs(need.second.c_str(), &vfs) != 0) continue;
        const std::uint64_t free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        if (free_bytes < need.first) {
            std::string line = need.second + " : espace libre insuffisant (";
            line += std::to_string(free_bytes) + " / " + std::to_string(need.first) + " octets)";
            return line;
        }
    }
    return {};
}

void ingest_one(const IngestJob& job, std::size_t index, JobMessage& msg) {
    const std::string& source = job.sources[index];
    std::string_view file = path_file_name(source);
    msg.file = utf8_is_valid(file) ? std::string(file) : std::string();
    const ExifInfo exif = read_exif_info(source);
    PatternContext ctx;
    ctx.source_path = source;
    ctx.exif_info = &exif;
    const std::uint64_t seq = static_cast<std::uint64_t>(job.seq_start) + index;
    ctx.seq = seq > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(seq);
    ctx.stars = 0;
    const std::string name = ingest_file_name(job.name_pattern, ctx);
    const std::vector<std::string> parts = ingest_folder_parts(job.subfolder_pattern, ctx);

    PathOrError main_copy = copy_to_folder_verified(source, job.destination, parts, name);
    if (!main_copy.path) {
        msg.error = msg.file + " : " + main_copy.error;
        return;
    }
    if (job.backup) {
        PathOrError backup_copy = copy_to_folder_verified(source, *job.backup, parts, name);
        if (!backup_copy.path) {
            msg.error = msg.file + " : " + backup_failure_message(backup_copy.error);
            return;
        }
    }
    msg.path = std::move(main_copy.path);
}

}  // namespace

void run_ingest_job(IngestJob job) {
    const std::uint64_t total = job.sources.size();
    std::uint64_t done = 0;
    try {
        if (std::string shortage = free_space_shortage(job); !shortage.empty()) {
            job.sender.send(JobMessage{"", std::move(shortage), std::nullopt, 0, total, false, std::nullopt});
        } else {
            for (std::size_t i = 0; i < job.sources.size(); ++i) {
                if (job.cancel && job.cancel->load()) break;
                JobMessage msg;
                try {
                    ingest_one(job, i, msg);
                } catch (const std::exception& e) {
                    msg.path.reset();
                    msg.error = msg.file + " : " + e.what();
                } catch (...) {
                    msg.path.reset();
                    msg.error = msg.file + " : erreur inattendue";
                }
                msg.done = ++done;
                msg.total = total;
                job.sender.send(std::move(msg));
            }
        }
    } catch (...) {
        // Nothing is left to report but the end; the final message below still goes out.
    }
    try {
        job.sender.send(JobMessage{"", std::nullopt, std::nullopt, done, total, true, std::nullopt});
    } catch (...) {
    }
}

}  // namespace vn
