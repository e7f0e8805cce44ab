// A batch rename's plan on disk: its text, the parking names it gives, and the settling of a plan that a
// crash or a kill left behind, when its folder is opened next.
//
// Index:
//   [SECTION] Plan text
//   [SECTION] Settling a plan left behind
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "transfer/transfer.h"
#include "info/exif_record.h"
#include "info/unicode.h"
#include "platform/platform.h"
#include "xmp/xmp.h"

namespace vn {

namespace {

std::string join(const std::string& folder, std::string_view name) {
    return (std::filesystem::path(folder) / std::string(name)).string();
}

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t space = line.find(' ', at);
        const std::size_t end = space == std::string_view::npos ? line.size() : space;
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

constexpr std::string_view PLAN_HEADER = "vornetta-rename 1";

}  // namespace

// Names travel percent-encoded, so that any byte of a file name (spaces, line breaks, invalid UTF-8)
// stands in one word of a line.
std::string encode_name(std::string_view name) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (c > 0x20 && c < 0x7F && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> decode_name(std::string_view word) {
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out += word[i];
            continue;
        }
        if (i + 2 >= word.size()) return std::nullopt;
        const int hi = hex_digit(word[i + 1]), lo = hex_digit(word[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // A plan only ever names files of its own folder.
    if (out.empty() || out == "." || out == ".." || out.find('/') != std::string::npos ||
        out.find('\0') != std::string::npos)
        return std::nullopt;
    return out;
}

std::string number_text(std::uint64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, 16);
    return std::string(buf, end);
}

std::optional<std::uint64_t> parse_number(std::string_view word) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v, 16);
    if (ec != std::errc() || end != word.data() + word.size() || word.empty()) return std::nullopt;
    return v;
}

// [SECTION] Plan text ------------------------------------------------------------------------------------

std::string serialize_rename_plan(const RenamePlanFile& plan) {
    std::string out(PLAN_HEADER);
    out += "\nid " + encode_name(plan.id);
    out += "\nstate " + (plan.state_before ? number_text(*plan.state_before) : std::string("none"));
    if (plan.committed) out += "\ncommitted";
    for (const PlannedMove& m : plan.moves)
        out += "\nmove " + encode_name(m.from) + ' ' + encode_name(m.park) + ' ' + encode_name(m.to) + ' ' +
               number_text(m.device) + ' ' + number_text(m.inode);
    for (const PlannedCopy& c : plan.copies) out += "\ncopy " + encode_name(c.from) + ' ' + encode_name(c.to);
    out += "\nend\n";
    return out;
}

std::optional<RenamePlanFile> parse_rename_plan(std::string_view text) {
    RenamePlanFile plan;
    bool header = false, id = false, state = false, committed = false, end = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        const std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        at = nl == std::string_view::npos ? text.size() : nl + 1;
        if (end) return std::nullopt;  // nothing after the end line
        if (!header) {
            if (line != PLAN_HEADER) return std::nullopt;
            header = true;
            continue;
        }
        const std::vector<std::string_view> w = words_of(line);
        if (w.empty()) return std::nullopt;
        if (w[0] == "id" && w.size() == 2 && !id) {
            auto v = decode_name(w[1]);
            if (!v) return std::nullopt;
            plan.id = *v;
            id = true;
        } else if (w[0] == "state" && w.size() == 2 && !state) {
            if (w[1] != "none") {
                plan.state_before = parse_number(w[1]);
                if (!plan.state_before) return std::nullopt;
            }
            state = true;
        } else if (w[0] == "committed" && w.size() == 1 && !committed) {
            plan.committed = committed = true;
        } else if (w[0] == "move" && w.size() == 6) {
            auto from = decode_name(w[1]), park = decode_name(w[2]), to = decode_name(w[3]);
            auto device = parse_number(w[4]), inode = parse_number(w[5]);
            if (!from || !park || !to || !device || !inode) return std::nullopt;
            plan.moves.push_back(PlannedMove{*from, *park, *to, *device, *inode});
        } else if (w[0] == "copy" && w.size() == 3) {
            auto from = decode_name(w[1]), to = decode_name(w[2]);
            if (!from || !to) return std::nullopt;
            plan.copies.push_back(PlannedCopy{*from, *to});
        } else if (w[0] == "end" && w.size() == 1) {
            end = true;
        } else {
            return std::nullopt;
        }
    }
    if (!header || !id || !state || !end) return std::nullopt;
    return plan;
}

std::string new_rename_plan_id() {
    // Unique to this plan: the time, the process and a random part, so that no later plan (of this run, of
    // another run or of another instance) parks a photo under a name an earlier one may have left.
    std::random_device random;
    const std::uint64_t now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    const std::uint64_t r = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    return number_text(now) + "_" + number_text(static_cast<std::uint64_t>(::getpid())) + "_" + number_text(r);
}

