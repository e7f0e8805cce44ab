// Updating a sidecar that another program wrote: through exiv2's XMP support, only the properties this program
// manages are changed, and only those whose meaning differs from what the file already says; every other
// property (and every unchanged one, byte for byte in meaning) is kept. The AI description goes in the same way.
#include <exiv2/exiv2.hpp>

#include <algorithm>

#include "info/exif.h"
#include "vars/vars.h"
#include "xmp/xmp.h"

namespace vn {

bool update_foreign_sidecar(const std::string& existing, const SidecarMember& m, const DueProperties& due,
                            bool has_base, KeptTexts& kept, std::string& out);
std::optional<std::string> describe_foreign_sidecar(const std::string& existing, std::string_view description);

namespace {

// [SECTION] exiv2 values

void restore_type_prefixes(std::string& text);

void erase_key(Exiv2::XmpData& xmp, const std::string& key) {
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it != xmp.end()) xmp.erase(it);
}

void set_text(Exiv2::XmpData& xmp, const std::string& key, const std::string& value) {
    erase_key(xmp, key);
    // The value as it is: read() would take a text beginning with "type=" for a type prefix.
    Exiv2::XmpTextValue v;
    v.value_ = value;
    xmp.add(Exiv2::XmpKey(key), &v);
}

void set_or_erase_text(Exiv2::XmpData& xmp, const std::string& key, const std::string& value) {
    if (value.empty())
        erase_key(xmp, key);
    else
        set_text(xmp, key, value);
}

void set_array(Exiv2::XmpData& xmp, const std::string& key, Exiv2::TypeId kind,
               const std::vector<std::string>& items) {
    erase_key(xmp, key);
    if (items.empty()) return;
    Exiv2::XmpArrayValue v(kind);
    for (const std::string& item : items) v.read(item);
    xmp.add(Exiv2::XmpKey(key), &v);
}

// The items of an array property; empty when absent or not an array.
std::vector<std::string> array_items(const Exiv2::XmpData& xmp, const std::string& key) {
    std::vector<std::string> items;
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it == xmp.end()) return items;
    if (auto* a = dynamic_cast<const Exiv2::XmpArrayValue*>(&it->value()))
        for (long i = 0; i < a->count(); ++i) {
            items.push_back(a->toString(i));
            restore_type_prefixes(items.back());
        }
    return items;
}

// Sets (or removes) one language's item of a language alternative, keeping the other languages. A plain text
// another program wrote in its place is kept as the default-language item.
void set_lang_item(Exiv2::XmpData& xmp, const std::string& key, const std::string& lang, const std::string& value) {
    Exiv2::LangAltValue v;
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it != xmp.end() && it->typeId() == Exiv2::langAlt) {
        if (auto* old = dynamic_cast<const Exiv2::LangAltValue*>(&it->value())) v.value_ = old->value_;
    } else if (it != xmp.end() && it->typeId() == Exiv2::xmpText && lang != "x-default") {
        if (std::string text = it->toString(); !text.empty()) v.value_["x-default"] = text;
    }
    if (value.empty())
        v.value_.erase(lang);
    else
        v.value_[lang] = value;
    erase_key(xmp, key);
    if (!v.value_.empty()) xmp.add(Exiv2::XmpKey(key), &v);
}

void set_lang_default(Exiv2::XmpData& xmp, const std::string& key, const std::string& value) {
    set_lang_item(xmp, key, "x-default", value);
}

// A simple property's text, none when the file has no such property.
std::optional<std::string> text_of(const Exiv2::XmpData& xmp, const std::string& key) {
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it == xmp.end()) return std::nullopt;
    std::string text = it->toString();
    restore_type_prefixes(text);
    return text;
}

// exiv2 takes a simple value beginning with "type=" for a type prefix ("type=Bag of tricks" becomes a bag
// that it then cannot write; "type=Other x" makes the file unreadable). Such a value starts, in the file, right
// after an attribute's quote or an element's ">": it is read with a mark of ours in front, which the written
// packet loses again. The mark begins with a character of the private use area, which no program writes there.
constexpr std::string_view TYPE_MARK = "\xEE\x80\x80vn-type=";

