// The settings file "settings.json" and its legacy predecessor "settings.txt".
//
// Index:
//   [SECTION] A strict JSON reader
//   [SECTION] Settings from JSON
//   [SECTION] Legacy file
//   [SECTION] Writing
//   [SECTION] Folder, load and save
//
// The file is read with a small reader of its own rather than a general JSON library: a duplicated key must
// make the file invalid (general parsers keep the last one) and numbers are converted straight to 32-bit
// floats with std::from_chars, whatever the process locale.
#include "app/shell/settings.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "info/unicode.h"

namespace fs = std::filesystem;

namespace vn {

namespace {

// [SECTION] A strict JSON reader ------------------------------------------------------------------------

struct JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;  // file order; keys are unique
// A type of its own rather than a plain string, so that the variant below can tell 13 from "13":
// read_float accepts the first and refuses the second.
struct JsonNumber {
    std::string text;  // the number's token, converted by whoever needs it
};

// Holds exactly one kind of value at a time. The read_* functions below ask for the kind they want
// with std::get_if and give nothing for another kind, so no value is converted silently from one
// JSON type to another.
struct JsonValue {
    std::variant<std::nullptr_t, bool, JsonNumber, std::string, JsonArray, JsonObject> v;
};

// A recursive descent over a single cursor, pos_, which never passes the end of the text. A failed
// step returns nullopt and may leave the cursor anywhere, since nothing backtracks: a caller must
// give up too and not try another reading. The reader keeps only a view, so the text must outlive
// it; the values it returns own their strings.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : s_(text) {}

    // The whole text as one value, or nothing when it is not exactly one valid value.
    std::optional<JsonValue> read_document() {
        auto v = value(0);
        if (!v) return std::nullopt;
        // White space may follow the value, but nothing else may: "{} x" stops with the cursor on
        // the x and is refused.
        skip_ws();
        if (pos_ != s_.size()) return std::nullopt;
        return v;
    }

private:
    // Bounds the recursion of value(), object() and array(), so that a file of thousands of "[" is
    // refused instead of exhausting the stack. The root is at depth 0, and a value at depth 257 is
    // the first one refused.
    static constexpr int MAX_DEPTH = 256;

    // These four characters are the only white space JSON allows, which is why the wider is_space
    // of the legacy file is not used here.
    void skip_ws() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    // Skips white space even when the character then does not match. That loses nothing, because
    // white space between tokens has no meaning and the callers go on to test for another
    // character.
    bool eat(char c) {
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Unlike eat(), skips no white space first: string() relies on this to demand the second half
    // of a surrogate pair right after the first. Near the end of the text substr gives a shorter
    // piece, which simply compares unequal.
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // Chooses the kind of value from its first character alone. Nothing checks here what comes
    // after the value: in "truex" the word is accepted, and the caller then fails on the x, where
    // it expects a comma, a closing bracket or the end of the text.
    std::optional<JsonValue> value(int depth) {
        if (depth > MAX_DEPTH) return std::nullopt;
        skip_ws();
        if (pos_ >= s_.size()) return std::nullopt;
        char c = s_[pos_];
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') {
            auto str = string();
            if (!str) return std::nullopt;
            return JsonValue{std::move(*str)};
        }
        if (c == 't') return literal("true") ? std::optional(JsonValue{true}) : std::nullopt;
        if (c == 'f') return literal("false") ? std::optional(JsonValue{false}) : std::nullopt;
        if (c == 'n') return literal("null") ? std::optional(JsonValue{nullptr}) : std::nullopt;
        // Whatever is left is tried as a number, which refuses any first character other than a
        // minus sign or a digit, a stray "]" or "}" included.
        return number();
    }

    // Expects the cursor on the opening brace, as value() leaves it. After a comma the loop
    // insists on another key, so the trailing comma of {"a": 1,} makes the object invalid.
    std::optional<JsonValue> object(int depth) {
        ++pos_;  // '{'
        JsonObject members;
        if (eat('}')) return JsonValue{std::move(members)};
        std::unordered_set<std::string> seen;
        for (;;) {
            // string() tests the very next character for the quote, so white space before a key
            // has to be skipped here.
            skip_ws();
            auto key = string();
            if (!key || !eat(':')) return std::nullopt;
            auto v = value(depth + 1);
            if (!v) return std::nullopt;
            if (!seen.insert(*key).second) return std::nullopt;  // a duplicated key makes the whole file invalid
            members.emplace_back(std::move(*key), std::move(*v));
            if (eat(',')) continue;
            if (eat('}')) return JsonValue{std::move(members)};
            return std::nullopt;
        }
    }

