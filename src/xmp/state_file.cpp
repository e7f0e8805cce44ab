// The per-folder state file ".vornetta.json": strict reading (duplicate members, integer ranges, the array
// forms) and the exact indented writing of its records.
//
// Index:
//   [SECTION] Parsing into a tree that keeps duplicates
//   [SECTION] Decoding the records
//   [SECTION] Writing
//   [SECTION] Load and save
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

#include "vars/vars.h"
#include "xmp/xmp.h"
#include "platform/wording.h"

namespace vn {

namespace {

// [SECTION] Parsing into a tree that keeps duplicates ------------------------------------------------------
// nlohmann's DOM keeps only one value per key; the state file's rules need to see repeated members, and to
// tell 3 from 3.0, so the SAX events build this small tree instead.

struct JNode {
    enum Kind { Null, Bool, Int, Uint, Float, String, Array, Object } kind = Null;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    std::string s;
    std::vector<std::string> keys;  // objects: member names, in file order, duplicates kept
    std::vector<JNode> items;       // array elements, or object member values
};

struct TreeBuilder : nlohmann::json_sax<nlohmann::json> {
    // Values nested deeper than this can only sit inside members the reader skips: they are not stored, so a
    // file of absurdly nested arrays can neither exhaust the stack nor the memory.
    static constexpr std::size_t MAX_DEPTH = 32;

    JNode root;
    std::vector<JNode*> stack;
    std::string pending_key;
    bool have_root = false;
    std::size_t skipping = 0;  // depth inside a container that is not stored