std::string hide_type_prefixes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find("type="); at != std::string_view::npos; at = text.find("type=", at + 5)) {
        if (at == 0 || (text[at - 1] != '"' && text[at - 1] != '\'' && text[at - 1] != '>')) continue;
        out.append(text.substr(from, at - from));
        out += TYPE_MARK;
        from = at + 5;
    }
    out.append(text.substr(from));
    return out;
}

void restore_type_prefixes(std::string& text) {
    for (std::size_t at = text.find(TYPE_MARK); at != std::string::npos; at = text.find(TYPE_MARK, at + 5))
        text.replace(at, TYPE_MARK.size(), "type=");
}

bool decode_sidecar(Exiv2::XmpData& xmp, const std::string& existing) {
    // A sequence that is not UTF-8 stands as U+FFFD in the value holding it; the file keeps it while nothing
    // changes there.
    return Exiv2::XmpParser::decode(xmp, hide_type_prefixes(utf8_repair(existing))) == 0;
}

// [SECTION] Comparisons in the terms of the import

// What the file says the photo's rating means.
bool same_rating(std::int8_t old_rating, const ImageMeta& meta) {
    int ours = meta.reject ? -1 : meta.stars;
    if (old_rating == ours) return true;
    if (ours == 0) return old_rating < -1 || old_rating == 0;
    if (ours == 5) return old_rating > 5;
    return false;
}

// A crop value's text as the template writes it (six decimals, limited to 0 to 1 as the reader does); none
// when absent or not a number the reader takes.
std::optional<std::string> crop_value_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::optional<float> v = parse_float(trim_unicode(*text));
    if (!v) return std::nullopt;
    return format_crop_value(std::clamp(*v, 0.0f, 1.0f));
}

// Two crops as the file writes them (six decimals each).
bool same_crop(const std::optional<CropRect>& a, const std::optional<CropRect>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    for (float CropRect::*side : {&CropRect::left, &CropRect::top, &CropRect::right, &CropRect::bottom})
        if (format_crop_value((*a).*side) != format_crop_value((*b).*side)) return false;
    return true;
}

// A kept text read as the file's reader reads the property.
XmpValues read_as(const char* property, const std::optional<std::string>& text) {
    if (!text) return XmpValues{};
    return read_xmp_values(std::string(property) + "=\"" + xml_escape(*text) + "\"");
}

// [SECTION] The update

// One update of another program's sidecar: its properties as exiv2 holds them, the values the file says, and
// the texts this process set there.
struct ForeignEdit {
    Exiv2::XmpData& xmp;
    const XmpValues& file;
    KeptTexts& kept;
    bool changed = false;

    // A simple property set to `value` (none: removed). Its first change here keeps what the file held; a
    // value meaning the same as that (`means_same`, given the text kept) puts it back as it was.
    template <typename MeansSame>
    void put(const std::string& key, const std::optional<std::string>& value, MeansSame&& means_same) {
        auto before = kept.find(key);
        if (before != kept.end() && means_same(before->second.earlier)) {
            set_or_erase_text(xmp, key, before->second.earlier.value_or(""));
            kept.erase(before);
        } else {
            const std::optional<std::string> set = value && !value->empty() ? value : std::nullopt;
            if (before == kept.end())
                kept.emplace(key, KeptText{text_of(xmp, key), set});
            else
                before->second.set = set;
            set_or_erase_text(xmp, key, value.value_or(""));
        }
        changed = true;
    }

    // A property that only goes with our crs values, set when one of ours needs it (or only where the file
    // has none, `keep_files`).
    void set_derived(const char* key, const char* value, bool keep_files = false) {
        const std::optional<std::string> now = text_of(xmp, key);
        if (now == value || (now && keep_files)) return;
        auto [it, inserted] = kept.try_emplace(key, KeptText{now, std::string(value)});
        if (!inserted) it->second.set = std::string(value);
        set_text(xmp, key, value);
        changed = true;
    }
};