std::string rename_parking_name(std::string_view plan_id, std::size_t index, std::string_view extension) {
    return std::string(RENAME_PARKING_PREFIX) + std::string(plan_id) + "_" + std::to_string(index) + "." +
           std::string(extension);
}

std::optional<ParkingName> parse_rename_parking_name(std::string_view name) {
    if (!name.starts_with(RENAME_PARKING_PREFIX)) return std::nullopt;
    name.remove_prefix(RENAME_PARKING_PREFIX.size());
    const std::size_t dot = name.rfind('.'), underscore = name.rfind('_', dot);
    if (dot == std::string_view::npos || underscore == std::string_view::npos || underscore == 0) return std::nullopt;
    ParkingName out;
    out.plan_id = name.substr(0, underscore);
    out.extension = name.substr(dot + 1);
    const std::string_view index = name.substr(underscore + 1, dot - underscore - 1);
    if (out.extension != "tmp" && out.extension != "xmp") return std::nullopt;
    // The index as std::to_string writes it: digits, no leading zero.
    if (index.empty() || index.size() > 9 || (index.size() > 1 && index[0] == '0')) return std::nullopt;
    auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), out.index);
    if (ec != std::errc() || end != index.data() + index.size()) return std::nullopt;
    if (out.plan_id.size() > 64) return std::nullopt;
    for (char c : out.plan_id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return std::nullopt;
    return out;
}

std::optional<std::uint64_t> state_file_digest(const std::string& folder) {
    auto text = read_file(join(folder, STATE_FILE_NAME), 512ull << 20);
    if (!text) return std::nullopt;
    // Only ever compared with the digest of the same file.
    return content_digest(*text);
}

// [SECTION] Settling a plan left behind ------------------------------------------------------------------

namespace {

// Bounds of a plan the program could have written for a folder of `entries` entries: each file it moves is
// one of them, each copy is made from one of them, and a line names at most three file names, each at most
// 255 bytes written as up to three characters apiece.
constexpr std::uint64_t PLAN_BYTES_BASE = 64ull << 10;
constexpr std::uint64_t PLAN_BYTES_PER_ENTRY = 4ull << 10;

std::size_t count_entries(const std::string& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// A name a plan may move a file from or to: none of the names the rename keeps for itself.
bool is_plain_name(std::string_view name) {
    return name != STATE_FILE_NAME && name != RENAME_PLAN_NAME && name != REJECTED_RENAME_PLAN_NAME &&
           !parse_rename_parking_name(name);
}

// A photo's name as the folder lists it: one of the photo extensions, not hidden.
bool is_photo_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    const std::optional<std::string> extension = lower_extension(name);
    return extension && photo_format_named(*extension);
}

// What the program could have written: each move's parking name of the plan's own id, of the extension
// its kind of file takes, and distinct from every other name in the plan; no file moved twice, no name
// taken twice; photos moved between photo names, each sidecar only along with a photo of its stem, from the
// photo's old sidecar name to its new one (the letter case of "xmp" kept: IMG_1.XMP to NEW_1.XMP); and copies
// onto a moved photo's new sidecar name, from its old one (which another photo keeps) or from the new one of a
// photo that left that same sidecar, in that sidecar's letter case.
bool plan_is_sound(const RenamePlanFile& plan, std::size_t entries) {
    if (plan.moves.size() > entries || plan.copies.size() > entries) return false;
    std::set<std::string_view> froms, parks, tos;
    std::set<std::pair<std::uint64_t, std::uint64_t>> files;
    // Each moved photo's old and new sidecar names, and the new one to the old, as sidecar_path names them
    // (a sidecar of another letter case is looked up by that name).
    std::set<std::pair<std::string, std::string>> photo_sidecars;
    std::multimap<std::string, std::string> old_sidecar_of;
    auto same_case = [](std::string_view a, std::string_view b) { return a.substr(a.size() - 3) == b.substr(b.size() - 3); };
    std::vector<const PlannedMove*> sidecar_moves;
    for (const PlannedMove& m : plan.moves) {
        const std::optional<ParkingName> park = parse_rename_parking_name(m.park);
        if (!park || park->plan_id != plan.id || !is_plain_name(m.from) || !is_plain_name(m.to) || m.from == m.to)
            return false;
        const bool sidecar = park->extension == "xmp";
        if (is_sidecar_name(m.from) != sidecar || is_sidecar_name(m.to) != sidecar) return false;
        if (!froms.insert(m.from).second || !parks.insert(m.park).second || !tos.insert(m.to).second ||
            !files.emplace(m.device, m.inode).second)
            return false;
        if (sidecar) {
            sidecar_moves.push_back(&m);
            continue;
        }
        if (!is_photo_name(m.from) || !is_photo_name(m.to)) return false;
        const std::string old_sidecar = sidecar_path(m.from), new_sidecar = sidecar_path(m.to);
        photo_sidecars.emplace(old_sidecar, new_sidecar);
        old_sidecar_of.emplace(new_sidecar, old_sidecar);
    }
    for (const PlannedMove* m : sidecar_moves)
        if (!same_case(m->from, m->to) || !photo_sidecars.count({sidecar_path(m->from), sidecar_path(m->to)})) return false;
    std::set<std::string_view> copied;
    for (const PlannedCopy& c : plan.copies) {
        if (c.from == c.to || !is_sidecar_name(c.from) || !is_sidecar_name(c.to) || !is_plain_name(c.from) ||
            !is_plain_name(c.to) || !same_case(c.from, c.to) || !copied.insert(c.to).second)
            return false;
        bool routed = false;
        const std::string from = sidecar_path(c.from);
        for (auto [it, end] = old_sidecar_of.equal_range(sidecar_path(c.to)); it != end && !routed; ++it)
            routed = from == it->second || photo_sidecars.count({it->second, from});
        if (!routed) return false;
    }
    return true;
}

bool holds(const std::string& path, const PlannedMove& m) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == m.device &&
           static_cast<std::uint64_t>(st.st_ino) == m.inode;
}