    std::optional<JsonValue> array(int depth) {
        ++pos_;  // '['
        JsonArray items;
        if (eat(']')) return JsonValue{std::move(items)};
        for (;;) {
            // After a comma a value is required: in "[1,]" value() meets the bracket, number()
            // refuses it and the whole array is invalid.
            auto v = value(depth + 1);
            if (!v) return std::nullopt;
            items.push_back(std::move(*v));
            if (eat(',')) continue;
            if (eat(']')) return JsonValue{std::move(items)};
            return std::nullopt;
        }
    }

    std::optional<unsigned> hex4() {
        if (pos_ + 4 > s_.size()) return std::nullopt;
        unsigned v = 0;
        auto r = std::from_chars(s_.data() + pos_, s_.data() + pos_ + 4, v, 16);
        if (r.ec != std::errc() || r.ptr != s_.data() + pos_ + 4) return std::nullopt;
        pos_ += 4;
        return v;
    }

    // Returns the decoded content without its quotes, or nothing when the text ends before the
    // closing quote. Bytes outside escapes are copied as they are; parse_settings_json has already
    // checked that the text is valid UTF-8.
    std::optional<std::string> string() {
        if (pos_ >= s_.size() || s_[pos_] != '"') return std::nullopt;
        ++pos_;
        std::string out;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') return out;
            // Control characters must be escaped inside a JSON string. The cast is needed where
            // char is signed: the bytes of an accented letter would be negative there and be
            // refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) return std::nullopt;
            char e = s_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    auto hi = hex4();
                    if (!hi) return std::nullopt;
                    std::uint32_t cp = *hi;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (!literal("\\u")) return std::nullopt;
                        auto lo = hex4();
                        if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return std::nullopt;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        // A low surrogate with no high one before it is not a character and has no
                        // valid UTF-8 form.
                        return std::nullopt;
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // JSON's number grammar exactly: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    std::optional<JsonValue> number() {
        // Only the extent of the token is found here, and its text is kept unconverted.
        std::size_t start = pos_;
        auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        if (!digit()) return std::nullopt;
        // A leading zero stands alone: of "012" only the "0" is taken, and the caller then fails
        // on the "12" that remains.
        if (s_[pos_] == '0') {
            ++pos_;
        } else {
            while (digit()) ++pos_;
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (!digit()) return std::nullopt;
            while (digit()) ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (!digit()) return std::nullopt;
            while (digit()) ++pos_;
        }
        return JsonValue{JsonNumber{std::string(s_.substr(start, pos_ - start))}};
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// [SECTION] Settings from JSON ------------------------------------------------------------------------

constexpr std::pair<ThemeChoice, std::string_view> THEME_NAMES[] = {
    {ThemeChoice::System, "System"}, {ThemeChoice::Paper, "Paper"},  {ThemeChoice::Night, "Night"},
    {ThemeChoice::Oscilloscope, "Oscilloscope"}, {ThemeChoice::Lab, "Lab"}, {ThemeChoice::Draft, "Draft"},
};
// Like the other two tables, this one serves both reading and writing, so its texts are part of
// the file format. Changing one makes read_enum refuse the files that hold the former name, and
// with it the whole file.
constexpr std::pair<ButtonStyle, std::string_view> BUTTON_NAMES[] = {
    {ButtonStyle::Filled, "Filled"}, {ButtonStyle::Hairline, "Hairline"}};
constexpr std::pair<Lang, std::string_view> LANG_NAMES[] = {{Lang::Fr, "Fr"}, {Lang::En, "En"}};

// A stored name, given as "Name" or as {"Name": null}.
template <typename E, std::size_t N>
std::optional<E> read_enum(const JsonValue& v, const std::pair<E, std::string_view> (&names)[N]) {
    // Points into v in both forms, so nothing is copied.
    const std::string* name = nullptr;
    if (auto* s = std::get_if<std::string>(&v.v)) {
        name = s;
    } else if (auto* o = std::get_if<JsonObject>(&v.v)) {
        if (o->size() != 1 || !std::holds_alternative<std::nullptr_t>((*o)[0].second.v)) return std::nullopt;
        name = &(*o)[0].first;
    } else {
        return std::nullopt;
    }
    // The match is exact, case included: "fr" is not "Fr".
    for (const auto& [value, stored] : names)
        if (*name == stored) return value;
    return std::nullopt;
}

std::optional<float> read_float(const JsonValue& v) {
    auto* n = std::get_if<JsonNumber>(&v.v);
    if (!n) return std::nullopt;
    float f = 0;
    const char* first = n->text.data();
    const char* last = first + n->text.size();
    auto r = std::from_chars(first, last, f);
    // from_chars leaves f untouched in this case, so the result has to be worked out from the
    // token itself.
    if (r.ec == std::errc::result_out_of_range) {
        // Too large for a float reads as infinity (too small as zero), as a plain conversion would give.
        bool negative = n->text[0] == '-';
        // The number grammar guarantees a character after the exponent letter, so e + 1 is within
        // the token. With "1e39" that character is "3" and the result is infinity; with "1e-60" it
        // is the minus sign and the result is zero.
        std::size_t e = n->text.find_first_of("eE");
        bool tiny = e != std::string::npos ? n->text[e + 1] == '-'
                                           : n->text.starts_with("0") || n->text.starts_with("-0");
        if (tiny) return negative ? -0.0f : 0.0f;
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    if (r.ec != std::errc() || r.ptr != last) return std::nullopt;
    return f;
}

// Only true and false count; 0, 1 and "true" in quotes are refused.
std::optional<bool> read_bool(const JsonValue& v) {
    if (auto* b = std::get_if<bool>(&v.v)) return *b;
    return std::nullopt;
}

// Fields of a record given as an object (by name, other keys skipped) or an array (by position, at most
// `names.size()` elements). Calls `field(index, value)` for each present field; false means invalid.
template <typename F>
bool for_each_field(const JsonValue& v, std::initializer_list<std::string_view> names, F&& field) {
    // In both forms the index passed to `field` is the position in `names`, so the order of that
    // list must agree with the caller's cases and with the order of the array form. The walk stops
    // at the first refused field, when earlier ones have already been stored: a caller must
    // discard its record on false.
    if (auto* o = std::get_if<JsonObject>(&v.v)) {
        for (const auto& [key, value] : *o) {
            std::size_t i = 0;
            for (auto name : names) {
                if (key == name && !field(i, value)) return false;
                ++i;
            }
        }
        return true;
    }
    if (auto* a = std::get_if<JsonArray>(&v.v)) {
        // A shorter array is accepted, and the fields it does not reach keep the values the caller
        // gave them beforehand.
        if (a->size() > names.size()) return false;
        for (std::size_t i = 0; i < a->size(); ++i)
            if (!field(i, (*a)[i])) return false;
        return true;
    }
    return false;
}

// One bad field refuses the whole appearance, and through parse_settings_json the whole file; no
// default is put in place of a value that is present but invalid.
std::optional<Appearance> read_appearance(const JsonValue& v) {
    // Keys missing from a stored appearance take these values (Paper, unlike the no-appearance default).
    Appearance a;
    a.theme = ThemeChoice::Paper;
    a.font_size = 13.0f;
    a.buttons = ButtonStyle::Filled;
    a.scale = 1.0f;
    bool ok = for_each_field(v, {"theme", "font_size", "buttons", "scale"}, [&](std::size_t i, const JsonValue& f) {
        switch (i) {
            case 0: {
                auto t = read_enum(f, THEME_NAMES);
                if (t) a.theme = *t;
                return t.has_value();
            }
            case 1: {
                auto x = read_float(f);
                if (x) a.font_size = *x;
                return x.has_value();
            }
            case 2: {
                auto b = read_enum(f, BUTTON_NAMES);
                if (b) a.buttons = *b;
                return b.has_value();
            }
            // Only index 3, the scale, arrives here, since four names are given above.
            default: {
                auto x = read_float(f);
                if (x) a.scale = *x;
                return x.has_value();
            }
        }
    });
    if (!ok) return std::nullopt;
    return a;
}

// [SECTION] Legacy file ---------------------------------------------------------------------------------

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Returns a view into the same characters, empty when there is nothing but white space.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// [SECTION] Writing -------------------------------------------------------------------------------------

template <typename E, std::size_t N>
std::string_view stored_name(E value, const std::pair<E, std::string_view> (&names)[N]) {
    for (const auto& [v, name] : names)
        if (v == value) return name;
    // A value absent from the table is written under the first name, so the file still holds one
    // that read_enum accepts.
    return names[0].second;
}

}  // namespace

// All or nothing: a single invalid field gives no settings at all, while a missing one keeps its
// default. "{}" is therefore valid and gives the defaults, and so is the array form, as in
// [{"theme": "Lab"}, "En", true].
std::optional<Settings> parse_settings_json(std::string_view text) {
    if (!utf8_is_valid(text)) return std::nullopt;
    auto root = JsonReader(text).read_document();
    if (!root) return std::nullopt;
    Settings s;  // no appearance key: Night, 13.0, Filled, 1.0
    bool ok = for_each_field(*root, {"appearance", "lang", "hide_about_on_startup"},
                             [&](std::size_t i, const JsonValue& f) {
                                 if (i == 0) {
                                     auto a = read_appearance(f);
                                     if (a) s.appearance = *a;
                                     return a.has_value();
                                 }
                                 if (i == 1) {
                                     auto l = read_enum(f, LANG_NAMES);
                                     if (l) s.lang = *l;
                                     return l.has_value();
                                 }
                                 auto b = read_bool(f);
                                 if (b) s.hide_about_on_startup = *b;
                                 return b.has_value();
                             });
    if (!ok) return std::nullopt;
    return s;
}

// Looks through "key=value" lines for the one setting taken over from the legacy file. The last
// line with a usable value wins; an unusable one is skipped and leaves an earlier result in place.
// Nothing is returned when no line qualifies.
std::optional<bool> parse_legacy_hide_about(std::string_view text) {
    std::optional<bool> result;
    std::size_t pos = 0;
    // When pos equals the size, one last empty line is read and skipped for want of an "="; pos
    // then becomes size + 1, which ends the loop.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (trim(line.substr(0, eq)) != "hide_about_on_startup") continue;
        std::string_view value = trim(line.substr(eq + 1));
        // from_chars does not accept a plus sign, so one is removed here. The next test wants a
        // digit first, which refuses "++1" and "-1".
        if (!value.empty() && value.front() == '+') value.remove_prefix(1);
        if (value.empty() || value.front() < '0' || value.front() > '9') continue;
        std::uint64_t n = 0;
        auto r = std::from_chars(value.data(), value.data() + value.size(), n);
        // Refuses trailing characters, as in "1x", and numbers too large for 64 bits.
        if (r.ec != std::errc() || r.ptr != value.data() + value.size()) continue;
        // Any number but zero means true: "2" hides the window just as "1" does.
        result = n != 0;
    }
    return result;
}

// Writes the shortest text that reads back as the same float, in a form the reader above accepts.
std::string format_float_shortest(float value) {
    // Infinity has no JSON form; 1e39 reads back as infinity, which keeps the stored value.
    if (std::isinf(value)) return value > 0 ? "1e39" : "-1e39";
    // NaN has no JSON form either, and writing it as such would make the whole file unreadable at
    // the next load.
    if (std::isnan(value)) return "1.0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, r.ptr);
    // A whole number gets a decimal part, so 13 is written "13.0". A text with an exponent, such
    // as "1e+20", is already valid JSON and stays as it is.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// The keys must stay the ones parse_settings_json and read_appearance look for, because an unknown
// key is skipped without an error. The names go in without escaping, which holds as long as the
// tables contain no quote, backslash or control character. The last member of each object takes no
// comma, since the reader refuses a trailing one.
std::string settings_to_json(const Settings& s) {
    std::string out;
    out += "{\n";
    out += "  \"appearance\": {\n";
    out += "    \"theme\": \"" + std::string(stored_name(s.appearance.theme, THEME_NAMES)) + "\",\n";
    out += "    \"font_size\": " + format_float_shortest(s.appearance.font_size) + ",\n";
    out += "    \"buttons\": \"" + std::string(stored_name(s.appearance.buttons, BUTTON_NAMES)) + "\",\n";
    out += "    \"scale\": " + format_float_shortest(s.appearance.scale) + "\n";
    out += "  },\n";
    out += "  \"lang\": \"" + std::string(stored_name(s.lang, LANG_NAMES)) + "\",\n";
    out += std::string("  \"hide_about_on_startup\": ") + (s.hide_about_on_startup ? "true" : "false") + "\n";
    out += "}";
    return out;
}

// [SECTION] Folder, load and save -------------------------------------------------------------------------

std::optional<fs::path> app_data_dir() {
    fs::path dir = settings_base_dir() / "Vornetta";
    // Without a usable folder, load_settings falls back to the defaults and save_settings writes
    // nothing.
    if (!ensure_dir(dir).ok()) return std::nullopt;
    return dir;
}

// Tries settings.json, then the legacy file, then the defaults. A settings.json that exists but is
// invalid is treated like an absent one, so the legacy file is consulted in that case too.
Settings load_settings_from(const fs::path& dir) {
    if (auto text = read_file(dir / "settings.json")) {
        if (auto s = parse_settings_json(*text)) return *s;
    }
    Settings s;
    auto legacy = read_file(dir / "settings.txt");
    if (!legacy || !utf8_is_valid(*legacy)) return s;
    // The legacy file supplies this single setting; the others keep their defaults.
    if (auto hide = parse_legacy_hide_about(*legacy)) s.hide_about_on_startup = *hide;
    return s;
}

Settings load_settings() {
    auto dir = app_data_dir();
    if (!dir) return Settings{};
    return load_settings_from(*dir);
}

// Takes the folder as an argument and returns the outcome of the write, for callers that need
// either; save_settings uses the application's own folder and drops the outcome.
WriteResult save_settings_to(const fs::path& dir, const Settings& settings) {
    return write_file_atomic(dir / "settings.json", settings_to_json(settings));
}

void save_settings(const Settings& settings) {
    auto dir = app_data_dir();
    if (!dir) return;
    save_settings_to(*dir, settings);
}

}  // namespace vn