// Forgets the texts this process set that the file no longer holds: another program changed them since.
void drop_texts_changed_elsewhere(ForeignEdit& e) {
    for (auto it = e.kept.begin(); it != e.kept.end();)
        it = text_of(e.xmp, it->first) == it->second.set ? std::next(it) : e.kept.erase(it);
}

void update_rating(ForeignEdit& e, const ImageMeta& meta, bool due) {
    if (!due || same_rating(e.file.rating, meta)) return;
    e.put("Xmp.xmp.Rating", std::to_string(meta.reject ? -1 : meta.stars),
          [&](const auto& t) { return same_rating(read_as("xmp:Rating", t).rating, meta); });
}

void update_label(ForeignEdit& e, const ImageMeta& meta, bool due) {
    std::optional<ColorLabel> ours;
    if (meta.color && color_label_name(*meta.color)) ours = meta.color;
    if (!due || ours == label_code(e.file.label)) return;
    e.put("Xmp.xmp.Label", ours ? std::optional<std::string>(color_label_name(*ours)) : std::nullopt,
          [&](const auto& t) { return label_code(read_as("xmp:Label", t).label) == ours; });
}

void update_tag(ForeignEdit& e, const ImageMeta& meta, bool due) {
    if (!due || meta.tagged == e.file.tagged) return;
    e.put("Xmp.photomechanic.Tagged", meta.tagged ? std::optional<std::string>("True") : std::nullopt,
          [&](const auto& t) { return read_as("photomechanic:Tagged", t).tagged == meta.tagged; });
}

// Without a base, an IPTC field this program has no value for is left as the file has it: the interface never
// empties a field, so an empty one there only means the record did not take the file's value (it already had
// an IPTC record), and erasing it would discard what the other program wrote. With one, a field emptied since
// (a value set here taken back) is emptied in the file too.
void update_iptc_texts(ForeignEdit& e, const IptcData& ours, const SidecarNews& due, bool has_base) {
    const IptcData file_iptc = e.file.iptc.value_or(IptcData{});
    struct Text {
        const char* key;
        const char* property;  // as the reader finds a simple one; none: a list
        std::string IptcData::*field;
        std::size_t news;  // index in SidecarNews::texts
    };
    static constexpr Text TEXTS[] = {
        {"Xmp.dc.creator", nullptr, &IptcData::creator, 0},
        {"Xmp.dc.rights", nullptr, &IptcData::copyright, 1},
        {"Xmp.photoshop.Headline", "photoshop:Headline", &IptcData::headline, 2},
        {"Xmp.dc.description", nullptr, &IptcData::caption, 3},
        {"Xmp.photoshop.City", "photoshop:City", &IptcData::city, 4},
        {"Xmp.photoshop.Country", "photoshop:Country", &IptcData::country, 5},
    };
    static_assert(std::size(TEXTS) == std::size(IPTC_TEXTS));
    for (const Text& t : TEXTS) {
        const std::string& value = ours.*t.field;
        if (!due.texts[t.news] || (value.empty() && !has_base) || reads_back_as(value, file_iptc.*t.field)) continue;
        const std::string text = xml_text(value);
        if (t.property) {
            e.put(t.key, text.empty() ? std::nullopt : std::optional<std::string>(text), [&](const auto& kept) {
                const XmpValues read = read_as(t.property, kept);
                return reads_back_as(value, read.iptc ? (*read.iptc).*t.field : std::string());
            });
        } else if (t.field == &IptcData::creator) {
            set_array(e.xmp, t.key, Exiv2::xmpSeq, text.empty() ? std::vector<std::string>{} : std::vector{text});
            e.changed = true;
        } else {
            set_lang_default(e.xmp, t.key, text);
            e.changed = true;
        }
    }
}

