// XMP sidecars: the fixed template, the text-search reader, the per-sidecar save and the AI description note.
//
// Index:
//   [SECTION] Paths and numbers
//   [SECTION] Template
//   [SECTION] Reader
//   [SECTION] AI description
//   [SECTION] Saving one sidecar
#include "xmp/xmp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <unordered_map>

#include "vars/vars.h"
#include "platform/platform.h"

namespace vn {

// [SECTION] Paths and numbers -----------------------------------------------------------------------------

namespace {

// A sidecar that would not be well-formed XML, and why (check_well_formed).
std::string invalid_xml_text(const std::string& why) { return both_languages("XML invalide, ", "invalid XML, ") + why; }

// Position of the extension's dot in the last component, npos when the name has no extension.
std::size_t extension_dot(std::string_view path) {
    std::size_t name_start = path.find_last_of("/\\");
    name_start = name_start == std::string_view::npos ? 0 : name_start + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot <= name_start) return std::string_view::npos;
    return dot;
}

std::string with_extension(const std::string& path, std::string_view ext) {
    std::size_t dot = extension_dot(path);
    std::string base = dot == std::string::npos ? path : path.substr(0, dot);
    base += '.';
    base += ext;
    return base;
}

std::string shortest(float v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::string fixed_double(double v, int decimals) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

std::string with_sign(std::string s) {
    if (s.empty() || s[0] != '-') s.insert(s.begin(), '+');
    return s;
}

}  // namespace

std::optional<float> parse_float(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s[0] == '+') return std::nullopt;
    for (char c : s)  // a decimal number only: no "inf", "nan" or hexadecimal
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    float v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string sidecar_path(const std::string& photo) { return with_extension(photo, "xmp"); }

bool is_sidecar_name(std::string_view name) {
    if (name.size() <= 4 || name[name.size() - 4] != '.') return false;
    for (std::size_t i = 0; i < 3; ++i) {
        const char c = name[name.size() - 3 + i];
        if (c != "xmp"[i] && c != "XMP"[i]) return false;
    }
    return true;
}

SidecarCases sidecar_cases(std::span<const std::string> names) {
    SidecarCases out;
    std::set<std::string_view> own;  // names already of sidecar_path's form
    for (const std::string& n : names)
        if (n.ends_with(".xmp") && n.size() > 4) own.insert(n);
    for (const std::string& n : names) {
        if (!is_sidecar_name(n) || n.ends_with(".xmp")) continue;
        std::string canonical = n.substr(0, n.size() - 3) + "xmp";
        if (own.count(canonical)) continue;
        auto [it, inserted] = out.names.try_emplace(std::move(canonical), n);
        if (!inserted && n < it->second) it->second = n;
    }
    return out;
}

SidecarCases list_sidecar_cases(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (is_sidecar_name(name)) names.push_back(std::move(name));
    }
    return sidecar_cases(names);
}

std::string sidecar_path(const std::string& photo, const SidecarCases& cases) {
    std::string sidecar = sidecar_path(photo);
    if (cases.names.empty()) return sidecar;
    const std::string_view name = path_file_name(sidecar);
    auto it = cases.names.find(name);
    if (it == cases.names.end()) return sidecar;
    sidecar.replace(sidecar.size() - name.size(), name.size(), it->second);
    return sidecar;
}

std::string sidecar_path_as(const std::string& photo, std::string_view sidecar) {
    const std::string_view name = path_file_name(sidecar);
    return with_extension(photo, is_sidecar_name(name) ? name.substr(name.size() - 3) : std::string_view("xmp"));
}

std::string format_crop_value(float v) {
    std::string text = fixed_double(static_cast<double>(v), 6);
    // Crop values carry no sign: a negative zero (or a tiny negative that rounds to zero) from the crop
    // tool's clamping is written as zero.
    if (text == "-0.000000") text.erase(0, 1);
    return text;
}
std::string format_exposure(float v) { return with_sign(fixed_double(static_cast<double>(v), 2)); }
std::string format_signed_short(float v) { return with_sign(shortest(v)); }
std::string format_kelvin(float slider) {
    float k = 5500.0f + 20.0f * slider;
    if (std::isnan(k)) k = 5500.0f;
    k = std::clamp(k, 2000.0f, 50000.0f);
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long>(std::trunc(k)));
    return std::string(buf, r.ptr);
}

// [SECTION] Template ------------------------------------------------------------------------------------

namespace {
constexpr const char* NS_RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* NS_XMP = "http://ns.adobe.com/xap/1.0/";
constexpr const char* NS_DC = "http://purl.org/dc/elements/1.1/";
constexpr const char* NS_CRS = "http://ns.adobe.com/camera-raw-settings/1.0/";
constexpr const char* NS_PHOTOSHOP = "http://ns.adobe.com/photoshop/1.0/";
constexpr const char* NS_PHOTOMECHANIC = "http://ns.camerabits.com/photomechanic/1.0/";

void attr_line(std::string& out, std::string_view name, std::string_view value) {
    out += "    ";
    out += name;
    out += "=\"";
    out += value;
    out += "\"\n";
}

// The twelve development values written in shortest form, with their property names, in template order.
struct AdjustField {
    const char* property;
    float AdjustParams::*field;
};
constexpr AdjustField BEFORE_TEMPERATURE[] = {
    {"crs:Highlights2012", &AdjustParams::highlights}, {"crs:Shadows2012", &AdjustParams::shadows},
    {"crs:Whites2012", &AdjustParams::whites},         {"crs:Blacks2012", &AdjustParams::blacks},
    {"crs:Contrast2012", &AdjustParams::contrast}};
constexpr AdjustField AFTER_TEMPERATURE[] = {
    {"crs:Tint", &AdjustParams::tint},           {"crs:Vibrance", &AdjustParams::vibrance},
    {"crs:Saturation", &AdjustParams::saturation}, {"crs:Texture2012", &AdjustParams::texture},
    {"crs:Clarity2012", &AdjustParams::clarity},   {"crs:Dehaze", &AdjustParams::dehaze}};
}  // namespace

std::string xml_text(std::string_view text) {
    const std::string clean = utf8_repair(text);
    std::string out;
    out.reserve(clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i) {
        const auto u = static_cast<unsigned char>(clean[i]);
        // XML 1.0 holds no control character but tab, line feed and carriage return, and neither U+FFFE nor
        // U+FFFF (EF BF BE, EF BF BF); the repair above leaves no surrogate, the only other characters it
        // refuses.
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') continue;
        if (u == 0xEF && i + 2 < clean.size() && static_cast<unsigned char>(clean[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(clean[i + 2]) & 0xFE) == 0xBE) {
            i += 2;
            continue;
        }
        out += clean[i];
    }
    return out;
}

namespace {
// xml_text with & < > escaped, and " too for an attribute's value.
std::string escaped_xml_text(std::string_view text, bool quote) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : xml_text(text)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += quote ? "&quot;" : "\""; break;
            default: out += c;
        }
    }
    return out;
}
}  // namespace

std::string xml_escape(std::string_view text) { return escaped_xml_text(text, true); }

void write_rdf_list(std::string& out, std::string_view property, std::string_view kind,
                    const std::vector<std::string>& items, bool language_tagged) {
    out += "   <";
    out += property;
    out += ">\n    <rdf:";
    out += kind;
    out += ">\n";
    for (const std::string& item : items) {
        out += language_tagged ? "     <rdf:li xml:lang=\"x-default\">" : "     <rdf:li>";
        out += xml_escape(item);
        out += "</rdf:li>\n";
    }
    out += "    </rdf:";
    out += kind;
    out += ">\n   </";
    out += property;
    out += ">\n";
}

bool sidecar_has_nothing_to_store(const ImageMeta& meta, const AdjustParams& adjust,
                                  const std::optional<CropRect>& crop) {
    return has_nothing_to_store(meta) && !any_adjustment(adjust) && (!crop || is_full_frame(*crop));
}

