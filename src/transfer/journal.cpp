// The journals of copies and moves of photos with their sidecars: written beside the pair before its files
// move, removed once the pair stands, and settled when a folder is opened after a kill left one behind.
//
// Index:
//   [SECTION] Journal text
//   [SECTION] Writing
//   [SECTION] Settling
//   [SECTION] Folders a job writes into
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <set>

#include "platform/folder_lock.h"
#include "platform/platform.h"
#include "platform/wording.h"
#include "transfer/transfer.h"
#include "xmp/xmp.h"

namespace vn {

namespace {

constexpr std::string_view JOURNAL_HEADER = "vornetta-transfer 1";
// A journal holds the few pairs in flight: anything larger is no journal of ours.
constexpr std::uint64_t JOURNAL_READ_LIMIT = 64ull << 10;

std::string join(const std::string& folder, std::string_view name) { return folder + "/" + std::string(name); }

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t space = line.find(' ', at);
        if (space == std::string_view::npos) space = line.size();
        if (space > at) out.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    return out;
}

// The names a pair may use: a photo name of the folder's own (no file the program keeps for itself), its
// sidecar name, and a job's temporary file as the copy waiting to become the photo.
bool pair_is_sound(const JournalPair& p) {
    if (p.photo.starts_with(TRANSFER_JOURNAL_PREFIX) || p.photo == STATE_FILE_NAME || p.photo == RENAME_PLAN_NAME ||
        p.photo.starts_with(JOB_TEMPORARY_PREFIX) || p.photo.starts_with(RENAME_PARKING_PREFIX))
        return false;
    // Its sidecar name in any letter case of "xmp" (IMG_1.XMP travels under its own form).
    if (!is_sidecar_name(p.sidecar) || p.sidecar != sidecar_path_as(p.photo, p.sidecar) || p.sidecar == p.photo)
        return false;
    return !p.waiting || is_job_temporary_name(*p.waiting);
}

}  // namespace

// [SECTION] Journal text ---------------------------------------------------------------------------------

std::string serialize_transfer_journal(const std::vector<JournalPair>& pairs) {
    std::string out(JOURNAL_HEADER);
    for (const JournalPair& p : pairs)
        out += "\npair " + encode_name(p.sidecar) + ' ' + number_text(p.sidecar_device) + ' ' +
               number_text(p.sidecar_inode) + ' ' + encode_name(p.photo) + ' ' + number_text(p.photo_device) + ' ' +
               number_text(p.photo_inode) + ' ' + (p.waiting ? encode_name(*p.waiting) : std::string("-"));
    out += "\nend\n";
    return out;
}

std::optional<std::vector<JournalPair>> parse_transfer_journal(std::string_view text) {
    std::vector<JournalPair> pairs;
    bool header = false, end = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) return std::nullopt;  // every line ends, the last one included
        const std::string_view line = text.substr(at, nl - at);
        at = nl + 1;
        if (end) return std::nullopt;
        if (!header) {
            if (line != JOURNAL_HEADER) return std::nullopt;
            header = true;
            continue;
        }
        const std::vector<std::string_view> w = words_of(line);
        if (w.size() == 1 && w[0] == "end") {
            end = true;
            continue;
        }
        if (w.size() != 8 || w[0] != "pair") return std::nullopt;
        JournalPair p;
        auto sidecar = decode_name(w[1]), photo = decode_name(w[4]);
        auto sd = parse_number(w[2]), si = parse_number(w[3]), pd = parse_number(w[5]), pi = parse_number(w[6]);
        if (!sidecar || !photo || !sd || !si || !pd || !pi) return std::nullopt;
        p.sidecar = *sidecar;
        p.photo = *photo;
        p.sidecar_device = *sd;
        p.sidecar_inode = *si;
        p.photo_device = *pd;
        p.photo_inode = *pi;
        if (w[7] != "-") {
            p.waiting = decode_name(w[7]);
            if (!p.waiting) return std::nullopt;
        }
        if (!pair_is_sound(p)) return std::nullopt;
        pairs.push_back(std::move(p));
    }
    if (!end) return std::nullopt;
    return pairs;
}

// [SECTION] Writing --------------------------------------------------------------------------------------

