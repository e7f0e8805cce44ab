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
#include <random>

#include "transfer/transfer.h"
#include "platform/platform.h"
#include "xmp/xmp.h"

namespace vn {

namespace {

std::string join(const std::string& folder, std::string_view name) {
    return (std::filesystem::path(folder) / std::string(name)).string();
}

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

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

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

// [SECTION] Plan text ------------------------------------------------------------------------------------

std::string serialize_rename_plan(const RenamePlanFile& plan) {
    std::string out(PLAN_HEADER);
    out += "\nid " + encode_name(plan.id);
    out += "\nstate " + (plan.state_before ? number_text(*plan.state_before) : std::string("none"));
    for (const PlannedMove& m : plan.moves)
        out += "\nmove " + encode_name(m.from) + ' ' + encode_name(m.park) + ' ' + encode_name(m.to) + ' ' +
               number_text(m.device) + ' ' + number_text(m.inode);
    for (const PlannedCopy& c : plan.copies) out += "\ncopy " + encode_name(c.from) + ' ' + encode_name(c.to);
    out += "\nend\n";
    return out;
}

std::optional<RenamePlanFile> parse_rename_plan(std::string_view text) {
    RenamePlanFile plan;
    bool header = false, id = false, state = false, end = false;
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

std::optional<std::uint64_t> state_file_digest(const std::string& folder) {
    auto text = read_file(join(folder, STATE_FILE_NAME), 512ull << 20);
    if (!text) return std::nullopt;
    // FNV-1a over the bytes, then the length: only ever compared with the digest of the same file.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : *text) h = (h ^ c) * 0x100000001b3ull;
    return (h ^ text->size()) * 0x100000001b3ull;
}

// [SECTION] Settling a plan left behind ------------------------------------------------------------------

namespace {

bool holds(const std::string& path, const PlannedMove& m) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == m.device &&
           static_cast<std::uint64_t>(st.st_ino) == m.inode;
}

enum class At { Nowhere, From, Park, To };

// Where the file is among its three names, by its identity (a rename keeps it, another file never has it).
// A name it is still linked under beside its parking name (a link + unlink rename cut between the two) is
// unlinked at the parking name.
At locate(const std::string& folder, const PlannedMove& m) {
    const std::string from = join(folder, m.from), park = join(folder, m.park), to = join(folder, m.to);
    const bool at_from = holds(from, m), at_park = holds(park, m), at_to = m.to != m.from && holds(to, m);
    if (at_park && (at_from || at_to)) {
        ::unlink(park.c_str());
        return at_from ? At::From : At::To;
    }
    if (at_park) return At::Park;
    if (at_from) return At::From;
    if (at_to) return At::To;
    return At::Nowhere;
}

bool same_bytes(const std::string& a, const std::string& b) {
    auto x = read_file(a, 64ull << 20, false), y = read_file(b, 64ull << 20, false);
    return x && y && *x == *y;
}

}  // namespace

PlanSettling settle_rename_plan(const std::string& folder) {
    PlanSettling out;
    const std::string plan_path = join(folder, RENAME_PLAN_NAME);
    struct stat st {};
    if (::lstat(plan_path.c_str(), &st) != 0) return out;
    out.found = true;
    // Only a regular file the program wrote is acted upon; anything else at the name is left as it is.
    auto text = S_ISREG(st.st_mode) ? read_file(plan_path, 64ull << 20, false) : std::nullopt;
    auto plan = text ? parse_rename_plan(*text) : std::nullopt;
    if (!plan) return out;

    // The state file written under the new names is the rename's last step before the plan's removal: while
    // it is as it was, the records name the photos by their old names, and every file goes back to its old
    // name; once it changed, the rename was carried out, and only a file still parked is left to place.
    out.rolled_back = state_file_digest(folder) == plan->state_before;
    std::vector<At> where;
    for (const PlannedMove& m : plan->moves) where.push_back(locate(folder, m));
    if (out.rolled_back) {
        // New names first given up, so that every old name is free again before it is taken back.
        for (std::size_t i = 0; i < plan->moves.size(); ++i)
            if (where[i] == At::To &&
                rename_no_replace(join(folder, plan->moves[i].to), join(folder, plan->moves[i].park)) == 0)
                where[i] = At::Park;
        for (const PlannedCopy& c : plan->copies) {
            const std::string to = join(folder, c.to);
            if (same_bytes(to, join(folder, c.from))) ::unlink(to.c_str());
        }
    }
    bool parked = false;
    for (std::size_t i = 0; i < plan->moves.size(); ++i) {
        if (where[i] != At::Park) continue;
        const PlannedMove& m = plan->moves[i];
        const std::string park = join(folder, m.park);
        // Its old name, where its record is, else its new one, else a free name beside them: never left
        // hidden under the parking name.
        if (rename_no_replace(park, join(folder, m.from)) == 0) continue;
        if (rename_no_replace(park, join(folder, m.to)) == 0) continue;
        if (rename_no_replace(park, free_destination(folder, m.from)) == 0) continue;
        parked = true;
    }
    if (parked) return out;  // tried again at the next opening
    if (::unlink(plan_path.c_str()) == 0 || errno == ENOENT) out.settled = true;
    return out;
}

}  // namespace vn