std::string build_xmp_sidecar(std::string_view file_name, const ImageMeta& meta, const AdjustParams& adjust,
                              const std::optional<CropRect>& crop) {
    std::string out;
    out.reserve(2048);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"vornetta\">\n";
    out += " <rdf:RDF xmlns:rdf=\"";
    out += NS_RDF;
    out += "\">\n";
    out += "  <rdf:Description rdf:about=\"";
    if (utf8_is_valid(file_name)) out += xml_escape(file_name);
    out += "\"\n";
    attr_line(out, "xmlns:xmp", NS_XMP);
    attr_line(out, "xmlns:dc", NS_DC);
    attr_line(out, "xmlns:crs", NS_CRS);
    attr_line(out, "xmlns:photoshop", NS_PHOTOSHOP);
    attr_line(out, "xmlns:photomechanic", NS_PHOTOMECHANIC);
    {
        char buf[8];
        int rating = meta.reject ? -1 : meta.stars;
        auto r = std::to_chars(buf, buf + sizeof buf, rating);
        attr_line(out, "xmp:Rating", std::string_view(buf, r.ptr - buf));
    }
    if (meta.color)
        if (const char* name = color_label_name(*meta.color)) attr_line(out, "xmp:Label", name);
    if (meta.tagged) attr_line(out, "photomechanic:Tagged", "True");
    if (meta.iptc) {
        if (!meta.iptc->headline.empty()) attr_line(out, "photoshop:Headline", xml_escape(meta.iptc->headline));
        if (!meta.iptc->city.empty()) attr_line(out, "photoshop:City", xml_escape(meta.iptc->city));
        if (!meta.iptc->country.empty()) attr_line(out, "photoshop:Country", xml_escape(meta.iptc->country));
    }
    if (crop && !is_full_frame(*crop)) {
        attr_line(out, "crs:HasCrop", "True");
        attr_line(out, "crs:CropLeft", format_crop_value(crop->left));
        attr_line(out, "crs:CropTop", format_crop_value(crop->top));
        attr_line(out, "crs:CropRight", format_crop_value(crop->right));
        attr_line(out, "crs:CropBottom", format_crop_value(crop->bottom));
        attr_line(out, "crs:CropAngle", "0");
    }
    attr_line(out, "crs:ProcessVersion", "11.0");
    if (adjust.brightness != 0) attr_line(out, "crs:Exposure2012", format_exposure(adjust.brightness));
    for (const AdjustField& f : BEFORE_TEMPERATURE)
        if (adjust.*f.field != 0) attr_line(out, f.property, format_signed_short(adjust.*f.field));
    if (adjust.temperature != 0) {
        attr_line(out, "crs:WhiteBalance", "Custom");
        attr_line(out, "crs:Temperature", format_kelvin(adjust.temperature));
    }
    for (const AdjustField& f : AFTER_TEMPERATURE)
        if (adjust.*f.field != 0) attr_line(out, f.property, format_signed_short(adjust.*f.field));
    if (any_adjustment(adjust)) attr_line(out, "crs:HasSettings", "True");
    out += "    >\n";
    if (meta.iptc) {
        const IptcData& i = *meta.iptc;
        if (!i.creator.empty()) write_rdf_list(out, "dc:creator", "Seq", {i.creator}, false);
        if (!i.copyright.empty()) write_rdf_list(out, "dc:rights", "Alt", {i.copyright}, true);
        if (!i.caption.empty()) write_rdf_list(out, "dc:description", "Alt", {i.caption}, true);
        if (!i.keywords.empty()) write_rdf_list(out, "dc:subject", "Bag", i.keywords, false);
    }
    out += "  </rdf:Description>\n";
    out += " </rdf:RDF>\n";
    out += "</x:xmpmeta>\n";
    return out;
}

// [SECTION] Reader --------------------------------------------------------------------------------------

std::string xml_unescape(std::string_view text) {
    std::string s(text);
    auto replace_all = [&s](std::string_view from, std::string_view to) {
        if (s.find(from) == std::string::npos) return;
        std::string out;
        out.reserve(s.size());
        std::size_t pos = 0;
        while (true) {
            std::size_t hit = s.find(from, pos);
            if (hit == std::string::npos) break;
            out.append(s, pos, hit - pos);
            out += to;
            pos = hit + from.size();
        }
        out.append(s, pos);
        s = std::move(out);
    };
    replace_all("&quot;", "\"");
    replace_all("&gt;", ">");
    replace_all("&lt;", "<");
    // Other programs write an apostrophe as a character reference (exiftool: &#39;, in every form).
    replace_all("&#39;", "'");
    replace_all("&apos;", "'");
    replace_all("&amp;", "&");
    return s;
}

namespace {
// A value as the reader gives it: trimmed, unescaped, none when empty.
std::optional<std::string> xmp_value(std::string_view raw) {
    std::string value = xml_unescape(trim_unicode(raw));
    if (value.empty()) return std::nullopt;
    return value;
}

constexpr std::size_t NONE = std::string_view::npos;

// The text without its comments, which hold no property (a property commented out is no property). A "<!--"
// inside a CDATA section or a processing instruction opens none. `storage` holds the result when there were
// comments.
std::string_view without_comments(std::string_view text, std::string& storage) {
    if (text.find("<!--") == NONE) return text;
    storage.clear();
    storage.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lt = text.find('<', pos);
        if (lt == NONE) {
            storage.append(text.substr(pos));
            break;
        }
        storage.append(text.substr(pos, lt - pos));
        const std::string_view rest = text.substr(lt);
        if (rest.starts_with("<!--")) {
            const std::size_t end = text.find("-->", lt + 4);
            if (end == NONE) break;  // the rest is all comment
            pos = end + 3;
            continue;
        }
        const std::string_view close = rest.starts_with("<![CDATA[") ? "]]>" : rest.starts_with("<?") ? "?>" : "";
        const std::size_t end = close.empty() ? NONE : text.find(close, lt + 2);
        const std::size_t stop = close.empty() ? lt + 1 : end == NONE ? text.size() : end + close.size();
        storage.append(text.substr(lt, stop - lt));
        pos = stop;
    }
    return storage;
}

// Where a name starts a name of its own: not the end of a longer one (myxmp:Rating is not xmp:Rating).
bool name_starts_at(std::string_view text, std::size_t at) {
    if (at == 0) return true;
    const auto c = static_cast<unsigned char>(text[at - 1]);
    return !(c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
             c == '-' || c == '.' || c == ':');
}

// The first occurrences of one property's name: as an attribute in double quotes, and as the first of an
// attribute in single quotes and an element. Positions of the name; NONE where there is none.
struct Occurrences {
    std::size_t double_quoted = NONE;
    std::size_t other = NONE;
    bool element = false;  // `other` is an element's start tag
};

Occurrences find_occurrences(std::string_view text, std::string_view name) {
    Occurrences found;
    for (std::size_t at = text.find(name); at != NONE; at = text.find(name, at + 1)) {
        if (!name_starts_at(text, at)) continue;
        const std::string_view rest = text.substr(at + name.size());
        if (rest.starts_with("=\"")) {
            found.double_quoted = at;
            break;
        }
        if (found.other != NONE) continue;
        if (rest.starts_with("='")) {
            found.other = at;
        } else if (at > 0 && text[at - 1] == '<' && rest.starts_with(">")) {
            found.other = at;
            found.element = true;
        }
    }
    return found;
}

// A simple property's value under any of its names: the first attribute in double quotes decides wherever it
// stands; else the first of an attribute in single quotes and an element, whose content holds no markup.
std::optional<std::string> read_simple(std::string_view text, std::span<const std::string> names) {
    const std::string* best_double = nullptr;
    const std::string* best_other = nullptr;
    Occurrences first_double, first_other;
    for (const std::string& name : names) {
        const Occurrences o = find_occurrences(text, name);
        if (o.double_quoted < first_double.double_quoted) first_double = o, best_double = &name;
        if (o.other < first_other.other) first_other = o, best_other = &name;
    }
    if (best_double) {
        const std::size_t start = first_double.double_quoted + best_double->size() + 2;
        const std::size_t end = text.find('"', start);
        if (end == NONE) return std::nullopt;
        return xmp_value(text.substr(start, end - start));
    }
    if (!best_other) return std::nullopt;
    const std::string& name = *best_other;
    if (!first_other.element) {
        const std::size_t start = first_other.other + name.size() + 2;
        const std::size_t end = text.find('\'', start);
        if (end == NONE) return std::nullopt;
        return xmp_value(text.substr(start, end - start));
    }
    // A simple value only: the content ends at its own closing tag; a list or a structure (markup inside)
    // is no value.
    const std::size_t start = first_other.other + name.size() + 1;
    const std::size_t end = text.find('<', start);
    if (end == NONE || !text.substr(end).starts_with("</") || !text.substr(end + 2).starts_with(name) ||
        !text.substr(end + 2 + name.size()).starts_with(">"))
        return std::nullopt;
    return xmp_value(text.substr(start, end - start));
}

// The language an item's start tag (from "<rdf:li" to its ">") gives.
std::string item_language(std::string_view tag) {
    for (std::size_t at = tag.find("xml:lang="); at != NONE; at = tag.find("xml:lang=", at + 1)) {
        const std::size_t q = at + 9;
        if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) continue;
        const std::size_t end = tag.find(tag[q], q + 1);
        if (end == NONE) return {};
        return std::string(trim_unicode(tag.substr(q + 1, end - q - 1)));
    }
    return {};
}