// The hierarchical keyword lists of other programs, with the separator of their levels: an entry whose last
// level is a keyword taken out of dc:subject goes too, or that program would give the keyword back.
void drop_hierarchical_keywords(ForeignEdit& e, const std::vector<std::string>& removed) {
    if (removed.empty()) return;
    struct List {
        const char* key;
        char separator;
    };
    static constexpr List LISTS[] = {{"Xmp.lr.hierarchicalSubject", '|'},
                                     {"Xmp.digiKam.TagsList", '/'},
                                     {"Xmp.mediapro.CatalogSets", '|'}};
    for (const List& list : LISTS) {
        auto it = e.xmp.findKey(Exiv2::XmpKey(list.key));
        if (it == e.xmp.end()) continue;
        const Exiv2::TypeId kind = it->typeId();
        if (kind != Exiv2::xmpBag && kind != Exiv2::xmpSeq && kind != Exiv2::xmpAlt) continue;
        const std::vector<std::string> items = array_items(e.xmp, list.key);
        std::vector<std::string> kept;
        for (const std::string& item : items) {
            const std::size_t cut = item.rfind(list.separator);
            const std::string_view last = trim_unicode(cut == std::string::npos ? std::string_view(item)
                                                                                 : std::string_view(item).substr(cut + 1));
            if (std::find(removed.begin(), removed.end(), last) == removed.end()) kept.push_back(item);
        }
        if (kept.size() == items.size()) continue;
        set_array(e.xmp, list.key, kind, kept);
        e.changed = true;
    }
}

void update_keywords(ForeignEdit& e, const std::vector<std::string>& ours, bool due, bool has_base) {
    static const std::vector<std::string> none;
    const std::vector<std::string>& in_file = e.file.iptc ? e.file.iptc->keywords : none;
    if (!due || (ours.empty() && !has_base) || reads_back_as(ours, in_file)) return;
    std::vector<std::string> items;
    for (const std::string& k : ours) items.push_back(xml_text(k));
    std::vector<std::string> removed;
    for (const std::string& k : in_file)
        if (std::none_of(ours.begin(), ours.end(), [&](const std::string& o) { return reads_back_as(o, k); }))
            removed.push_back(k);
    set_array(e.xmp, "Xmp.dc.subject", Exiv2::xmpBag, items);
    e.changed = true;
    drop_hierarchical_keywords(e, removed);
}

// Returns whether a crop of ours is in the file.
bool update_crop(ForeignEdit& e, const std::optional<CropRect>& crop, bool due) {
    const std::optional<CropRect> ours = crop && !is_full_frame(*crop) ? crop : std::nullopt;
    if (!due || same_crop(ours, e.file.crop)) return false;
    e.put("Xmp.crs.HasCrop", ours ? std::optional<std::string>("True") : std::nullopt,
          [&](const auto& t) { return (t && (*t == "True" || *t == "true")) == ours.has_value(); });
    struct Side {
        const char* key;
        float CropRect::*side;
    };
    static constexpr Side SIDES[] = {{"Xmp.crs.CropLeft", &CropRect::left},
                                     {"Xmp.crs.CropTop", &CropRect::top},
                                     {"Xmp.crs.CropRight", &CropRect::right},
                                     {"Xmp.crs.CropBottom", &CropRect::bottom}};
    for (const Side& side : SIDES) {
        std::optional<std::string> value;
        if (ours) value = format_crop_value((*ours).*side.side);
        e.put(side.key, value, [&](const auto& t) { return crop_value_text(t) == value; });
    }
    // Our crop has no angle: one the file gives would turn it.
    if (ours) e.set_derived("Xmp.crs.CropAngle", "0");
    return ours.has_value();
}