enum class At { Nowhere, From, Park, To };

// Where the file is among its three names, by its identity (a rename keeps it, another file never has it).
// A name it is still linked under beside its parking name (a link + unlink rename cut between the two) is
// unlinked at the parking name: the file stays whole under the other.
At locate(const std::string& folder, const PlannedMove& m) {
    const std::string from = join(folder, m.from), park = join(folder, m.park), to = join(folder, m.to);
    const bool at_from = holds(from, m), at_park = holds(park, m), at_to = holds(to, m);
    if (at_park && (at_from || at_to)) {
        struct stat st {};
        if (::lstat(park.c_str(), &st) == 0 && st.st_nlink >= 2 && ::unlink(park.c_str()) == 0)
            return at_from ? At::From : At::To;
        return At::Park;
    }
    if (at_park) return At::Park;
    if (at_from) return At::From;
    if (at_to) return At::To;
    return At::Nowhere;
}

const std::string& name_at(const PlannedMove& m, At at) {
    return at == At::From ? m.from : at == At::Park ? m.park : m.to;
}

// A sidecar a copy may be made from: a regular file that no other name shares, so that its text is the
// folder's own (a hard link would bring in the text of a file elsewhere).
bool is_copy_source(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// What a rename leaves on disk: only regular files under the plan's names (a link, a FIFO or a folder with
// the identity a plan states was never one of its photos or sidecars) and, when the copies are to be made,
// their sources copy sources.
bool files_are_sound(const std::string& folder, const RenamePlanFile& plan, const std::vector<At>& where,
                     bool copies_due) {
    std::map<std::string_view, std::size_t> sidecar_by_new_name;
    for (std::size_t i = 0; i < plan.moves.size(); ++i) {
        const PlannedMove& m = plan.moves[i];
        if (is_sidecar_name(m.park)) sidecar_by_new_name.emplace(m.to, i);
        if (where[i] == At::Nowhere) continue;
        struct stat st {};
        if (::lstat(join(folder, name_at(m, where[i])).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    }
    if (!copies_due) return true;
    for (const PlannedCopy& c : plan.copies) {
        std::string source = c.from;
        if (auto moved = sidecar_by_new_name.find(c.from); moved != sidecar_by_new_name.end()) {
            if (where[moved->second] == At::Nowhere) continue;
            source = name_at(plan.moves[moved->second], where[moved->second]);
        }
        struct stat st {};
        if (::lstat(join(folder, source).c_str(), &st) != 0) {
            if (errno == ENOENT) continue;  // no copy is made
            return false;
        }
        if (!is_copy_source(st)) return false;
    }
    return true;
}

}  // namespace

PlanSettling settle_rename_plan(const std::string& folder) {
    PlanSettling out;
    const std::string plan_path = join(folder, RENAME_PLAN_NAME);
    struct stat st {};
    if (::lstat(plan_path.c_str(), &st) != 0) return out;
    out.found = true;
    // Only a regular file the program could have written is acted upon; anything else at the name is set
    // aside as it is (a link, not what it leads to), so that it holds up no later rename.
    const std::size_t entries = count_entries(folder);
    std::optional<RenamePlanFile> plan;
    if (S_ISREG(st.st_mode))
        if (auto text = read_file(plan_path, PLAN_BYTES_BASE + PLAN_BYTES_PER_ENTRY * entries, false))
            plan = parse_rename_plan(*text);
    auto set_aside = [&] {
        std::string aside = join(folder, REJECTED_RENAME_PLAN_NAME);
        int err = rename_no_replace(plan_path, aside);
        if (err == EEXIST) err = rename_no_replace(plan_path, aside = free_destination(folder, REJECTED_RENAME_PLAN_NAME));
        if (err == 0) out.set_aside = aside;
        return out;
    };
    if (!plan || !plan_is_sound(*plan, entries)) return set_aside();

    // The state file written under the new names is the rename's last step before its copies and the plan's
    // removal: while it is as it was (and the plan is not marked committed), the records name the photos by
    // their old names, and every file goes back to its old name; otherwise the rename was carried out, and
    // only what is still parked, and the copies not yet made, are left to do.
    out.rolled_back = !plan->committed && state_file_digest(folder) == plan->state_before;
    const std::vector<PlannedMove>& moves = plan->moves;
    std::vector<At> where;
    for (const PlannedMove& m : moves) where.push_back(locate(folder, m));
    if (!files_are_sound(folder, *plan, where, !out.rolled_back)) return set_aside();
    if (out.rolled_back) {
        // New names first given up, so that every old name is free again before it is taken back.
        for (std::size_t i = 0; i < moves.size(); ++i)
            if (where[i] == At::To && rename_no_replace(join(folder, moves[i].to), join(folder, moves[i].park)) == 0)
                where[i] = At::Park;
    }
    // Each file's name once placed (none while parked or missing).
    std::vector<std::optional<std::string>> now(moves.size());
    for (std::size_t i = 0; i < moves.size(); ++i)
        if (where[i] == At::From || where[i] == At::To) now[i] = where[i] == At::From ? moves[i].from : moves[i].to;
    auto is_photo = [&](std::size_t i) { return !is_sidecar_name(moves[i].park); };
    // Photo moves by their old and their new sidecar names (the first of a pair for the old), as sidecar_path
    // names them, sidecar moves by their new names.
    std::map<std::string, std::size_t> photo_by_old_sidecar, photo_by_new_sidecar, sidecar_by_new_name;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (is_photo(i)) {
            photo_by_old_sidecar.try_emplace(sidecar_path(moves[i].from), i);
            photo_by_new_sidecar.try_emplace(sidecar_path(moves[i].to), i);
        } else {
            sidecar_by_new_name.emplace(moves[i].to, i);
        }
    }
    bool parked = false;
    // Photos first, so that each parked sidecar then goes beside its photo.
    for (const bool photos : {true, false}) {
        for (std::size_t i = 0; i < moves.size(); ++i) {
            if (where[i] != At::Park || is_photo(i) != photos) continue;
            const PlannedMove& m = moves[i];
            std::vector<std::string> names;
            if (!photos)
                if (auto p = photo_by_old_sidecar.find(sidecar_path(m.from)); p != photo_by_old_sidecar.end() && now[p->second])
                    names.push_back(sidecar_path_as(*now[p->second], m.from));
            names.push_back(m.from);
            names.push_back(m.to);
            const std::string park = join(folder, m.park);
            for (const std::string& name : names)
                if (rename_no_replace(park, join(folder, name)) == 0) {
                    now[i] = name;
                    break;
                }
            if (!now[i]) {
                // Neither of its names is free: a free one beside the old, never left hidden.
                const std::string free =
                    photos ? free_destination_with_sidecar(folder, m.from) : free_destination(folder, m.from);
                if (rename_no_replace(park, free) == 0) now[i] = std::filesystem::path(free).filename().string();
                else parked = true;
            }
        }
    }
    bool copies_left = false;
    if (!out.rolled_back) {
        for (const PlannedCopy& c : plan->copies) {
            // Made only for a photo that has its new name, from the sidecar where it now is.
            auto photo = photo_by_new_sidecar.find(sidecar_path(c.to));
            if (photo == photo_by_new_sidecar.end() || now[photo->second] != moves[photo->second].to) continue;
            std::optional<std::string> source = c.from;
            if (auto moved = sidecar_by_new_name.find(c.from); moved != sidecar_by_new_name.end())
                source = now[moved->second];
            if (!source) continue;
            const std::string from = join(folder, *source), to = join(folder, c.to);
            struct stat source_st {}, to_st {};
            if (::lstat(to.c_str(), &to_st) == 0 || errno != ENOENT) continue;
            if (::lstat(from.c_str(), &source_st) != 0 || !is_copy_source(source_st) ||
                static_cast<std::uint64_t>(source_st.st_size) > SIDECAR_READ_LIMIT)
                continue;
            if (!move_or_copy(from, to, false).ok()) copies_left = true;
        }
    }
    if (parked || copies_left) return out;  // tried again at the next opening
    if (::unlink(plan_path.c_str()) == 0 || errno == ENOENT) out.settled = true;
    return out;
}

}  // namespace vn