// A list property's non-empty items under any of its names: the block from the first opening tag (exactly,
// without attributes) to the first closing tag of the same name after it.
std::vector<LangText> read_items(std::string_view text, std::span<const std::string> names) {
    std::vector<LangText> items;
    std::size_t a = NONE;
    const std::string* found = nullptr;
    for (const std::string& name : names) {
        const std::string open = std::string("<").append(name).append(">");
        if (const std::size_t at = text.find(open); at < a) a = at, found = &name;
    }
    if (!found) return items;
    const std::size_t open_size = found->size() + 2;
    const std::size_t b = text.find(std::string("</").append(*found).append(">"), a + open_size);
    if (b == NONE) return items;
    const std::string_view block = text.substr(a + open_size, b - a - open_size);
    std::size_t pos = 0;
    while (true) {
        const std::size_t li = block.find("<rdf:li", pos);
        if (li == NONE) break;
        const std::size_t gt = block.find('>', li);
        if (gt == NONE) break;
        const std::size_t end = block.find("</rdf:li>", gt + 1);
        if (end == NONE) break;
        std::string item = xml_unescape(trim_unicode(block.substr(gt + 1, end - gt - 1)));
        if (!item.empty()) items.push_back(LangText{item_language(block.substr(li, gt - li)), std::move(item)});
        pos = end + 9;
    }
    return items;
}

std::vector<std::string> item_texts(std::vector<LangText> items) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (LangText& item : items) out.push_back(std::move(item.text));
    return out;
}

// The namespaces a text declares: prefix -> URI, each declaration as written (xmlns:p="uri" or 'uri').
using Bindings = std::vector<std::pair<std::string_view, std::string_view>>;

Bindings namespace_bindings(std::string_view text) {
    Bindings out;
    for (std::size_t at = text.find("xmlns:"); at != NONE; at = text.find("xmlns:", at + 6)) {
        if (!name_starts_at(text, at)) continue;
        const std::size_t p = at + 6;
        const std::size_t eq = text.find('=', p);
        if (eq == NONE || eq + 1 >= text.size()) break;
        const std::string_view prefix = text.substr(p, eq - p);
        if (prefix.empty() || prefix.find_first_of(" \t\r\n<>\"'") != NONE) continue;
        const char quote = text[eq + 1];
        if (quote != '"' && quote != '\'') continue;
        const std::size_t end = text.find(quote, eq + 2);
        if (end == NONE) break;
        out.emplace_back(prefix, text.substr(eq + 2, end - eq - 2));
    }
    return out;
}

// The namespaces of the properties the reader takes, by the prefix the template gives them.
struct KnownNamespace {
    std::string_view prefix, uri;
};
constexpr KnownNamespace KNOWN_NAMESPACES[] = {{"xmp", NS_XMP}, {"dc", NS_DC}, {"crs", NS_CRS},
                                               {"photoshop", NS_PHOTOSHOP}, {"photomechanic", NS_PHOTOMECHANIC}};

// The names a property ("xmp:Rating": its usual prefix and its local name) goes by in a text: its local name
// after every prefix the text binds to its namespace (an older program's xap: included). A text that binds
// none reads it under its usual prefix, unless that prefix is bound to another namespace there.
std::vector<std::string> names_in(const Bindings& bindings, std::string_view property) {
    const std::size_t colon = property.find(':');
    const std::string_view usual = property.substr(0, colon), local = property.substr(colon + 1);
    std::string_view uri;
    for (const KnownNamespace& k : KNOWN_NAMESPACES)
        if (k.prefix == usual) uri = k.uri;
    std::vector<std::string> names;
    bool usual_bound = false;
    for (const auto& [prefix, bound] : bindings) {
        usual_bound = usual_bound || prefix == usual;
        if (bound != uri) continue;
        std::string name = std::string(prefix).append(":").append(local);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    if (names.empty() && !usual_bound) names.emplace_back(property);
    return names;
}

}  // namespace

std::optional<std::string> read_xmp_attr(std::string_view text, std::string_view name) {
    std::string storage;
    const std::string names[] = {std::string(name)};
    return read_simple(without_comments(text, storage), names);
}

std::vector<std::string> read_xmp_list(std::string_view text, std::string_view property) {
    std::string storage;
    const std::string names[] = {std::string(property)};
    return item_texts(read_items(without_comments(text, storage), names));
}

namespace {

// A sidecar's text as the reader searches it: comments left out, the properties found by namespace.
struct ReadableText {
    std::string_view text;
    Bindings bindings;

    // A simple property, also when another program wrote it as a list (exiftool reads its first item).
    std::optional<std::string> simple(std::string_view property) const {
        const std::vector<std::string> names = names_in(bindings, property);
        if (auto v = read_simple(text, names)) return v;
        std::vector<LangText> items = read_items(text, names);
        if (items.empty()) return std::nullopt;
        return std::move(items.front().text);
    }
    std::vector<LangText> list(std::string_view property) const { return read_items(text, names_in(bindings, property)); }
};

// A development value as its slider can show it: another program (or a damaged file) may hold any
// number, and an out-of-range one would otherwise reach the renderer and the next save unchanged.
float attr_float(const ReadableText& text, std::string_view name, float limit) {
    auto v = text.simple(name);
    if (!v) return 0.0f;
    auto f = parse_float(*v);
    if (!f || std::isnan(*f)) return 0.0f;
    return std::clamp(*f, -limit, limit);
}
}  // namespace

bool reads_as_utf8(std::string_view text) {
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF") || text.starts_with(std::string_view("\0\0\xFE\xFF", 4)))
        return false;
    // UTF-16 without a byte-order mark: a NUL beside the first character, which no XML text holds.
    return text.substr(0, 2).find('\0') == std::string_view::npos;
}

namespace {
// Our template writes the caption as the "x-default" item and an AI description as the one "fr" item. A
// French item holding the caption's text is left to the caption: a save that took the description for the
// caption wrote both so, and such a file reads as it did.
std::optional<std::string> own_ai_description(const std::vector<LangText>& items, const std::string& caption) {
    const LangText* french = nullptr;
    for (const LangText& item : items) {
        if (item.lang != "fr") continue;
        if (french) return std::nullopt;
        french = &item;
    }
    if (!french || french->text == caption) return std::nullopt;
    return french->text;
}
}  // namespace

XmpValues read_xmp_values(std::string_view raw) {
    // A sequence that is not UTF-8 costs only the value it stands in (where it reads as U+FFFD), never the
    // others.
    std::string repaired, storage;
    std::string_view valid = raw;
    if (!utf8_is_valid(raw)) {
        repaired = utf8_repair(raw);
        valid = repaired;
    }
    ReadableText text;
    text.text = without_comments(valid, storage);
    text.bindings = namespace_bindings(text.text);
    XmpValues v;
    v.adjust.brightness = attr_float(text, "crs:Exposure2012", 1.0f);
    for (const AdjustField& f : BEFORE_TEMPERATURE) v.adjust.*f.field = attr_float(text, f.property, 100.0f);
    for (const AdjustField& f : AFTER_TEMPERATURE) v.adjust.*f.field = attr_float(text, f.property, 100.0f);
    {
        float t = 0.0f;
        if (auto raw_kelvin = text.simple("crs:Temperature"))
            if (auto f = parse_float(*raw_kelvin)) t = *f;
        if (std::fabs(t) > 200.0f) t = (t - 5500.0f) / 20.0f;
        v.adjust.temperature = std::isnan(t) ? 0.0f : std::clamp(t, -100.0f, 100.0f);
    }
    // -1 is the reject mark and 1 to 5 the stars; more stars than five are five, and any other negative
    // number means nothing, as the import has always treated it.
    if (auto r = text.simple("xmp:Rating"))
        if (auto f = parse_float(*r); f && !std::isnan(*f)) {
            float whole = std::trunc(*f);
            v.rating = whole > 5.0f ? 5 : whole < -1.0f ? 0 : static_cast<std::int8_t>(whole);
        }
    v.label = text.simple("xmp:Label");
    if (auto t = text.simple("photomechanic:Tagged")) {
        std::string lower = *t;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        v.tagged = lower == "true";
    }
    IptcData i;
    auto first = [&](std::string_view prop) {
        auto items = text.list(prop);
        return items.empty() ? std::string() : std::move(items.front().text);
    };
    i.creator = first("dc:creator");
    i.copyright = first("dc:rights");
    v.descriptions = text.list("dc:description");
    v.ours = written_by_us(valid);
    i.caption = caption_among(v.descriptions, {}, v.ours);
    if (v.ours) v.ai_description = own_ai_description(v.descriptions, i.caption);
    i.keywords = item_texts(text.list("dc:subject"));
    i.headline = text.simple("photoshop:Headline").value_or("");
    i.city = text.simple("photoshop:City").value_or("");
    i.country = text.simple("photoshop:Country").value_or("");
    if (!i.all_empty()) v.iptc = std::move(i);
    auto cl = text.simple("crs:CropLeft");
    auto ct = text.simple("crs:CropTop");
    auto cr = text.simple("crs:CropRight");
    auto cb = text.simple("crs:CropBottom");
    if (cl && ct && cr && cb) {
        auto l = parse_float(*cl), t = parse_float(*ct), r = parse_float(*cr), b = parse_float(*cb);
        if (l && t && r && b) {
            CropRect c{std::clamp(*l, 0.0f, 1.0f), std::clamp(*t, 0.0f, 1.0f), std::clamp(*r, 0.0f, 1.0f),
                       std::clamp(*b, 0.0f, 1.0f)};
            if (c.top < c.bottom && c.left < c.right && !is_full_frame(c)) v.crop = c;
        }
    }
    return v;
}