// Returns whether a development value of ours went into the file.
bool update_development(ForeignEdit& e, const AdjustParams& adjust, std::uint32_t due) {
    struct Dev {
        const char* property;  // crs:<name>, exiv2's Xmp.crs.<name>
        float AdjustParams::*field;
        std::string (*format)(float);
    };
    static constexpr Dev DEV[] = {
        {"crs:Exposure2012", &AdjustParams::brightness, format_exposure},
        {"crs:Highlights2012", &AdjustParams::highlights, format_signed_short},
        {"crs:Shadows2012", &AdjustParams::shadows, format_signed_short},
        {"crs:Whites2012", &AdjustParams::whites, format_signed_short},
        {"crs:Blacks2012", &AdjustParams::blacks, format_signed_short},
        {"crs:Contrast2012", &AdjustParams::contrast, format_signed_short},
        {"crs:Temperature", &AdjustParams::temperature, format_kelvin},
        {"crs:Tint", &AdjustParams::tint, format_signed_short},
        {"crs:Vibrance", &AdjustParams::vibrance, format_signed_short},
        {"crs:Saturation", &AdjustParams::saturation, format_signed_short},
        {"crs:Texture2012", &AdjustParams::texture, format_signed_short},
        {"crs:Clarity2012", &AdjustParams::clarity, format_signed_short},
        {"crs:Dehaze", &AdjustParams::dehaze, format_signed_short},
    };
    bool set = false, changed = false;
    for (std::size_t k = 0; k < std::size(DEV); ++k) {
        const Dev& d = DEV[k];
        const float v = adjust.*d.field;
        if (!(due & (1u << k))) continue;
        // The same in the file as in the form it is written in: two decimals of an exposure, whole Kelvin.
        auto same = [&](float in_file) {
            return v == in_file || (v != 0 && in_file != 0 && d.format(v) == d.format(in_file));
        };
        if (same(e.file.adjust.*d.field)) continue;
        if (d.field == &AdjustParams::temperature && v != 0) e.set_derived("Xmp.crs.WhiteBalance", "Custom");
        const std::string key = "Xmp.crs." + std::string(d.property + 4);
        e.put(key, v != 0 ? std::optional<std::string>(d.format(v)) : std::nullopt,
              [&](const auto& t) { return same(read_as(d.property, t).adjust.*d.field); });
        set = set || v != 0;
        changed = true;
    }
    if (changed && any_adjustment(adjust)) e.set_derived("Xmp.crs.HasSettings", "True");
    return set;
}

// The properties that only go with our crs values: the process version says how they are to be read, so it
// comes with one of them; once the file holds no crs value of ours any more (every one taken back, or never
// set), they are given back what they held before.
void settle_derived_properties(ForeignEdit& e, bool crs_set) {
    if (crs_set) e.set_derived("Xmp.crs.ProcessVersion", "11.0", true);
    static constexpr const char* DERIVED[] = {"Xmp.crs.ProcessVersion", "Xmp.crs.HasSettings",
                                              "Xmp.crs.WhiteBalance", "Xmp.crs.CropAngle"};
    auto derived = [](const std::string& key) {
        return std::find(std::begin(DERIVED), std::end(DERIVED), key) != std::end(DERIVED);
    };
    const bool crs_of_ours = std::any_of(e.kept.begin(), e.kept.end(), [&](const auto& kept) {
        return kept.first.starts_with("Xmp.crs.") && !derived(kept.first);
    });
    if (crs_of_ours) return;
    for (const char* key : DERIVED)
        if (auto it = e.kept.find(key); it != e.kept.end()) {
            set_or_erase_text(e.xmp, key, it->second.earlier.value_or(""));
            e.kept.erase(it);
            e.changed = true;
        }
}

// [SECTION] Writing the packet

// The namespace declarations of a text: where each URI's text stands (between its quotes), and the URI.
struct NamespaceDeclaration {
    std::size_t value_at, value_size;
    std::string uri;  // unescaped
};
std::vector<NamespaceDeclaration> namespace_declarations(std::string_view text) {
    std::vector<NamespaceDeclaration> out;
    constexpr std::string_view SPACE = " \t\r\n";
    for (std::size_t at = text.find("xmlns:"); at != std::string_view::npos; at = text.find("xmlns:", at + 6)) {
        std::size_t eq = text.find_first_of("=<>\"'", at + 6);
        if (eq == std::string_view::npos || text[eq] != '=') continue;
        const std::size_t q = text.find_first_not_of(SPACE, eq + 1);
        if (q == std::string_view::npos || (text[q] != '"' && text[q] != '\'')) continue;
        const std::size_t end = text.find(text[q], q + 1);
        if (end == std::string_view::npos) break;
        out.push_back({q + 1, end - q - 1, xml_unescape(text.substr(q + 1, end - q - 1))});
    }
    return out;
}