    JNode* add(JNode node) {
        if (stack.empty()) {
            root = std::move(node);
            have_root = true;
            return &root;
        }
        JNode* parent = stack.back();
        if (parent->kind == JNode::Object) parent->keys.push_back(std::move(pending_key));
        parent->items.push_back(std::move(node));
        return &parent->items.back();
    }
    bool scalar(JNode n) {
        if (!skipping) add(std::move(n));
        return true;
    }
    bool open(JNode::Kind kind) {
        if (skipping || stack.size() >= MAX_DEPTH) {
            if (!skipping) add(JNode{});  // stands for the skipped container
            ++skipping;
            return true;
        }
        JNode n;
        n.kind = kind;
        stack.push_back(add(std::move(n)));
        return true;
    }
    bool close() {
        if (skipping)
            --skipping;
        else
            stack.pop_back();
        return true;
    }
    bool null() override { return scalar(JNode{}); }
    bool boolean(bool v) override { JNode n; n.kind = JNode::Bool; n.b = v; return scalar(std::move(n)); }
    bool number_integer(number_integer_t v) override {
        JNode n; n.kind = JNode::Int; n.i = v; return scalar(std::move(n));
    }
    bool number_unsigned(number_unsigned_t v) override {
        JNode n; n.kind = JNode::Uint; n.u = v; return scalar(std::move(n));
    }
    bool number_float(number_float_t, const string_t&) override {
        JNode n; n.kind = JNode::Float; return scalar(std::move(n));
    }
    bool string(string_t& v) override {
        JNode n; n.kind = JNode::String; n.s = std::move(v); return scalar(std::move(n));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(JNode::Object); }
    bool key(string_t& k) override {
        if (!skipping) pending_key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JNode::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

// The stack holds pointers into the tree: each points at a container that is still open, and a container's
// parent never gains a sibling for it while it is open, so no pointer on the stack is ever moved.

// [SECTION] Decoding the records ---------------------------------------------------------------------------

struct Invalid {};

std::uint8_t as_u8(const JNode& n) {
    if (n.kind == JNode::Uint && n.u <= 255) return static_cast<std::uint8_t>(n.u);
    if (n.kind == JNode::Int && n.i >= 0 && n.i <= 255) return static_cast<std::uint8_t>(n.i);
    throw Invalid{};
}
std::optional<std::uint8_t> as_opt_u8(const JNode& n) {
    if (n.kind == JNode::Null) return std::nullopt;
    return as_u8(n);
}
bool as_bool(const JNode& n) {
    if (n.kind != JNode::Bool) throw Invalid{};
    return n.b;
}
const std::string& as_string(const JNode& n) {
    if (n.kind != JNode::String) throw Invalid{};
    return n.s;
}
std::optional<std::string> as_opt_string(const JNode& n) {
    if (n.kind == JNode::Null) return std::nullopt;
    return as_string(n);
}

constexpr const char* IPTC_FIELDS[7] = {"creator", "copyright", "headline", "caption", "keywords", "city", "country"};
constexpr const char* META_FIELDS[10] = {"stars",          "color",          "reject",
                                         "tagged",         "iptc",           "ai_description",
                                         "ai_rating_artistic", "ai_rating_technical", "ai_rating_overall",
                                         "ai_rating_comment"};

// Gathers a record's values by field index from its object or array form; a repeated member is an error.
template <std::size_t N>
std::array<const JNode*, N> fields_of(const JNode& n, const char* const (&names)[N]) {
    std::array<const JNode*, N> out{};
    if (n.kind == JNode::Array) {
        if (n.items.size() > N) throw Invalid{};
        for (std::size_t k = 0; k < n.items.size(); ++k) out[k] = &n.items[k];
        return out;
    }
    if (n.kind != JNode::Object) throw Invalid{};
    for (std::size_t k = 0; k < n.keys.size(); ++k)
        for (std::size_t f = 0; f < N; ++f)
            if (n.keys[k] == names[f]) {
                if (out[f]) throw Invalid{};
                out[f] = &n.items[k];
            }
    return out;
}

IptcData decode_iptc(const JNode& n) {
    auto f = fields_of(n, IPTC_FIELDS);
    IptcData d;
    std::string* texts[7] = {&d.creator, &d.copyright, &d.headline, &d.caption, nullptr, &d.city, &d.country};
    for (std::size_t k = 0; k < 7; ++k) {
        if (!f[k]) continue;
        if (k == 4) {
            if (f[k]->kind != JNode::Array) throw Invalid{};
            for (const JNode& item : f[k]->items) d.keywords.push_back(as_string(item));
        } else {
            *texts[k] = as_string(*f[k]);
        }
    }
    return d;
}

ImageMeta decode_meta(const JNode& n) {
    auto f = fields_of(n, META_FIELDS);
    ImageMeta m;
    if (f[0]) m.stars = as_u8(*f[0]);
    if (f[1]) m.color = as_opt_u8(*f[1]);
    if (f[2]) m.reject = as_bool(*f[2]);
    if (f[3]) m.tagged = as_bool(*f[3]);
    if (f[4] && f[4]->kind != JNode::Null) m.iptc = decode_iptc(*f[4]);
    if (f[5]) m.ai_description = as_opt_string(*f[5]);
    if (f[6]) m.ai_rating_artistic = as_opt_u8(*f[6]);
    if (f[7]) m.ai_rating_technical = as_opt_u8(*f[7]);
    if (f[8]) m.ai_rating_overall = as_opt_u8(*f[8]);
    if (f[9]) m.ai_rating_comment = as_opt_string(*f[9]);
    return m;
}

// [SECTION] Writing ----------------------------------------------------------------------------------------

void json_string(std::string& out, std::string_view raw) {
    // A text that is not UTF-8 would make the whole file unreadable next time: such bytes become U+FFFD.
    std::string s = utf8_repair(raw);
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out += HEX[u >> 4];
                    out += HEX[u & 15];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void member(std::string& out, int indent, std::string_view key, bool& first) {
    if (!first) out += ",\n";
    first = false;
    out.append(static_cast<std::size_t>(indent), ' ');
    json_string(out, key);
    out += ": ";
}

void number(std::string& out, unsigned v) { out += std::to_string(v); }

}  // namespace

namespace {
// The root's member after the entries, when there are pending sidecars: name -> digest.
void pending_member(std::string& out, const PendingSidecars& pending) {
    if (pending.empty()) return;
    out += ",\n  \"pending_sidecars\": {\n";
    bool first = true;
    for (const auto& [name, digest] : pending) {
        member(out, 4, name, first);
        json_string(out, digest);
    }
    out += "\n  }";
}
}  // namespace

namespace {
// The properties of a sidecar, by their names in the state file, in the order of SidecarNews.
constexpr const char* NEWS_NAMES[] = {"rating", "label", "tagged", "creator", "copyright", "headline",
                                      "caption", "city", "country", "keywords"};

std::vector<bool*> news_flags(SidecarNews& news) {
    std::vector<bool*> flags = {&news.rating, &news.label, &news.tagged};
    for (bool& t : news.texts) flags.push_back(&t);
    flags.push_back(&news.keywords);
    return flags;
}

// The root's member after the pending sidecars, when another program's newer values were kept in sidecars:
// name -> the properties' names.
void newer_member(std::string& out, const NewerInSidecars& newer) {
    bool first = true;
    for (const auto& [name, news] : newer) {
        if (!any_news(news)) continue;
        if (first) out += ",\n  \"newer_in_sidecars\": {\n";
        member(out, 4, name, first);
        SidecarNews copy = news;
        const std::vector<bool*> flags = news_flags(copy);
        out += "[";
        bool first_name = true;
        for (std::size_t i = 0; i < flags.size(); ++i) {
            if (!*flags[i]) continue;
            if (!first_name) out += ", ";
            first_name = false;
            json_string(out, NEWS_NAMES[i]);
        }
        out += "]";
    }
    if (!first) out += "\n  }";
}

// The root's last member, while a sidecar pass is under way: name -> {"digest": ..., "properties": [...]} for
// another program's sidecars, an empty object when the pass changes only our own.
void under_way_member(std::string& out, const std::optional<SidecarPassUnderWay>& under_way) {
    if (!under_way) return;
    out += ",\n  \"sidecars_under_way\": {";
    bool first = true;
    for (const auto& [name, change] : *under_way) {
        out += first ? "\n" : ",\n";
        first = false;
        out += "    ";
        json_string(out, name);
        out += ": {\"digest\": ";
        json_string(out, change.digest);
        out += ", \"properties\": [";
        SidecarNews copy = change.properties;
        bool first_name = true;
        const std::vector<bool*> flags = news_flags(copy);
        for (std::size_t i = 0; i < flags.size(); ++i) {
            if (!*flags[i]) continue;
            if (!first_name) out += ", ";
            first_name = false;
            json_string(out, NEWS_NAMES[i]);
        }
        out += "]}";
    }
    out += first ? "}" : "\n  }";
}

// A list of property names as the state file writes them; names it does not know are skipped.
SidecarNews news_named(const JNode& names) {
    SidecarNews news;
    const std::vector<bool*> flags = news_flags(news);
    for (const JNode& property : names.items)
        for (std::size_t f = 0; f < flags.size(); ++f)
            if (property.kind == JNode::String && property.s == NEWS_NAMES[f]) *flags[f] = true;
    return news;
}

}  // namespace

std::string serialize_state_file(const std::map<std::string, ImageMeta>& entries, const PendingSidecars& pending,
                                 const NewerInSidecars& newer, const std::optional<SidecarPassUnderWay>& under_way) {
    std::string out = "{\n  \"entries\": {";
    if (entries.empty()) {
        out += "}";
        pending_member(out, pending);
        newer_member(out, newer);
        under_way_member(out, under_way);
        out += "\n}";
        return out;
    }
    out += '\n';
    bool first_entry = true;
    for (const auto& [name, m] : entries) {
        member(out, 4, name, first_entry);
        out += "{\n";
        bool first = true;
        member(out, 6, "stars", first);
        number(out, m.stars);
        member(out, 6, "color", first);
        if (m.color)
            number(out, *m.color);
        else
            out += "null";
        member(out, 6, "reject", first);
        out += m.reject ? "true" : "false";
        member(out, 6, "tagged", first);
        out += m.tagged ? "true" : "false";
        if (m.iptc) {
            const IptcData& i = *m.iptc;
            member(out, 6, "iptc", first);
            out += "{\n";
            bool fi = true;
            const std::string* before[4] = {&i.creator, &i.copyright, &i.headline, &i.caption};
            for (int k = 0; k < 4; ++k) {
                member(out, 8, IPTC_FIELDS[k], fi);
                json_string(out, *before[k]);
            }
            member(out, 8, "keywords", fi);
            if (i.keywords.empty()) {
                out += "[]";
            } else {
                out += "[\n";
                for (std::size_t k = 0; k < i.keywords.size(); ++k) {
                    if (k) out += ",\n";
                    out += "          ";
                    json_string(out, i.keywords[k]);
                }
                out += "\n        ]";
            }
            member(out, 8, "city", fi);
            json_string(out, i.city);
            member(out, 8, "country", fi);
            json_string(out, i.country);
            out += "\n      }";
        }
        if (m.ai_description) {
            member(out, 6, "ai_description", first);
            json_string(out, *m.ai_description);
        }
        if (m.ai_rating_artistic) {
            member(out, 6, "ai_rating_artistic", first);
            number(out, *m.ai_rating_artistic);
        }
        if (m.ai_rating_technical) {
            member(out, 6, "ai_rating_technical", first);
            number(out, *m.ai_rating_technical);
        }
        if (m.ai_rating_overall) {
            member(out, 6, "ai_rating_overall", first);
            number(out, *m.ai_rating_overall);
        }
        if (m.ai_rating_comment) {
            member(out, 6, "ai_rating_comment", first);
            json_string(out, *m.ai_rating_comment);
        }
        out += "\n    }";
    }
    out += "\n  }";
    pending_member(out, pending);
    newer_member(out, newer);
    under_way_member(out, under_way);
    out += "\n}";
    return out;
}

std::optional<std::map<std::string, ImageMeta>> parse_state_file(std::string_view text, PendingSidecars* pending,
                                                                 NewerInSidecars* newer,
                                                                 std::optional<SidecarPassUnderWay>* under_way) {
    // nlohmann skips a byte-order mark; the file format does not allow one.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    // nlohmann ends its input at a NUL byte; JSON has no place for a raw one, after the root or anywhere.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    TreeBuilder builder;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                       true);
    } catch (...) {
        return std::nullopt;
    }
    if (!ok || !builder.have_root) return std::nullopt;
    try {
        const JNode& root = builder.root;
        const JNode* entries = nullptr;
        PendingSidecars named;
        NewerInSidecars kept_newer;
        std::optional<SidecarPassUnderWay> pass;
        if (root.kind == JNode::Object) {
            for (std::size_t k = 0; k < root.keys.size(); ++k)
                if (root.keys[k] == "entries") {
                    if (entries) return std::nullopt;
                    entries = &root.items[k];
                } else if (root.keys[k] == "pending_sidecars") {
                    // Another member to the file's readers: a value of another form is skipped, never an error.
                    const JNode& p = root.items[k];
                    if (p.kind != JNode::Object) continue;
                    for (std::size_t i = 0; i < p.keys.size(); ++i)
                        if (p.items[i].kind == JNode::String) named[p.keys[i]] = p.items[i].s;
                } else if (root.keys[k] == "newer_in_sidecars") {
                    const JNode& n = root.items[k];
                    if (n.kind != JNode::Object) continue;
                    for (std::size_t i = 0; i < n.keys.size(); ++i) {
                        if (n.items[i].kind != JNode::Array) continue;
                        const SidecarNews news = news_named(n.items[i]);
                        if (any_news(news)) kept_newer[n.keys[i]] = news;
                    }
                } else if (root.keys[k] == "sidecars_under_way") {
                    // Whatever its form, a pass was under way: our own sidecars are rewritten whole. Only the
                    // sidecars named in full form are told apart.
                    SidecarPassUnderWay& named_pass = pass.emplace();
                    const JNode& u = root.items[k];
                    if (u.kind != JNode::Object) continue;
                    for (std::size_t i = 0; i < u.keys.size(); ++i) {
                        const JNode& change = u.items[i];
                        if (change.kind != JNode::Object) continue;
                        const JNode* digest = nullptr;
                        const JNode* properties = nullptr;
                        for (std::size_t m = 0; m < change.keys.size(); ++m) {
                            if (change.keys[m] == "digest" && change.items[m].kind == JNode::String)
                                digest = &change.items[m];
                            if (change.keys[m] == "properties" && change.items[m].kind == JNode::Array)
                                properties = &change.items[m];
                        }
                        if (!digest || !properties) continue;
                        const SidecarNews news = news_named(*properties);
                        if (any_news(news)) named_pass[u.keys[i]] = SidecarToChange{digest->s, news};
                    }
                }
        } else if (root.kind == JNode::Array && root.items.size() == 1) {
            entries = &root.items[0];
        }
        if (!entries || entries->kind != JNode::Object) return std::nullopt;
        std::map<std::string, ImageMeta> out;
        for (std::size_t k = 0; k < entries->keys.size(); ++k)
            out[entries->keys[k]] = decode_meta(entries->items[k]);  // a repeated name: the later wins
        if (pending) *pending = std::move(named);
        if (newer) *newer = std::move(kept_newer);
        if (under_way) *under_way = std::move(pass);
        return out;
    } catch (const Invalid&) {
        return std::nullopt;
    }
}

// [SECTION] Load and save ----------------------------------------------------------------------------------

namespace {

std::string state_path(const std::string& folder) {
    return (std::filesystem::path(folder) / STATE_FILE_NAME).string();
}

// Renames an invalid state file out of the way so that the next write never destroys it. False with errno
// set when it cannot; `aside` is given the new path.
bool keep_invalid_aside(const std::string& path, std::string* aside_path = nullptr) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    for (int n = 0; n < 100; ++n) {
        std::string aside = path + ".invalid-" + stamp;
        if (n) aside.append("-").append(std::to_string(n));
        struct stat st;
        if (::lstat(aside.c_str(), &st) == 0) continue;
        if (aside_path) *aside_path = aside;
        return std::rename(path.c_str(), aside.c_str()) == 0;  // a link is renamed itself, not its target
    }
    errno = EEXIST;
    return false;
}

// The text this process last wrote or read as valid, per state file: a file still holding it needs no
// second parse to prove it valid before it is replaced. Shared by the UI thread, the save writer and the
// copy/move job, detached threads that may still use it while the process exits: never destroyed.
std::mutex& g_known_mutex = *new std::mutex;
auto& g_known_valid = *new std::unordered_map<std::string, std::size_t>;

void remember_valid(const std::string& path, std::string_view text) {
    std::lock_guard lock(g_known_mutex);
    if (g_known_valid.size() > 4096) g_known_valid.clear();
    g_known_valid[path] = std::hash<std::string_view>{}(text);
}

bool known_valid(const std::string& path, std::string_view text) {
    std::lock_guard lock(g_known_mutex);
    auto it = g_known_valid.find(path);
    return it != g_known_valid.end() && it->second == std::hash<std::string_view>{}(text);
}

// The name of `path` relative to `folder`, or none when it does not lie inside it.
std::optional<std::string> relative_name(const std::string& folder, const std::string& path) {
    // Fast path: the folder's own photos, as open_folder lists them.
    std::string_view f = folder;
    while (f.size() > 1 && f.back() == '/') f.remove_suffix(1);
    std::string_view p = path;
    if (p.size() > f.size() + 1 && p.substr(0, f.size()) == f && p[f.size()] == '/') {
        std::string_view rest = p.substr(f.size() + 1);
        if (rest.find('/') == std::string_view::npos && rest != "." && rest != "..") return std::string(rest);
    }
    std::filesystem::path base = std::filesystem::path(folder).lexically_normal();
    std::filesystem::path rel = std::filesystem::path(path).lexically_normal().lexically_relative(base);
    std::string name = rel.string();
    if (rel.empty() || name == "." || name.rfind("..", 0) == 0) return std::nullopt;
    return name;
}

}  // namespace

namespace {

// The records of parsed entries by full photo path.
std::map<std::string, ImageMeta> by_path(const std::string& folder, std::map<std::string, ImageMeta>& entries) {
    std::map<std::string, ImageMeta> out;
    std::filesystem::path base(folder);
    for (auto& [name, m] : entries) {
        // As the writer names photos: "sub/../b.jpg" is b.jpg; a name outside the folder is never written.
        std::filesystem::path rel = std::filesystem::path(name).lexically_normal();
        const std::string r = rel.generic_string();
        if (rel.empty() || rel.is_absolute() || r == "." || r == ".." || r.rfind("../", 0) == 0) continue;
        out[(base / rel).string()] = std::move(m);
    }
    return out;
}

}  // namespace

StateFileSeen see_state_file(const std::string& folder, std::string* text) {
    StateFileSeen seen;
    std::optional<std::string> read = read_file(state_path(folder), STATE_FILE_READ_LIMIT);
    if (!read) return seen;
    seen.exists = true;
    seen.digest = content_digest(*read);
    if (text) *text = std::move(*read);
    return seen;
}

std::optional<std::map<std::string, ImageMeta>> folder_state_records(const std::string& folder, std::string_view text) {
    std::optional<std::map<std::string, ImageMeta>> entries = parse_state_file(text);
    if (!entries) return std::nullopt;
    return by_path(folder, *entries);
}

std::map<std::string, ImageMeta> load_folder_state(const std::string& folder, PendingSidecars* pending,
                                                   NewerInSidecars* newer, std::optional<std::string>* set_aside,
                                                   std::optional<SidecarPassUnderWay>* under_way) {
    std::map<std::string, ImageMeta> out;
    const std::string path = state_path(folder);
    auto text = read_file(path, STATE_FILE_READ_LIMIT);
    std::optional<std::map<std::string, ImageMeta>> entries;
    if (text) entries = parse_state_file(*text, pending, newer, under_way);
    if (!entries) {
        // A file that is there (a regular file, or a link the save would replace) and is not a state file.
        struct stat st;
        if (set_aside && ::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
            std::string aside;
            const bool moved = keep_invalid_aside(path, &aside);
            *set_aside = std::string(path_file_name(moved ? aside : path));
        }
        return out;
    }
    remember_valid(state_path(folder), *text);
    return by_path(folder, *entries);
}

Result<void> save_folder_state(const std::string& folder, const std::map<std::string, ImageMeta>& records,
                               const PendingSidecars& pending, const NewerInSidecars& newer,
                               const std::optional<SidecarPassUnderWay>& under_way,
                               const std::map<std::string, ImageMeta>& kept) {
    try {
        std::map<std::string, ImageMeta> entries;
        auto put = [&](const std::map<std::string, ImageMeta>& from, bool over) {
            for (const auto& [path, m] : from) {
                if (has_nothing_to_store(m)) continue;
                auto name = relative_name(folder, path);
                if (!name || !utf8_is_valid(*name)) continue;
                if (over)
                    entries[*name] = m;
                else
                    entries.try_emplace(*name, m);
            }
        };
        put(records, true);
        put(kept, false);  // another writer's records where the writer has none of its own
        // The folder's own entry is written, never through a link: a state file that is a link was read
        // through it, and is replaced by a regular file here (or set aside when what it leads to was not a
        // valid state file); whatever it leads to stays as it is.
        const std::string path = state_path(folder);
        const bool none = entries.empty() && pending.empty() && !under_way;  // then the file is removed
        std::string text = none ? std::string() : serialize_state_file(entries, pending, newer, under_way);
        struct stat st;
        bool exists = ::lstat(path.c_str(), &st) == 0;
        if (exists) {
            const bool link = S_ISLNK(st.st_mode);
            if (!link && !S_ISREG(st.st_mode)) return failure(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
            if (!link && is_read_only_file(path)) return failure(os_error_text(errno));
            auto old = read_file(path, STATE_FILE_READ_LIMIT);
            if (old && !none && *old == text) return {};
            if (!old || (!known_valid(path, *old) && !parse_state_file(*old))) {
                // Never destroy a file we could not read.
                if (!keep_invalid_aside(path)) return failure(os_error_text(errno));
                exists = false;
            }
        }
        if (none) {
            if (exists && std::remove(path.c_str()) != 0 && errno != ENOENT) return failure(os_error_text(errno));
            return {};
        }
        if (write_file_atomic(path, text, true, AtLink::Replace) != WriteResult::Written)
            return failure(os_error_text(errno));
        remember_valid(path, text);
        return {};
    } catch (const std::exception& e) {
        return failure(e.what());  // the records stay in memory and reach the file at the next save
    } catch (...) {
        return failure(both_languages("erreur inconnue", "unknown error"));
    }
}

}  // namespace vn