// [SECTION] AI description ------------------------------------------------------------------------------

namespace {
bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }
}  // namespace

std::optional<ColorLabel> label_code(const std::optional<std::string>& label) {
    if (!label) return std::nullopt;
    for (ColorLabel c = 1; c <= 5; ++c)
        if (*label == color_label_name(c)) return c;
    return std::nullopt;
}

bool written_by_us(std::string_view text) {
    return is_blank(text) || read_xmp_attr(text, "x:xmptk").value_or("") == XMP_TOOLKIT;
}

namespace {

std::string escape_element_text(std::string_view text) { return escaped_xml_text(text, false); }

// Where `needle` first occurs at or after `from` as markup: occurrences inside comments, CDATA sections and
// processing instructions are passed over (a comment may quote an old description's tags).
std::size_t find_in_markup(std::string_view text, std::string_view needle, std::size_t from = 0) {
    struct Skipped {
        std::string_view open, close;
    };
    static constexpr Skipped SKIPPED[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    // Each kind's next opening at or after `from`, found again only once passed, so that a text of many
    // comments is still read once per kind.
    std::size_t next[std::size(SKIPPED)];
    for (std::size_t k = 0; k < std::size(SKIPPED); ++k) next[k] = text.find(SKIPPED[k].open, from);
    while (true) {
        std::size_t hit = text.find(needle, from);
        if (hit == std::string_view::npos) return hit;
        std::size_t first = 0;
        for (std::size_t k = 1; k < std::size(SKIPPED); ++k)
            if (next[k] < next[first]) first = k;
        if (next[first] >= hit) return hit;
        std::size_t end = text.find(SKIPPED[first].close, next[first] + SKIPPED[first].open.size());
        if (end == std::string_view::npos) return std::string_view::npos;  // the rest is all comment
        from = end + SKIPPED[first].close.size();
        for (std::size_t k = 0; k < std::size(SKIPPED); ++k)
            if (next[k] < from) next[k] = text.find(SKIPPED[k].open, from);
    }
}

constexpr std::string_view DESC_OPEN = "<dc:description>";
constexpr std::string_view DESC_CLOSE = "</dc:description>";
constexpr std::string_view AI_ITEM_OPEN = "<rdf:li xml:lang=\"fr\">";

std::string ai_block(std::string_view escaped) {
    std::string block = "<dc:description><rdf:Alt>";
    block += AI_ITEM_OPEN;
    block += escaped;
    block += "</rdf:li></rdf:Alt></dc:description>";
    return block;
}

std::optional<std::string> insert_escaped_description(std::string_view text, std::string_view escaped) {
    std::string block = ai_block(escaped);
    std::size_t s = find_in_markup(text, DESC_OPEN);
    if (s != std::string_view::npos) {
        // The range ends after the first closing tag that follows the opening one, so a stray closing tag
        // before it never makes the range run backwards.
        std::size_t close = find_in_markup(text, DESC_CLOSE, s);
        std::size_t e = close == std::string_view::npos ? s : close + DESC_CLOSE.size();
        std::string out(text.substr(0, s));
        out += block;
        out += text.substr(e);
        return out;
    }
    std::size_t d = find_in_markup(text, "</rdf:Description>");
    if (d == std::string_view::npos) return std::nullopt;
    std::string out(text.substr(0, d));
    out += "\n   ";
    out += block;
    out += "\n   ";
    out += text.substr(d);
    return out;
}

// The escaped text of an AI description block (the French item inside dc:description), if the text has one.
std::optional<std::string> find_ai_description(std::string_view text) {
    std::size_t s = find_in_markup(text, DESC_OPEN);
    if (s == std::string_view::npos) return std::nullopt;
    std::size_t e = find_in_markup(text, DESC_CLOSE, s);
    if (e == std::string_view::npos) return std::nullopt;
    std::string_view region = text.substr(s, e - s);
    std::size_t li = find_in_markup(region, AI_ITEM_OPEN);
    if (li == std::string_view::npos) return std::nullopt;
    std::size_t start = li + AI_ITEM_OPEN.size();
    std::size_t end = find_in_markup(region, "</rdf:li>", start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(region.substr(start, end - start));
}
}  // namespace

std::optional<std::string> insert_xmp_description(std::string_view text, std::string_view description) {
    return insert_escaped_description(text, escape_element_text(description));
}

std::optional<std::string> describe_foreign_sidecar(const std::string& existing, std::string_view description);

Result<void> write_xmp_description(const std::string& photo, std::string_view description, const SidecarCases& cases) {
    std::string sidecar = sidecar_path(photo, cases);
    std::string text;
    if (auto content = read_file(sidecar); content && reads_as_utf8(*content)) text = utf8_repair(*content);
    // Another program's sidecar may spread its namespaces over several descriptions (exiftool gives each its
    // own), where the text edit could land where dc is not declared: exiv2 puts the note in as the French
    // item, beside that program's caption. The text edit stays for our own sidecars, and for a file exiv2
    // cannot read.
    std::optional<std::string> edited;
    if (!written_by_us(text)) edited = describe_foreign_sidecar(text, description);
    if (!edited) edited = insert_xmp_description(text, description);
    if (!edited) return {};  // no sidecar, or no place for the note: nothing written
    // A link has no permissions of its own: the edited text replaces it, never what it leads to.
    struct stat st;
    const bool found = ::lstat(sidecar.c_str(), &st) == 0;
    const bool link = found && S_ISLNK(st.st_mode);
    if (!link && is_read_only_file(sidecar))
        return failure(both_languages("fichier en lecture seule", "read-only file"));
    if (Result<void> checked = check_well_formed(*edited); !checked.ok())
        return failure(named_line(path_file_name(sidecar), invalid_xml_text(checked.error())));
    // Through a temporary file, so that a failed write cannot leave a truncated sidecar.
    if (write_file_atomic(sidecar, *edited, false, AtLink::Replace) != WriteResult::Written)
        return failure(both_languages("écriture impossible : ", "cannot write: ") + sidecar);
    return {};
}

// [SECTION] Saving one sidecar ---------------------------------------------------------------------------

bool update_foreign_sidecar(const std::string& existing, const SidecarMember& m, const DueProperties& due,
                            bool has_base, KeptTexts& kept, std::string& out);

namespace {

bool is_raw_photo(std::string_view photo) {
    std::size_t dot = extension_dot(photo);
    if (dot == std::string::npos) return false;
    std::string ext(photo.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext != "jpg" && ext != "jpeg";
}

// What a sidecar held when this process last read or wrote it, by its file identity and time: a file that
// has not changed since is not read again, so a save of a large folder only stats the unchanged ones.
struct FileStamp {
    ino_t ino;
    off_t size;
    long sec, nsec;
    bool operator==(const FileStamp&) const = default;
};
struct KnownText {
    FileStamp stamp;
    std::string text;
};
// Never destroyed, as the other memories below: the save writer is a detached thread that may still use them
// while the process exits.
std::mutex& g_known_mutex = *new std::mutex;
std::unordered_map<std::string, KnownText>& g_known = *new std::unordered_map<std::string, KnownText>;

FileStamp stamp_of(const struct stat& st) {
    return FileStamp{st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::optional<std::string> read_with_cache(const std::string& path, const struct stat& st) {
    {
        std::lock_guard lock(g_known_mutex);
        auto it = g_known.find(path);
        if (it != g_known.end() && it->second.stamp == stamp_of(st)) return it->second.text;
    }
    auto text = read_file(path, SIDECAR_READ_LIMIT, false);
    struct stat after;
    if (text && ::lstat(path.c_str(), &after) == 0 && stamp_of(after) == stamp_of(st)) {
        std::lock_guard lock(g_known_mutex);
        if (g_known.size() > 100000) g_known.clear();
        g_known[path] = KnownText{stamp_of(st), *text};
    }
    return text;
}

void remember_written(const std::string& path, const std::string& text) {
    struct stat st;
    std::lock_guard lock(g_known_mutex);
    if (::lstat(path.c_str(), &st) == 0)
        g_known[path] = KnownText{stamp_of(st), text};
    else
        g_known.erase(path);
}

// What this process last exchanged with the sidecars (any thread; under g_memory_mutex): by photo, its values
// when a save last brought its sidecar up to date, for the opening they belong to; by sidecar, the texts set
// in another program's file and the properties the opening claimed for the next save. A file changed by
// anyone else keeps all of it: that is what the three-way merge compares with.
struct SyncedValues {
    std::uint64_t opening;
    SidecarValues values;
};
struct SidecarMemory {
    KeptTexts kept;
    SidecarNews claimed;
    // By opening (the two latest that read the file: a folder read again while open, to be installed or
    // not): the file's values as this process last read or wrote them, and the properties where a save kept
    // another program's newer value.
    struct Exchange {
        XmpValues file;
        SidecarNews newer;
    };
    std::map<std::uint64_t, Exchange> exchanges;

    const Exchange* exchange(std::uint64_t opening) const {
        auto it = exchanges.find(opening);
        return it == exchanges.end() ? nullptr : &it->second;
    }
    Exchange& note(std::uint64_t opening) {
        exchanges[opening];
        for (auto it = exchanges.begin(); exchanges.size() > 2 && it != exchanges.end();)
            it = it->first == opening ? std::next(it) : exchanges.erase(it);
        return exchanges[opening];
    }
};
std::mutex& g_memory_mutex = *new std::mutex;
std::map<std::string, SyncedValues>& g_synced = *new std::map<std::string, SyncedValues>;  // by photo path
// By sidecar path.
std::map<std::string, SidecarMemory>& g_sidecar_memory = *new std::map<std::string, SidecarMemory>;

constexpr std::size_t MEMORY_LIMIT = 200000;  // entries; beyond, the oldest folders' bases give way

// The base of a member: its values at the last save of its opening that reached its sidecar, else those of
// the opening; none without either.
std::optional<SidecarValues> base_of(const SidecarMember& m) {
    {
        std::lock_guard lock(g_memory_mutex);
        if (auto it = g_synced.find(m.photo); it != g_synced.end() && it->second.opening == m.opening)
            return it->second.values;
    }
    return m.opened;
}

void remember_exchange(const SidecarSavePlan& plan, bool consumes_claims) {
    std::lock_guard lock(g_memory_mutex);
    if (g_synced.size() > MEMORY_LIMIT) g_synced.clear();
    for (const auto& [photo, values] : plan.synced) g_synced.insert_or_assign(photo, SyncedValues{plan.opening, values});
    if (plan.kept || consumes_claims) {
        if (g_sidecar_memory.size() > MEMORY_LIMIT) g_sidecar_memory.clear();
        SidecarMemory& memory = g_sidecar_memory[plan.sidecar];
        if (plan.kept) memory.kept = *plan.kept;
        if (consumes_claims) memory.claimed = SidecarNews{};
    }
    if (plan.file_after) {
        SidecarMemory::Exchange& e = g_sidecar_memory[plan.sidecar].note(plan.opening);
        e.file = *plan.file_after;
        e.newer = plan.newer;
    }
}

// The culling and IPTC properties in which two readings of a sidecar differ.
SidecarNews differing(const XmpValues& a, const XmpValues& b) {
    SidecarNews d;
    d.rating = a.rating != b.rating;
    d.label = a.label != b.label;
    d.tagged = a.tagged != b.tagged;
    const IptcData ia = a.iptc.value_or(IptcData{}), ib = b.iptc.value_or(IptcData{});
    for (std::size_t i = 0; i < std::size(IPTC_TEXTS); ++i) d.texts[i] = ia.*IPTC_TEXTS[i] != ib.*IPTC_TEXTS[i];
    d.keywords = ia.keywords != ib.keywords;
    return d;
}

SidecarNews both(const SidecarNews& a, const SidecarNews& b) {
    SidecarNews out;
    out.rating = a.rating && b.rating;
    out.label = a.label && b.label;
    out.tagged = a.tagged && b.tagged;
    for (std::size_t i = 0; i < std::size(IPTC_TEXTS); ++i) out.texts[i] = a.texts[i] && b.texts[i];
    out.keywords = a.keywords && b.keywords;
    return out;
}

SidecarNews without(const SidecarNews& a, const SidecarNews& b) {
    SidecarNews out;
    out.rating = a.rating && !b.rating;
    out.label = a.label && !b.label;
    out.tagged = a.tagged && !b.tagged;
    for (std::size_t i = 0; i < std::size(IPTC_TEXTS); ++i) out.texts[i] = a.texts[i] && !b.texts[i];
    out.keywords = a.keywords && !b.keywords;
    return out;
}

void add_properties(SidecarNews& into, const SidecarNews& more) {
    into.rating = into.rating || more.rating;
    into.label = into.label || more.label;
    into.tagged = into.tagged || more.tagged;
    for (std::size_t i = 0; i < std::size(IPTC_TEXTS); ++i) into.texts[i] = into.texts[i] || more.texts[i];
    into.keywords = into.keywords || more.keywords;
}

// Our own text for a member, with the description that came with this save, else keeping an AI description
// block found in the existing sidecar, else carrying the record's AI description: a photo described before it
// had a sidecar gets its description with the sidecar the save makes for it.
std::string own_sidecar_text(const SidecarMember& m, const std::optional<std::string>& existing,
                             const std::optional<std::string>& description) {
    std::string text = build_xmp_sidecar(path_file_name(m.photo), m.meta, m.adjust, m.crop);
    std::optional<std::string> ai;
    if (description) {
        ai = escape_element_text(*description);
    } else if (existing) {
        // Already escaped; a sequence that is not UTF-8 in it reads as U+FFFD, as in every other value.
        if (auto kept = find_ai_description(*existing)) ai = xml_text(*kept);
    }
    if (!ai && m.meta.ai_description && !is_blank(*m.meta.ai_description))
        ai = escape_element_text(*m.meta.ai_description);
    if (!ai) return text;
    bool has_caption = m.meta.iptc && !m.meta.iptc->caption.empty();
    if (has_caption) {
        // The caption stays the default-language item; the note follows it as the French one.
        std::size_t s = text.find(DESC_OPEN);
        std::size_t item_end = text.find("</rdf:li>\n", s);
        std::string line = "     ";
        line += AI_ITEM_OPEN;
        line += *ai;
        line += "</rdf:li>\n";
        text.insert(item_end + 10, line);
        return text;
    }
    if (auto with_note = insert_escaped_description(text, *ai)) return *with_note;
    return text;
}

// The culling and IPTC values the save writes for the photos sharing a sidecar, taken member by member in
// the save's order: each from the first member holding one. Points into the members' records.
struct CombinedMeta {
    const ImageMeta* rating = nullptr;  // whose stars and reject mark (one property, xmp:Rating)
    const ImageMeta* color = nullptr;
    bool tagged = false;
    bool iptc = false;
    const std::string* texts[std::size(IPTC_TEXTS)] = {};
    const std::vector<std::string>* keywords = nullptr;

    void add(const ImageMeta& m) {
        if (!rating && (m.stars != 0 || m.reject)) rating = &m;
        if (!color && m.color) color = &m;
        tagged = tagged || m.tagged;
        if (!m.iptc) return;
        iptc = true;
        for (std::size_t i = 0; i < std::size(IPTC_TEXTS); ++i)
            if (!texts[i] && !((*m.iptc).*IPTC_TEXTS[i]).empty()) texts[i] = &((*m.iptc).*IPTC_TEXTS[i]);
        if (!keywords && !m.iptc->keywords.empty()) keywords = &m.iptc->keywords;
    }
};

// A text as the reader finds it again after the template wrote it (xml_escape drops what XML cannot hold,
// the reader trims).
std::string as_read_back(std::string_view text) { return std::string(trim_unicode(xml_text(text))); }

}  // namespace

bool reads_back_as(const std::string& ours, const std::string& read) {
    return ours == read || as_read_back(ours) == read;
}

bool reads_back_as(const std::vector<std::string>& ours, const std::vector<std::string>& read) {
    if (ours == read) return true;
    std::vector<std::string> back;
    for (const std::string& item : ours)
        if (std::string b = as_read_back(item); !b.empty()) back.push_back(std::move(b));
    return back == read;
}

void claim_sidecar_properties(const std::string& sidecar, const SidecarNews& properties) {
    if (!any_news(properties)) return;
    std::lock_guard lock(g_memory_mutex);
    add_properties(g_sidecar_memory[sidecar].claimed, properties);
}

void move_sidecar_memory(const std::vector<std::pair<std::string, std::string>>& moves, const SidecarCases& before,
                         const SidecarCases& after) {
    if (moves.empty()) return;
    std::lock_guard lock(g_memory_mutex);
    // Everything is taken out first and put back after, so photos that exchange names keep their own.
    std::vector<std::optional<SyncedValues>> synced;
    std::vector<std::optional<SidecarMemory>> sidecars;
    for (const auto& [from, to] : moves) {
        auto it = g_synced.find(from);
        synced.push_back(it == g_synced.end() ? std::nullopt : std::optional<SyncedValues>(std::move(it->second)));
        if (it != g_synced.end()) g_synced.erase(it);
        // A sidecar split by the rename is copied: both photos' sidecars hold what it held.
        auto s = g_sidecar_memory.find(sidecar_path(from, before));
        sidecars.push_back(s == g_sidecar_memory.end() ? std::nullopt : std::optional<SidecarMemory>(s->second));
    }
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const std::string& to = moves[i].second;
        if (synced[i])
            g_synced.insert_or_assign(to, std::move(*synced[i]));
        else
            g_synced.erase(to);
        if (sidecars[i])
            g_sidecar_memory.insert_or_assign(sidecar_path(to, after), std::move(*sidecars[i]));
        else
            g_sidecar_memory.erase(sidecar_path(to, after));
    }
}

void note_sidecar_read(const std::string& sidecar, const XmpValues& values, std::uint64_t opening) {
    std::lock_guard lock(g_memory_mutex);
    if (g_sidecar_memory.size() > MEMORY_LIMIT) g_sidecar_memory.clear();
    SidecarMemory::Exchange& e = g_sidecar_memory[sidecar].note(opening);
    e.file = values;
    e.newer = SidecarNews{};
}

void take_newer_values(ImageMeta& record, const XmpValues& read, const SidecarNews& newer) {
    if (newer.rating) {
        record.reject = read.rating == -1;
        record.stars = read.rating > 0 ? static_cast<std::uint8_t>(read.rating) : 0;
    }
    if (newer.label) record.color = label_code(read.label);
    if (newer.tagged) record.tagged = read.tagged;
    const IptcData file = read.iptc.value_or(IptcData{});
    bool iptc = newer.keywords;
    for (bool t : newer.texts) iptc = iptc || t;
    if (!iptc) return;
    IptcData& ours = record.iptc ? *record.iptc : record.iptc.emplace();
    for (std::size_t i = 0; i < std::size(IPTC_TEXTS); ++i)
        if (newer.texts[i]) ours.*IPTC_TEXTS[i] = file.*IPTC_TEXTS[i];
    if (newer.keywords) ours.keywords = file.keywords;
    if (ours.all_empty()) record.iptc.reset();
}

std::vector<std::string> sidecars_with_newer_values(std::uint64_t opening) {
    std::vector<std::string> out;
    std::lock_guard lock(g_memory_mutex);
    for (const auto& [sidecar, memory] : g_sidecar_memory)
        if (const SidecarMemory::Exchange* e = memory.exchange(opening); e && any_news(e->newer)) out.push_back(sidecar);
    return out;
}

std::uint64_t new_sidecar_opening() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

std::string sidecar_digest(std::string_view text) {
    // Only ever compared with the digest of the same file's text.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(content_digest(text)));
    return buf;
}

SidecarValues combine_sidecar_values(const std::vector<SidecarValues>& ordered) {
    SidecarValues out;
    CombinedMeta c;
    for (const SidecarValues& v : ordered) c.add(v.meta);
    if (c.rating) out.meta.stars = c.rating->stars, out.meta.reject = c.rating->reject;
    if (c.color) out.meta.color = c.color->color;
    out.meta.tagged = c.tagged;
    if (c.iptc) {
        IptcData& iptc = out.meta.iptc.emplace();
        for (std::size_t i = 0; i < std::size(IPTC_TEXTS); ++i)
            if (c.texts[i]) iptc.*IPTC_TEXTS[i] = *c.texts[i];
        if (c.keywords) iptc.keywords = *c.keywords;
    }
    auto first = [&](auto&& holds) -> const SidecarValues* {
        for (const SidecarValues& v : ordered)
            if (holds(v)) return &v;
        return nullptr;
    };
    auto optional_field = [&](auto ImageMeta::*field) {
        if (auto* v = first([&](const SidecarValues& x) { return (x.meta.*field).has_value(); }))
            out.meta.*field = v->meta.*field;
    };
    optional_field(&ImageMeta::ai_description);
    optional_field(&ImageMeta::ai_rating_artistic);
    optional_field(&ImageMeta::ai_rating_technical);
    optional_field(&ImageMeta::ai_rating_overall);
    optional_field(&ImageMeta::ai_rating_comment);
    for (auto field : {&AdjustParams::brightness, &AdjustParams::highlights, &AdjustParams::shadows,
                       &AdjustParams::whites, &AdjustParams::blacks, &AdjustParams::contrast,
                       &AdjustParams::temperature, &AdjustParams::tint, &AdjustParams::vibrance,
                       &AdjustParams::saturation, &AdjustParams::texture, &AdjustParams::clarity,
                       &AdjustParams::dehaze})
        if (auto* v = first([&](const SidecarValues& x) { return x.adjust.*field != 0; })) out.adjust.*field = v->adjust.*field;
    if (auto* v = first([](const SidecarValues& x) { return x.crop && !is_full_frame(*x.crop); })) out.crop = v->crop;
    return out;
}

std::string caption_among(const std::vector<LangText>& items, std::span<const std::string* const> ai_descriptions,
                          bool default_language_only) {
    auto is_ai = [&](const LangText& item) {
        return std::any_of(ai_descriptions.begin(), ai_descriptions.end(),
                           [&](const std::string* ai) { return ai && reads_back_as(*ai, item.text); });
    };
    const LangText* first = nullptr;
    for (const LangText& item : items) {
        if (is_ai(item)) continue;
        if (item.lang == "x-default") return item.text;
        if (!first && !default_language_only) first = &item;
    }
    return first ? first->text : std::string();
}

XmpValues values_for_readers(XmpValues read, std::span<const SidecarReader> readers) {
    std::vector<const std::string*> ai;
    for (const SidecarReader& r : readers)
        if (r.meta && r.meta->ai_description) ai.push_back(&*r.meta->ai_description);
    if (ai.empty()) return read;
    // The records' description is the sidecar's or newer (a description never leaves a record); one photo of
    // a pair described keeps the other without.
    read.ai_description.reset();
    if (!read.iptc) return read;
    read.iptc->caption = caption_among(read.descriptions, ai, read.ours);
    if (read.iptc->all_empty()) read.iptc.reset();
    return read;
}

SidecarNews sidecar_news(const XmpValues& read, std::span<const SidecarReader> readers) {
    static const ImageMeta empty;
    CombinedMeta c;
    for (int pass = 0; pass < 2; ++pass)  // the save's order: RAW files first
        for (const SidecarReader& r : readers)
            if (is_raw_photo(r.photo) == (pass == 0)) c.add(r.meta ? *r.meta : empty);
    SidecarNews news;
    // As read_xmp_values reads what the template writes: more than five stars read as five.
    const int rating = !c.rating ? 0 : c.rating->reject ? -1 : std::min<int>(c.rating->stars, 5);
    news.rating = read.rating != rating;
    const char* label = c.color ? color_label_name(*c.color->color) : nullptr;
    news.label = label ? read.label != std::string_view(label) : read.label.has_value();
    news.tagged = read.tagged != c.tagged;
    static const std::string no_text;
    static const std::vector<std::string> no_keywords;
    for (std::size_t i = 0; i < std::size(IPTC_TEXTS); ++i)
        news.texts[i] = !reads_back_as(c.texts[i] ? *c.texts[i] : no_text,
                                       read.iptc ? (*read.iptc).*IPTC_TEXTS[i] : no_text);
    news.keywords = !reads_back_as(c.keywords ? *c.keywords : no_keywords,
                                   read.iptc ? read.iptc->keywords : no_keywords);
    return news;
}

bool any_news(const SidecarNews& news) {
    if (news.rating || news.label || news.tagged || news.keywords) return true;
    for (bool t : news.texts)
        if (t) return true;
    return false;
}

void merge_sidecar_news(ImageMeta& m, const XmpValues& v, const SidecarNews& news) {
    if (m.stars == 0 && !m.color && !m.reject) {
        if (news.rating) {
            if (v.rating == -1)
                m.reject = true;
            else if (v.rating >= 1)
                m.stars = static_cast<std::uint8_t>(std::min<int>(v.rating, 5));
        }
        if (news.label)
            if (auto code = label_code(v.label)) m.color = code;
    }
    if (news.tagged && v.tagged) m.tagged = true;
    if (!m.ai_description && v.ai_description) m.ai_description = v.ai_description;
    if (!m.iptc && v.iptc) {
        IptcData taken;
        for (std::size_t i = 0; i < std::size(IPTC_TEXTS); ++i)
            if (news.texts[i]) taken.*IPTC_TEXTS[i] = (*v.iptc).*IPTC_TEXTS[i];
        if (news.keywords) taken.keywords = v.iptc->keywords;
        if (!taken.all_empty()) m.iptc = std::move(taken);
    }
}

SidecarNews news_changing_records(const XmpValues& read, std::span<const SidecarReader> readers,
                                  const SidecarNews& news) {
    SidecarNews out;
    static const ImageMeta empty;
    for (const SidecarReader& r : readers) {
        const ImageMeta& before = r.meta ? *r.meta : empty;
        ImageMeta after = clone_image_meta(before);
        merge_sidecar_news(after, read, news);
        out.rating = out.rating || after.stars != before.stars || after.reject != before.reject;
        out.label = out.label || after.color != before.color;
        out.tagged = out.tagged || after.tagged != before.tagged;
        if (after.iptc && !before.iptc) {
            for (std::size_t i = 0; i < std::size(IPTC_TEXTS); ++i)
                out.texts[i] = out.texts[i] || !((*after.iptc).*IPTC_TEXTS[i]).empty();
            out.keywords = out.keywords || !after.iptc->keywords.empty();
        }
    }
    return out;
}

namespace {

// What a sidecar's values say beyond its members' records, and whether the next opening would take any of
// it into them.
struct NewsForMembers {
    SidecarNews news;
    bool changes_records = false;
};
NewsForMembers news_for_members(XmpValues values, const std::vector<SidecarMember>& members) {
    std::vector<SidecarReader> readers;
    for (const SidecarMember& m : members) readers.push_back(SidecarReader{m.photo, &m.meta});
    const XmpValues read = values_for_readers(std::move(values), readers);
    NewsForMembers out;
    out.news = sidecar_news(read, readers);
    out.changes_records = any_news(news_changing_records(read, readers, out.news));
    return out;
}

}  // namespace

std::optional<std::string> digest_if_news(std::string_view text, const std::vector<SidecarMember>& members) {
    if (!news_for_members(read_xmp_values(text), members).changes_records) return std::nullopt;
    return sidecar_digest(text);
}

namespace {

// RAW files first, then the others, each in path order: the order a shared sidecar's values are combined in.
std::vector<const SidecarMember*> save_order(const std::vector<SidecarMember>& members) {
    std::vector<const SidecarMember*> order;
    for (int pass = 0; pass < 2; ++pass)
        for (const SidecarMember& m : members)
            if (is_raw_photo(m.photo) == (pass == 0)) order.push_back(&m);
    return order;
}

DueProperties every_property() {
    DueProperties due;
    due.culling.rating = due.culling.label = due.culling.tagged = due.culling.keywords = true;
    for (bool& t : due.culling.texts) t = true;
    due.crop = true;
    due.adjust = ~0u;
    return due;
}

std::optional<CropRect> real_crop(const std::optional<CropRect>& crop) {
    return crop && !is_full_frame(*crop) ? crop : std::nullopt;
}

// The properties whose combined value changed since the members' bases, and the rating and the label where
// one member changed them, even where the combined value stayed (the RAW's rating written for both while the
// JPEG's changed): the file's other value would otherwise come back to that member at the next opening, as
// news from another program. Every property when a member has no base (`has_base` false).
DueProperties due_properties(std::span<const SidecarMember* const> order, const SidecarValues& now,
                             bool& has_base) {
    std::vector<SidecarValues> bases;
    DueProperties due;
    for (const SidecarMember* m : order) {
        std::optional<SidecarValues> base = base_of(*m);
        if (!base) break;
        due.culling.rating = due.culling.rating || m->meta.stars != base->meta.stars || m->meta.reject != base->meta.reject;
        due.culling.label = due.culling.label || m->meta.color != base->meta.color;
        bases.push_back(std::move(*base));
    }
    has_base = !order.empty() && bases.size() == order.size();
    if (!has_base) return every_property();
    const SidecarValues then = combine_sidecar_values(bases);
    due.culling.rating = due.culling.rating || now.meta.stars != then.meta.stars || now.meta.reject != then.meta.reject;
    due.culling.label = due.culling.label || now.meta.color != then.meta.color;
    due.culling.tagged = now.meta.tagged != then.meta.tagged;
    const IptcData iptc_now = now.meta.iptc.value_or(IptcData{}), iptc_then = then.meta.iptc.value_or(IptcData{});
    for (std::size_t i = 0; i < std::size(IPTC_TEXTS); ++i)
        due.culling.texts[i] = iptc_now.*IPTC_TEXTS[i] != iptc_then.*IPTC_TEXTS[i];
    due.culling.keywords = iptc_now.keywords != iptc_then.keywords;
    due.crop = real_crop(now.crop) != real_crop(then.crop);
    const float AdjustParams::*fields[] = {&AdjustParams::brightness, &AdjustParams::highlights, &AdjustParams::shadows,
                                           &AdjustParams::whites,     &AdjustParams::blacks,     &AdjustParams::contrast,
                                           &AdjustParams::temperature, &AdjustParams::tint,     &AdjustParams::vibrance,
                                           &AdjustParams::saturation, &AdjustParams::texture,    &AdjustParams::clarity,
                                           &AdjustParams::dehaze};
    for (std::size_t k = 0; k < std::size(fields); ++k)
        if (now.adjust.*fields[k] != then.adjust.*fields[k]) due.adjust |= 1u << k;
    return due;
}

// The properties the opening claimed for this sidecar's next save.
SidecarNews claimed_properties(const std::string& sidecar) {
    std::lock_guard lock(g_memory_mutex);
    auto it = g_sidecar_memory.find(sidecar);
    return it == g_sidecar_memory.end() ? SidecarNews{} : it->second.claimed;
}

// The file's values once the plan is applied, and the properties where it keeps another program's value that
// the records do not have: changed by that program since this process last read or wrote the file (or kept
// so by an earlier save), and not changed by the user since.
void note_newer_values(SidecarSavePlan& plan, const XmpValues& before, const std::string& existing,
                       const std::string& text, const std::vector<SidecarMember>& members, const DueProperties& due) {
    SidecarNews outside;
    {
        std::lock_guard lock(g_memory_mutex);
        auto it = g_sidecar_memory.find(plan.sidecar);
        if (it != g_sidecar_memory.end())
            if (const SidecarMemory::Exchange* e = it->second.exchange(plan.opening)) {
                outside = differing(before, e->file);
                add_properties(outside, e->newer);
            }
    }
    XmpValues after = text == existing ? before : read_xmp_values(text);
    std::vector<SidecarReader> readers;
    for (const SidecarMember& m : members) readers.push_back(SidecarReader{m.photo, &m.meta});
    plan.newer = without(both(outside, sidecar_news(after, readers)), due.culling);
    plan.file_after = std::move(after);
}

KeptTexts kept_texts(const std::string& sidecar) {
    std::lock_guard lock(g_memory_mutex);
    auto it = g_sidecar_memory.find(sidecar);
    return it == g_sidecar_memory.end() ? KeptTexts{} : it->second.kept;
}

}  // namespace

NewerInSidecars newer_in_sidecars(const std::vector<std::pair<std::string, std::vector<SidecarMember>>>& sidecars,
                                  std::uint64_t opening) {
    NewerInSidecars out;
    for (const auto& [sidecar, members] : sidecars) {
        SidecarNews newer;
        {
            std::lock_guard lock(g_memory_mutex);
            auto it = g_sidecar_memory.find(sidecar);
            const SidecarMemory::Exchange* e = it == g_sidecar_memory.end() ? nullptr : it->second.exchange(opening);
            if (!e) continue;
            newer = e->newer;
        }
        if (!any_news(newer)) continue;
        const std::vector<const SidecarMember*> order = save_order(members);
        std::vector<SidecarValues> now;
        for (const SidecarMember* m : order) now.push_back(SidecarValues{m->meta, m->adjust, m->crop});
        bool has_base = false;
        const DueProperties due = due_properties(order, combine_sidecar_values(now), has_base);
        newer = without(newer, due.culling);
        if (any_news(newer)) out.emplace(std::string(path_file_name(sidecar)), newer);
    }
    return out;
}

SidecarSavePlan plan_sidecar_save(const std::string& sidecar, const std::vector<SidecarMember>& members,
                                  const std::optional<std::string>& description) {
    const std::vector<const SidecarMember*> order = save_order(members);
    std::vector<SidecarValues> now;
    for (const SidecarMember* m : order) now.push_back(SidecarValues{m->meta, m->adjust, m->crop});
    SidecarValues combined = combine_sidecar_values(now);
    // Named after the first member that has something to store, else the first one.
    const SidecarMember* source = nullptr;
    for (const SidecarMember* m : order)
        if (!sidecar_has_nothing_to_store(m->meta, m->adjust, m->crop)) {
            source = m;
            break;
        }
    const bool nothing = sidecar_has_nothing_to_store(combined.meta, combined.adjust, combined.crop);

    using Outcome = SidecarSaveOutcome;
    SidecarSavePlan plan;
    plan.sidecar = sidecar;
    plan.opening = members.empty() ? 0 : members.front().opening;
    for (const SidecarMember& m : members) plan.synced.emplace_back(m.photo, SidecarValues{m.meta, m.adjust, m.crop});
    auto final_outcome = [&](Outcome outcome, std::string why = {}) {
        plan.outcome = outcome;
        plan.error = std::move(why);
        if (outcome == Outcome::Kept || outcome == Outcome::Failed) plan.synced.clear();  // the file is not ours yet
        return std::move(plan);
    };
    struct stat st;
    bool exists = ::lstat(sidecar.c_str(), &st) == 0;
    const bool link = exists && S_ISLNK(st.st_mode);
    if (exists && !link && !S_ISREG(st.st_mode)) {
        // Never touched: a folder or a device is nobody's sidecar.
        if (nothing) return final_outcome(Outcome::Kept);
        return final_outcome(Outcome::Kept, os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    }
    std::optional<std::string> existing;
    if (link) {
        // Read through the link (its text is what the opening imported); a link that leads nowhere readable
        // holds nothing of ours, and is only replaced when there is something to write.
        existing = read_file(sidecar, SIDECAR_READ_LIMIT);
        if (!existing && nothing) return final_outcome(Outcome::Unchanged);
    } else if (exists) {
        existing = read_with_cache(sidecar, st);
        if (!existing) return final_outcome(Outcome::Failed, os_error_text(errno));
    }
    // A link has no permissions of its own: it is replaced whatever those of what it leads to.
    auto read_only = [&] { return exists && !link && is_read_only_file(sidecar); };
    bool ours = !existing || written_by_us(*existing);
    std::optional<XmpValues> existing_values;  // read once
    auto values_before = [&]() -> const XmpValues& {
        if (!existing_values) existing_values = existing ? read_xmp_values(*existing) : XmpValues{};
        return *existing_values;
    };
    DueProperties due;
    // Once the file is to change: the text it holds, when it would bring news back into the records once
    // replaced (the state file names it until the save has replaced it), and whether the change brings the
    // file to values the state file holds, which the state file names while the pass is under way.
    auto note_replaced = [&] {
        const NewsForMembers found = news_for_members(values_before(), members);
        if (existing && found.changes_records) plan.replaced_digest = sidecar_digest(*existing);
        if (ours) {
            plan.changes_recorded_values = any_news(found.news);
        } else if (plan.kept) {
            // Only what is due goes in: another program's values the records lack stay.
            const SidecarNews sets = both(due.culling, found.news);
            plan.changes_recorded_values = any_news(sets);
            if (plan.changes_recorded_values) plan.foreign_change = SidecarToChange{sidecar_digest(*existing), sets};
        }
    };

    std::string text;
    bool described_only = false;  // the description alone changes the file
    std::string unreadable;       // another program's file that only the description can go into
    if (!ours) {
        // Another program's sidecar: never removed; our properties updated in place, the rest kept.
        SidecarMember values{source ? source->photo : (members.empty() ? std::string() : members.front().photo),
                             combined.meta, combined.adjust, combined.crop, std::nullopt};
        bool has_base = false;
        due = due_properties(order, combined, has_base);
        add_properties(due.culling, claimed_properties(sidecar));
        KeptTexts kept = kept_texts(sidecar);
        if (update_foreign_sidecar(*existing, values, due, has_base, kept, text)) {
            plan.kept = std::move(kept);
        } else {
            // A file no reader makes sense of holds nothing of ours either: while its photos have nothing to
            // store it stays as it is, and only values that cannot reach it are a failed save. A description
            // still goes in by the text edit below.
            if (!nothing)
                unreadable = named_line(path_file_name(sidecar), both_languages("XMP illisible", "unreadable XMP"));
            if (!description || !utf8_is_valid(*existing))
                return final_outcome(unreadable.empty() ? Outcome::Unchanged : Outcome::Failed, unreadable);
            text = *existing;
        }
    } else if (nothing) {
        if (!exists) return final_outcome(Outcome::Unchanged);
        note_replaced();
        if (read_only()) return final_outcome(Outcome::Kept, os_error_text(errno));
        return final_outcome(Outcome::Removed);
    } else {
        SidecarMember values{source->photo, combined.meta, combined.adjust, combined.crop, std::nullopt};
        text = own_sidecar_text(values, existing, std::nullopt);
        if (description) {
            std::string described = own_sidecar_text(values, existing, description);
            std::swap(text, described);
            described_only = existing && *existing == described;
        }
    }
    if (!ours && description) {
        // The note as the French item of the updated text's dc:description, beside another program's caption
        // (exiv2, which puts it where dc is declared); the text edit for a file exiv2 cannot read. A note that
        // cannot go in, or would make the text ill-formed, stays in the record alone.
        std::optional<std::string> described;
        if (plan.kept) described = describe_foreign_sidecar(text, *description);
        if (!described) described = insert_xmp_description(text, *description);
        if (described && check_well_formed(*described).ok()) {
            described_only = existing && *existing == text;
            text = std::move(*described);
        }
    }
    if (!ours && plan.kept) note_newer_values(plan, values_before(), *existing, text, members, due);
    if (existing && *existing == text)
        return final_outcome(unreadable.empty() ? Outcome::Unchanged : Outcome::Failed, unreadable);
    note_replaced();
    // A sidecar that only the description would change is no failed save when it cannot take it: the record
    // keeps the description.
    if (read_only()) return final_outcome(Outcome::Kept, described_only ? unreadable : os_error_text(errno));
    // exiv2 writes a namespace URI holding "&amp;" back with a bare "&", which no XML reader accepts.
    if (Result<void> checked = check_well_formed(text); !checked.ok())
        return final_outcome(Outcome::Failed, named_line(path_file_name(sidecar), invalid_xml_text(checked.error())));
    plan.text = std::move(text);
    return final_outcome(Outcome::Written, unreadable);
}

SidecarSaveOutcome apply_sidecar_save(const SidecarSavePlan& plan, std::string* error) {
    using Outcome = SidecarSaveOutcome;
    auto fail = [&](Outcome outcome, std::string why) {
        if (error && !why.empty()) *error = std::move(why);
        return outcome;
    };
    switch (plan.outcome) {
        case Outcome::Unchanged:
            remember_exchange(plan, true);
            return Outcome::Unchanged;
        case Outcome::Kept:
        case Outcome::Failed: return fail(plan.outcome, plan.error);
        case Outcome::Removed:
            // A link is removed itself, never what it leads to.
            if (std::remove(plan.sidecar.c_str()) != 0) return fail(Outcome::Failed, os_error_text(errno));
            remember_exchange(plan, true);
            return Outcome::Removed;
        case Outcome::Written: break;
    }
    if (write_file_atomic(plan.sidecar, plan.text, false, AtLink::Replace) != WriteResult::Written)
        return fail(Outcome::Failed, os_error_text(errno));
    remember_written(plan.sidecar, plan.text);
    remember_exchange(plan, true);
    if (error && !plan.error.empty()) *error = plan.error;  // the members' values did not go in
    return Outcome::Written;
}

SidecarSaveOutcome save_sidecar(const std::string& sidecar, const std::vector<SidecarMember>& members,
                                std::string* error) {
    return apply_sidecar_save(plan_sidecar_save(sidecar, members), error);
}

}  // namespace vn
