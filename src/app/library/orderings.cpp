// Photo orderings and path equality: by path (component by component), by rating, by capture time.
#include <algorithm>

#include "app/library/library.h"
#include "decoder/decoder.h"

namespace vn {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

enum ComponentKind { Prefix = 0, Root = 1, CurDir = 2, ParentDir = 3, Name = 4 };

// Walks a path's components without allocating: an optional drive prefix ("C:"), an optional root, then
// the names; repeated separators, a trailing separator and "." after the first component are skipped.
struct Components {
    std::string_view path;
    std::size_t pos = 0;
    bool first = true;

    bool next(ComponentKind& kind, std::string_view& name) {
        if (first) {
            first = false;
            if (path.size() >= 2 && path[1] == ':' &&
                ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
                kind = Prefix;
                name = path.substr(0, 2);
                pos = 2;
                root_pending = pos < path.size() && is_sep(path[pos]);
                return true;
            }
            if (!path.empty() && is_sep(path[0])) {
                kind = Root;
                name = {};
                while (pos < path.size() && is_sep(path[pos])) ++pos;
                return true;
            }
            if (path.substr(0, 1) == "." && (path.size() == 1 || is_sep(path[1]))) {
                kind = CurDir;
                name = path.substr(0, 1);
                pos = 1;
                return true;
            }
        }
        if (root_pending) {
            root_pending = false;
            kind = Root;
            name = {};
            while (pos < path.size() && is_sep(path[pos])) ++pos;
            return true;
        }
        while (true) {
            while (pos < path.size() && is_sep(path[pos])) ++pos;
            if (pos >= path.size()) return false;
            std::size_t end = pos;
            while (end < path.size() && !is_sep(path[end])) ++end;
            std::string_view part = path.substr(pos, end - pos);
            pos = end;
            if (part == ".") continue;
            kind = part == ".." ? ParentDir : Name;
            name = part;
            return true;
        }
    }
    bool root_pending = false;
};

}  // namespace

int compare_paths(std::string_view a, std::string_view b) {
    // Fast path for photos of one folder: when the texts differ only after their last separator, the
    // component order is the byte order of that last name (unless the name is "." or "..").
    std::size_t common = 0;
    std::size_t n = std::min(a.size(), b.size());
    while (common < n && a[common] == b[common]) ++common;
    std::string_view ra = a.substr(common), rb = b.substr(common);
    // Plain loops for the separators: this runs for every pair of neighbours when a large list is checked
    // or sorted.
    auto separator = [](char c) { return c == '/' || c == '\\'; };
    if (std::none_of(ra.begin(), ra.end(), separator) && std::none_of(rb.begin(), rb.end(), separator)) {
        std::size_t start = common;
        while (start > 0 && !separator(a[start - 1])) --start;
        std::string_view na = a.substr(start), nb = b.substr(start);
        bool special = na == "." || na == ".." || nb == "." || nb == ".." || na.empty() || nb.empty() ||
                       (start == 0 && (na.size() >= 2 && na[1] == ':'));  // a lone drive prefix
        if (!special) {
            int c = ra.compare(rb);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
    }
    Components ca{a}, cb{b};
    while (true) {
        ComponentKind ka, kb;
        std::string_view na, nb;
        bool ha = ca.next(ka, na), hb = cb.next(kb, nb);
        if (!ha || !hb) return ha == hb ? 0 : (ha ? 1 : -1);
        if (ka != kb) return ka < kb ? -1 : 1;
        int c = na.compare(nb);  // byte order of UTF-8 = code point order; char_traits<char> compares unsigned
        if (c != 0) return c < 0 ? -1 : 1;
    }
}

bool path_less(std::string_view a, std::string_view b) { return compare_paths(a, b) < 0; }
bool path_equal(std::string_view a, std::string_view b) { return a == b || compare_paths(a, b) == 0; }

namespace {
// Stable: insertion for short lists, the standard stable merge sort for longer ones.
template <typename T, typename Less>
void stable_sort_small(std::vector<T>& v, Less less) {
    if (v.size() < 2) return;
    if (v.size() <= 20) {
        for (std::size_t i = 1; i < v.size(); ++i)
            for (std::size_t j = i; j > 0 && less(v[j], v[j - 1]); --j) std::swap(v[j], v[j - 1]);
        return;
    }
    std::stable_sort(v.begin(), v.end(), less);
}
}  // namespace

void sort_by_path(std::vector<std::string>& paths) {
    stable_sort_small(paths, [](const std::string& a, const std::string& b) { return path_less(a, b); });
}

void sort_by_rating(std::vector<std::string>& paths, const std::map<std::string, ImageMeta>& meta) {
    if (paths.size() < 2) return;
    // Stars looked up once per photo, not at every comparison.
    std::vector<std::pair<std::uint8_t, std::string>> keyed;
    keyed.reserve(paths.size());
    for (std::string& p : paths) {
        auto it = meta.find(p);
        keyed.emplace_back(it == meta.end() ? 0 : it->second.stars, std::move(p));
    }
    stable_sort_small(keyed, [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return path_less(a.second, b.second);
    });
    for (std::size_t i = 0; i < paths.size(); ++i) paths[i] = std::move(keyed[i].second);
}

void sort_by_capture_time(std::vector<std::pair<std::string, std::int64_t>>& pairs) {
    stable_sort_small(pairs, [](const auto& a, const auto& b) { return a.second < b.second; });
}

bool is_supported_photo(std::string_view path) {
    std::optional<std::string> ext = lower_extension(path);
    if (!ext) return false;
    for (const char* e : SUPPORTED_EXTENSIONS)
        if (*ext == e) return true;
    return false;
}

}  // namespace vn