std::optional<std::pair<std::uint64_t, std::uint64_t>> device_and_inode(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return std::pair{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> device_and_inode(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return std::pair{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<TransferJournal> open_transfer_journal(const std::string& folder, const std::vector<JournalPair>& pairs) {
    // Not synced: what keeps each photo beside its sidecar is the order of the renames, which a crash keeps;
    // a journal lost with the power leaves at worst a sidecar without its photo, as before journals.
    const std::string text = serialize_transfer_journal(pairs);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string path = join(folder, std::string(TRANSFER_JOURNAL_PREFIX) + new_rename_plan_id());
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return failure(errno_text(errno));
        }
        // Locked before anything is in it: an opening meanwhile leaves a journal it cannot lock alone.
        ::flock(fd, LOCK_EX);
        Result<void> written;
        for (std::size_t done = 0; done < text.size() && written.ok();) {
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) written = failure(errno_text(n < 0 ? errno : EIO));
            else done += static_cast<std::size_t>(n);
        }
        if (!written.ok()) {
            ::unlink(path.c_str());
            ::close(fd);
            return failure(written.error());
        }
        return TransferJournal{fd, path};
    }
    return failure(errno_text(EEXIST));
}

void close_transfer_journal(TransferJournal& journal) {
    if (journal.fd < 0) return;
    ::unlink(journal.path.c_str());
    ::close(journal.fd);
    journal.fd = -1;
}

// [SECTION] Settling -------------------------------------------------------------------------------------

namespace {

// A regular file of that identity at the path (links never followed).
bool holds(const std::string& path, std::uint64_t device, std::uint64_t inode) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == device &&
           static_cast<std::uint64_t>(st.st_ino) == inode;
}

struct FolderEntries {
    std::set<std::string> stems;  // of every entry but the sidecars a pair names
    std::set<std::pair<std::uint64_t, std::uint64_t>> identities;
};

FolderEntries read_entries(const std::string& folder) {
    FolderEntries out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(TRANSFER_JOURNAL_PREFIX)) continue;
        if (!is_sidecar_name(name)) out.stems.insert(file_stem(name));
        if (auto id = device_and_inode(it->path().string())) out.identities.insert(*id);
    }
    return out;
}

}  // namespace

JournalSettling settle_transfer_journals(const std::string& folder) {
    JournalSettling out;
    std::vector<std::string> journals;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(TRANSFER_JOURNAL_PREFIX) && name.size() > TRANSFER_JOURNAL_PREFIX.size())
            journals.push_back(name);
    }
    for (const std::string& name : journals) {
        const std::string path = join(folder, name);
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // A job still running holds its journal's lock: its pairs are on their way.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        ++out.journals;
        std::optional<std::vector<JournalPair>> pairs;
        if (static_cast<std::uint64_t>(st.st_size) <= JOURNAL_READ_LIMIT) {
            std::string text(static_cast<std::size_t>(st.st_size), '\0');
            if (::pread(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
                pairs = parse_transfer_journal(text);
        }
        // A journal cut short while it was written names no file that had moved yet.
        for (const JournalPair& p : pairs ? *pairs : std::vector<JournalPair>{}) {
            const std::string sidecar = join(folder, p.sidecar);
            // A copy's photo still under its temporary name never stood: it goes, its sidecar with it.
            const std::optional<std::string> waiting =
                p.waiting && holds(join(folder, *p.waiting), p.photo_device, p.photo_inode)
                    ? std::optional<std::string>(join(folder, *p.waiting))
                    : std::nullopt;
            if (holds(sidecar, p.sidecar_device, p.sidecar_inode)) {
                // A sidecar that went ahead of a photo that never came, or stayed behind a photo that left: no
                // photo here uses it (no other entry has its stem), and either it is one of two names of one
                // file (the other beside the photo, or still beside it in the other folder), or the photo is
                // nowhere in the folder but as that temporary file (it stands with its own sidecar, or beside
                // this one's original, in the other folder).
                const FolderEntries entries = read_entries(folder);
                struct stat sidecar_st {};
                if (entries.stems.count(file_stem(p.sidecar)) || ::lstat(sidecar.c_str(), &sidecar_st) != 0) continue;
                if (sidecar_st.st_nlink < 2 && !waiting && entries.identities.count({p.photo_device, p.photo_inode}))
                    continue;
                if (::unlink(sidecar.c_str()) == 0) ++out.taken_back;
            }
            struct stat waiting_st {};
            if (waiting && ::lstat(waiting->c_str(), &waiting_st) == 0 && waiting_st.st_nlink == 1) ::unlink(waiting->c_str());
        }
        ::unlink(path.c_str());
        ::close(fd);
    }
    return out;
}

// [SECTION] Folders a job writes into ----------------------------------------------------------------------

std::optional<std::string> settle_before_writing(const std::string& folder,
                                                 const std::optional<std::string>& open_folder) {
    const std::string plan = join(folder, RENAME_PLAN_NAME);
    const std::optional<std::string> refusal = named_line(folder, UNFINISHED_RENAME);
    struct stat open_st {}, folder_st {};
    const bool open_here = open_folder && ::stat(open_folder->c_str(), &open_st) == 0 &&
                           ::stat(folder.c_str(), &folder_st) == 0 && open_st.st_dev == folder_st.st_dev &&
                           open_st.st_ino == folder_st.st_ino;
    // The open folder's opening settled what a kill had left; a plan there now is its own failed rename's.
    if (open_here) return entry_exists(plan) ? refusal : std::nullopt;
    // Held for the settling only: no window opens the folder meanwhile.
    const FolderLockTry lock = lock_folder(folder);
    if (lock.held_elsewhere) return entry_exists(plan) ? refusal : std::nullopt;
    if (entry_exists(plan)) {
        settle_rename_plan(folder);
        if (entry_exists(plan)) return refusal;  // a photo still parked: its next opening tries again
    }
    settle_transfer_journals(folder);
    return std::nullopt;
}

}  // namespace vn
