// Updating a sidecar that another program wrote: through exiv2's XMP support, only the properties this program
// manages are changed, and only those whose meaning differs from what the file already says; every other
// property (and every unchanged one, byte for byte in meaning) is kept. The AI description goes in the same way.
#include <exiv2/exiv2.hpp>

#include <algorithm>

#include "info/exif.h"
#include "vars/vars.h"
#include "xmp/xmp.h"

namespace vn {

bool update_foreign_sidecar(const std::string& existing, const SidecarMember& m, const MemberChanges& member_changes,
                            WrittenHere& written, std::string& out);
std::optional<std::string> describe_foreign_sidecar(const std::string& existing, std::string_view description);

namespace {

void erase_key(Exiv2::XmpData& xmp, const std::string& key) {
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it != xmp.end()) xmp.erase(it);
}

void set_text(Exiv2::XmpData& xmp, const std::string& key, const std::string& value) {
    erase_key(xmp, key);
    Exiv2::XmpTextValue v(value);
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

// What the file says the photo's rating means, in the terms of the import.
bool same_rating(std::int8_t old_rating, const ImageMeta& meta) {
    int ours = meta.reject ? -1 : meta.stars;
    if (old_rating == ours) return true;
    if (ours == 0) return old_rating < -1 || old_rating == 0;
    if (ours == 5) return old_rating > 5;
    return false;
}

// A simple property's text, none when the file has no such property.
std::optional<std::string> text_of(const Exiv2::XmpData& xmp, const std::string& key) {
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it == xmp.end()) return std::nullopt;
    return it->toString();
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

// exiv2's packet, with the description's rdf:about that the file had: exiv2 writes it empty, while another
// program may name the photo there.
bool encode_keeping_about(const Exiv2::XmpData& xmp, const std::string& existing, std::string& out) {
    if (Exiv2::XmpParser::encode(out, xmp, Exiv2::XmpParser::useCompactFormat) != 0) return false;
    const std::optional<std::string> about = read_xmp_attr(existing, "rdf:about");
    if (!about) return true;
    static constexpr std::string_view EMPTY = "<rdf:Description rdf:about=\"\"";
    const std::string named = "<rdf:Description rdf:about=\"" + xml_escape(*about) + "\"";
    for (std::size_t at = out.find(EMPTY); at != std::string::npos; at = out.find(EMPTY, at + named.size()))
        out.replace(at, EMPTY.size(), named);
    return true;
}

}  // namespace

bool update_foreign_sidecar(const std::string& existing, const SidecarMember& m, const MemberChanges& member_changes,
                            WrittenHere& written, std::string& out) {
    try {
        const auto lock = lock_exif_reader(ExifUse::Sidecar);  // exiv2 is used by one thread at a time
        if (!reads_as_utf8(existing)) return false;
        Exiv2::XmpData xmp;
        // A sequence that is not UTF-8 stands as U+FFFD in the value holding it; the file keeps it while
        // nothing changes there.
        if (Exiv2::XmpParser::decode(xmp, utf8_repair(existing)) != 0) return false;
        const XmpValues file = read_xmp_values(existing);
        bool changed = false;
        // With the values of the folder's opening, a property is brought to the photo's value only when that
        // changed since, or when this process set the property in the file before (so that a value taken back
        // is taken back in the file): the import may have skipped the file's value (the photo already had
        // one), and writing the record's would replace what the other program holds. Without them, wherever
        // the file says otherwise.
        const SidecarValues* base = m.opened ? &*m.opened : nullptr;
        auto due = [&](bool changed_since_opening, bool set_here) {
            return !base || changed_since_opening || set_here;
        };
        // A simple property set to `value` (none: removed). Its first change here keeps what the file held;
        // a value meaning the same as that (`means_same`, given the text kept) puts it back as it was.
        auto put = [&](const std::string& key, const std::optional<std::string>& value, auto&& means_same) {
            auto before = written.before.find(key);
            if (before != written.before.end() && means_same(before->second)) {
                set_or_erase_text(xmp, key, before->second.value_or(""));
                written.before.erase(before);
            } else {
                if (before == written.before.end()) written.before.emplace(key, text_of(xmp, key));
                set_or_erase_text(xmp, key, value.value_or(""));
            }
            changed = true;
        };
        // A kept text read as the file's reader reads the property.
        auto read_as = [](const char* property, const std::optional<std::string>& text) {
            if (!text) return XmpValues{};
            return read_xmp_values(std::string(property) + "=\"" + xml_escape(*text) + "\"");
        };

        // A member's own change is written even where the combined value stayed: the file's other value
        // would otherwise come back to that member at the next opening, as news from another program.
        const bool rating_changed = base && (m.meta.stars != base->meta.stars || m.meta.reject != base->meta.reject);
        if (due(rating_changed || member_changes.rating, written.culling.rating) && !same_rating(file.rating, m.meta)) {
            put("Xmp.xmp.Rating", std::to_string(m.meta.reject ? -1 : m.meta.stars),
                [&](const auto& t) { return same_rating(read_as("xmp:Rating", t).rating, m.meta); });
            written.culling.rating = true;
        }
        std::optional<ColorLabel> ours_label;
        if (m.meta.color && color_label_name(*m.meta.color)) ours_label = m.meta.color;
        const bool label_changed = base && m.meta.color != base->meta.color;
        if (due(label_changed || member_changes.label, written.culling.label) && ours_label != label_code(file.label)) {
            put("Xmp.xmp.Label", ours_label ? std::optional<std::string>(color_label_name(*ours_label)) : std::nullopt,
                [&](const auto& t) { return label_code(read_as("xmp:Label", t).label) == ours_label; });
            written.culling.label = true;
        }
        if (due(base && m.meta.tagged != base->meta.tagged, written.culling.tagged) && m.meta.tagged != file.tagged) {
            put("Xmp.photomechanic.Tagged", m.meta.tagged ? std::optional<std::string>("True") : std::nullopt,
                [&](const auto& t) { return read_as("photomechanic:Tagged", t).tagged == m.meta.tagged; });
            written.culling.tagged = true;
        }
        // An IPTC field this program has no value for is left as the file has it, unless this process wrote
        // it: the interface never empties a field, so an empty one here only means the record did not take
        // the file's value (it already had an IPTC record), and erasing it would discard what the other
        // program wrote.
        const IptcData ours_iptc = m.meta.iptc.value_or(IptcData{});
        const IptcData base_iptc = base ? base->meta.iptc.value_or(IptcData{}) : IptcData{};
        const IptcData file_iptc = file.iptc.value_or(IptcData{});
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
            const std::string& ours = ours_iptc.*t.field;
            bool& set_here = written.culling.texts[t.news];
            if (ours.empty() && !set_here) continue;
            if (!due(base && ours != base_iptc.*t.field, set_here) || reads_back_as(ours, file_iptc.*t.field)) continue;
            const std::string value = xml_text(ours);
            if (t.property) {
                put(t.key, value.empty() ? std::nullopt : std::optional<std::string>(value), [&](const auto& kept) {
                    const XmpValues read = read_as(t.property, kept);
                    return reads_back_as(ours, read.iptc ? (*read.iptc).*t.field : std::string());
                });
            } else if (t.field == &IptcData::creator) {
                set_array(xmp, t.key, Exiv2::xmpSeq, value.empty() ? std::vector<std::string>{} : std::vector{value});
            } else {
                set_lang_default(xmp, t.key, value);
            }
            set_here = changed = true;
        }
        if ((!ours_iptc.keywords.empty() || written.culling.keywords) &&
            due(base && ours_iptc.keywords != base_iptc.keywords, written.culling.keywords) &&
            !reads_back_as(ours_iptc.keywords, file_iptc.keywords)) {
            std::vector<std::string> items;
            for (const std::string& k : ours_iptc.keywords) items.push_back(xml_text(k));
            set_array(xmp, "Xmp.dc.subject", Exiv2::xmpBag, items);
            written.culling.keywords = changed = true;
        }

        // The properties that only go with our crs values: set when one of ours needs them (or only where the
        // file has none, `keep_files`), and given back what they held before once the file holds no crs value
        // of ours any more (every one taken back, or never set).
        auto set_derived = [&](const char* key, const char* value, bool keep_files = false) {
            const std::optional<std::string> now = text_of(xmp, key);
            if (now == value || (now && keep_files)) return;
            written.before.try_emplace(key, now);
            set_text(xmp, key, value);
        };

        bool crs_set = false;  // a crop or a development value of ours written
        std::optional<CropRect> ours_crop = m.crop && !is_full_frame(*m.crop) ? m.crop : std::nullopt;
        std::optional<CropRect> base_crop;
        if (base) base_crop = base->crop && !is_full_frame(*base->crop) ? base->crop : std::nullopt;
        if (due(base && ours_crop != base_crop, written.crop) && !same_crop(ours_crop, file.crop)) {
            put("Xmp.crs.HasCrop", ours_crop ? std::optional<std::string>("True") : std::nullopt,
                [&](const auto& t) { return (t && (*t == "True" || *t == "true")) == ours_crop.has_value(); });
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
                if (ours_crop) value = format_crop_value((*ours_crop).*side.side);
                put(side.key, value, [&](const auto& t) { return crop_value_text(t) == value; });
            }
            if (ours_crop) {
                // Our crop has no angle: one the file gives would turn it.
                set_derived("Xmp.crs.CropAngle", "0");
                crs_set = true;
            }
            written.crop = true;
        }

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
        bool dev_changed = false;
        for (std::size_t k = 0; k < std::size(DEV); ++k) {
            const Dev& d = DEV[k];
            const float v = m.adjust.*d.field;
            const std::uint32_t bit = 1u << k;
            if (!due(base && v != base->adjust.*d.field, written.adjust & bit)) continue;
            // The same in the file as in the form it is written in: two decimals of an exposure, whole Kelvin.
            auto same = [&](float in_file) {
                return v == in_file || (v != 0 && in_file != 0 && d.format(v) == d.format(in_file));
            };
            if (same(file.adjust.*d.field)) continue;
            const bool temperature = d.field == &AdjustParams::temperature;
            if (temperature && v != 0) set_derived("Xmp.crs.WhiteBalance", "Custom");
            const std::string key = "Xmp.crs." + std::string(d.property + 4);
            put(key, v != 0 ? std::optional<std::string>(d.format(v)) : std::nullopt,
                [&](const auto& t) { return same(read_as(d.property, t).adjust.*d.field); });
            crs_set = crs_set || v != 0;
            written.adjust |= bit;
            dev_changed = true;
        }
        if (dev_changed && any_adjustment(m.adjust)) set_derived("Xmp.crs.HasSettings", "True");
        // The process version says how our crs values are to be read: only with one of them.
        if (crs_set) set_derived("Xmp.crs.ProcessVersion", "11.0", true);
        static constexpr const char* DERIVED[] = {"Xmp.crs.ProcessVersion", "Xmp.crs.HasSettings",
                                                  "Xmp.crs.WhiteBalance", "Xmp.crs.CropAngle"};
        auto derived = [](const std::string& key) {
            return std::find(std::begin(DERIVED), std::end(DERIVED), key) != std::end(DERIVED);
        };
        const bool crs_of_ours = std::any_of(written.before.begin(), written.before.end(), [&](const auto& kept) {
            return kept.first.starts_with("Xmp.crs.") && !derived(kept.first);
        });
        if (!crs_of_ours)
            for (const char* key : DERIVED)
                if (auto it = written.before.find(key); it != written.before.end()) {
                    set_or_erase_text(xmp, key, it->second.value_or(""));
                    written.before.erase(it);
                    changed = true;
                }

        if (!changed) {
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
        if (Exiv2::XmpParser::decode(xmp, utf8_repair(existing)) != 0) return std::nullopt;
        set_lang_item(xmp, "Xmp.dc.description", "fr", xml_text(description));
        std::string packet;
        if (!encode_keeping_about(xmp, existing, packet)) return std::nullopt;
        return packet;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vn