// exiv2 makes every namespace URI of the file end in "/" or "#", so that the other program would no longer
// find its properties under "urn:example:my/": each such URI is given back as the file wrote it.
void keep_namespace_uris(const std::string& existing, std::string& out) {
    std::map<std::string, std::string> written;  // that URI as exiv2 writes it -> the file's text of it
    for (const NamespaceDeclaration& d : namespace_declarations(existing))
        if (!d.uri.empty() && !d.uri.ends_with('/') && !d.uri.ends_with('#'))
            written.try_emplace(d.uri + "/", existing.substr(d.value_at, d.value_size));
    if (written.empty()) return;
    const std::vector<NamespaceDeclaration> ours = namespace_declarations(out);
    for (auto d = ours.rbegin(); d != ours.rend(); ++d)  // from the end: earlier positions stay valid
        if (auto it = written.find(d->uri); it != written.end()) out.replace(d->value_at, d->value_size, it->second);
}

// exiv2's packet, with the description's rdf:about that the file had (exiv2 writes it empty, while another
// program may name the photo there) and the file's namespace URIs.
bool encode_keeping_about(const Exiv2::XmpData& xmp, const std::string& existing, std::string& out) {
    if (Exiv2::XmpParser::encode(out, xmp, Exiv2::XmpParser::useCompactFormat) != 0) return false;
    restore_type_prefixes(out);
    keep_namespace_uris(existing, out);
    const std::optional<std::string> about = read_xmp_attr(existing, "rdf:about");
    if (!about) return true;
    static constexpr std::string_view EMPTY = "<rdf:Description rdf:about=\"\"";
    const std::string named = "<rdf:Description rdf:about=\"" + xml_escape(*about) + "\"";
    for (std::size_t at = out.find(EMPTY); at != std::string::npos; at = out.find(EMPTY, at + named.size()))
        out.replace(at, EMPTY.size(), named);
    return true;
}

}  // namespace

bool update_foreign_sidecar(const std::string& existing, const SidecarMember& m, const DueProperties& due,
                            bool has_base, KeptTexts& kept, std::string& out) {
    try {
        const auto lock = lock_exif_reader(ExifUse::Sidecar);  // exiv2 is used by one thread at a time
        if (!reads_as_utf8(existing)) return false;
        Exiv2::XmpData xmp;
        if (!decode_sidecar(xmp, existing)) return false;
        const XmpValues file = read_xmp_values(existing);
        ForeignEdit e{xmp, file, kept};
        drop_texts_changed_elsewhere(e);
        update_rating(e, m.meta, due.culling.rating);
        update_label(e, m.meta, due.culling.label);
        update_tag(e, m.meta, due.culling.tagged);
        const IptcData iptc = m.meta.iptc.value_or(IptcData{});
        update_iptc_texts(e, iptc, due.culling, has_base);
        update_keywords(e, iptc.keywords, due.culling.keywords, has_base);
        const bool crop_set = update_crop(e, m.crop, due.crop);
        const bool development_set = update_development(e, m.adjust, due.adjust);
        settle_derived_properties(e, crop_set || development_set);
        if (!e.changed) {
            out = existing;
            return true;
        }
        std::string packet;
        if (!encode_keeping_about(xmp, existing, packet)) return false;
        out = std::move(packet);
        return true;
    } catch (...) {
        return false;
    }
}

// The description as the French item of dc:description, the other languages' items (another program's
// caption) and every other property kept. None when exiv2 cannot read or write the text.
std::optional<std::string> describe_foreign_sidecar(const std::string& existing, std::string_view description) {
    try {
        const auto lock = lock_exif_reader(ExifUse::Sidecar);  // exiv2 is used by one thread at a time
        if (!reads_as_utf8(existing)) return std::nullopt;
        Exiv2::XmpData xmp;
        if (!decode_sidecar(xmp, existing)) return std::nullopt;
        set_lang_item(xmp, "Xmp.dc.description", "fr", xml_text(description));
        std::string packet;
        if (!encode_keeping_about(xmp, existing, packet)) return std::nullopt;
        return packet;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vn
