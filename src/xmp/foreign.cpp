// Updating a sidecar that another program wrote: through exiv2's XMP support, only the properties this program
// manages are changed, and only those whose meaning differs from what the file already says; every other
// property (and every unchanged one, byte for byte in meaning) is kept. The AI description goes in the same way.
#include <exiv2/exiv2.hpp>

#include "info/exif.h"
#include "vars/vars.h"
#include "xmp/xmp.h"

namespace vn {

bool update_foreign_sidecar(const std::string& existing, const SidecarMember& m, const MemberChanges& member_changes,
                            std::string& out);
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

std::optional<ColorLabel> label_code(const std::optional<std::string>& label) {
    if (!label) return std::nullopt;
    for (ColorLabel c = 1; c <= 5; ++c)
        if (*label == color_label_name(c)) return c;
    return std::nullopt;
}

}  // namespace

bool update_foreign_sidecar(const std::string& existing, const SidecarMember& m, const MemberChanges& member_changes,
                            std::string& out) {
    try {
        const auto lock = lock_exif_reader();  // exiv2 is used by one thread at a time
        if (!utf8_is_valid(existing)) return false;
        Exiv2::XmpData xmp;
        if (Exiv2::XmpParser::decode(xmp, existing) != 0) return false;
        XmpValues old = read_xmp_values(existing);
        bool changed = false;
        // With the values of the folder's opening, a property is written only when the photo's value changed
        // since: the import may have skipped the file's value (the photo already had one), and writing the
        // record's would replace what the other program holds. Without them, when it differs from the file.
        const SidecarValues* base = m.opened ? &*m.opened : nullptr;

        // A member's own change is written even where the combined value stayed: the file's other value
        // would otherwise come back to that member at the next opening, as news from another program.
        if (base ? (m.meta.stars != base->meta.stars || m.meta.reject != base->meta.reject ||
                    (member_changes.rating && !same_rating(old.rating, m.meta)))
                 : !same_rating(old.rating, m.meta)) {
            set_text(xmp, "Xmp.xmp.Rating", std::to_string(m.meta.reject ? -1 : m.meta.stars));
            changed = true;
        }
        std::optional<ColorLabel> ours_label;
        if (m.meta.color && color_label_name(*m.meta.color)) ours_label = m.meta.color;
        if (base ? m.meta.color != base->meta.color || (member_changes.label && ours_label != label_code(old.label))
                 : ours_label != label_code(old.label)) {
            if (ours_label)
                set_text(xmp, "Xmp.xmp.Label", color_label_name(*ours_label));
            else
                erase_key(xmp, "Xmp.xmp.Label");
            changed = true;
        }
        if (m.meta.tagged != (base ? base->meta.tagged : old.tagged)) {
            if (m.meta.tagged)
                set_text(xmp, "Xmp.photomechanic.Tagged", "True");
            else
                erase_key(xmp, "Xmp.photomechanic.Tagged");
            changed = true;
        }
        // An IPTC field this program has no value for is left as the file has it: the interface never
        // empties a field, so an empty one here only means the record did not take the file's value (it
        // already had an IPTC record), and erasing it would discard what the other program wrote.
        IptcData ours_iptc = m.meta.iptc.value_or(IptcData{});
        IptcData old_iptc = base ? base->meta.iptc.value_or(IptcData{}) : old.iptc.value_or(IptcData{});
        if (!ours_iptc.headline.empty() && ours_iptc.headline != old_iptc.headline) {
            set_or_erase_text(xmp, "Xmp.photoshop.Headline", xml_text(ours_iptc.headline));
            changed = true;
        }
        if (!ours_iptc.city.empty() && ours_iptc.city != old_iptc.city) {
            set_or_erase_text(xmp, "Xmp.photoshop.City", xml_text(ours_iptc.city));
            changed = true;
        }
        if (!ours_iptc.country.empty() && ours_iptc.country != old_iptc.country) {
            set_or_erase_text(xmp, "Xmp.photoshop.Country", xml_text(ours_iptc.country));
            changed = true;
        }
        if (!ours_iptc.creator.empty() && ours_iptc.creator != old_iptc.creator) {
            std::vector<std::string> items;
            if (!ours_iptc.creator.empty()) items.push_back(xml_text(ours_iptc.creator));
            set_array(xmp, "Xmp.dc.creator", Exiv2::xmpSeq, items);
            changed = true;
        }
        if (!ours_iptc.copyright.empty() && ours_iptc.copyright != old_iptc.copyright) {
            set_lang_default(xmp, "Xmp.dc.rights", xml_text(ours_iptc.copyright));
            changed = true;
        }
        if (!ours_iptc.caption.empty() && ours_iptc.caption != old_iptc.caption) {
            set_lang_default(xmp, "Xmp.dc.description", xml_text(ours_iptc.caption));
            changed = true;
        }
        if (!ours_iptc.keywords.empty() && ours_iptc.keywords != old_iptc.keywords) {
            std::vector<std::string> items;
            for (const std::string& k : ours_iptc.keywords) items.push_back(xml_text(k));
            set_array(xmp, "Xmp.dc.subject", Exiv2::xmpBag, items);
            changed = true;
        }

        std::optional<CropRect> ours_crop = m.crop && !is_full_frame(*m.crop) ? m.crop : std::nullopt;
        std::optional<CropRect> old_crop = old.crop;
        if (base) old_crop = base->crop && !is_full_frame(*base->crop) ? base->crop : std::nullopt;
        if (ours_crop != old_crop) {
            if (ours_crop) {
                set_text(xmp, "Xmp.crs.HasCrop", "True");
                set_text(xmp, "Xmp.crs.CropLeft", format_crop_value(ours_crop->left));
                set_text(xmp, "Xmp.crs.CropTop", format_crop_value(ours_crop->top));
                set_text(xmp, "Xmp.crs.CropRight", format_crop_value(ours_crop->right));
                set_text(xmp, "Xmp.crs.CropBottom", format_crop_value(ours_crop->bottom));
                if (xmp.findKey(Exiv2::XmpKey("Xmp.crs.CropAngle")) == xmp.end())
                    set_text(xmp, "Xmp.crs.CropAngle", "0");
            } else {
                for (const char* k : {"Xmp.crs.HasCrop", "Xmp.crs.CropLeft", "Xmp.crs.CropTop", "Xmp.crs.CropRight",
                                      "Xmp.crs.CropBottom", "Xmp.crs.CropAngle"})
                    erase_key(xmp, k);
            }
            changed = true;
        }

        struct Dev {
            const char* key;
            float AdjustParams::*field;
            bool exposure;
        };
        static constexpr Dev DEV[] = {
            {"Xmp.crs.Exposure2012", &AdjustParams::brightness, true},
            {"Xmp.crs.Highlights2012", &AdjustParams::highlights, false},
            {"Xmp.crs.Shadows2012", &AdjustParams::shadows, false},
            {"Xmp.crs.Whites2012", &AdjustParams::whites, false},
            {"Xmp.crs.Blacks2012", &AdjustParams::blacks, false},
            {"Xmp.crs.Contrast2012", &AdjustParams::contrast, false},
            {"Xmp.crs.Tint", &AdjustParams::tint, false},
            {"Xmp.crs.Vibrance", &AdjustParams::vibrance, false},
            {"Xmp.crs.Saturation", &AdjustParams::saturation, false},
            {"Xmp.crs.Texture2012", &AdjustParams::texture, false},
            {"Xmp.crs.Clarity2012", &AdjustParams::clarity, false},
            {"Xmp.crs.Dehaze", &AdjustParams::dehaze, false},
        };
        bool dev_changed = false;
        for (const Dev& d : DEV) {
            float v = m.adjust.*d.field;
            if (v == (base ? base->adjust : old.adjust).*d.field) continue;
            if (v == 0)
                erase_key(xmp, d.key);
            else
                set_text(xmp, d.key, d.exposure ? format_exposure(v) : format_signed_short(v));
            dev_changed = true;
        }
        if (m.adjust.temperature != (base ? base->adjust : old.adjust).temperature) {
            if (m.adjust.temperature == 0) {
                erase_key(xmp, "Xmp.crs.Temperature");
            } else {
                set_text(xmp, "Xmp.crs.WhiteBalance", "Custom");
                set_text(xmp, "Xmp.crs.Temperature", format_kelvin(m.adjust.temperature));
            }
            dev_changed = true;
        }
        if (dev_changed) {
            if (any_adjustment(m.adjust)) set_text(xmp, "Xmp.crs.HasSettings", "True");
            changed = true;
        }
        if (changed && xmp.findKey(Exiv2::XmpKey("Xmp.crs.ProcessVersion")) == xmp.end())
            set_text(xmp, "Xmp.crs.ProcessVersion", "11.0");

        if (!changed) {
            out = existing;
            return true;
        }
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat) != 0) return false;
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
        const auto lock = lock_exif_reader();  // exiv2 is used by one thread at a time
        if (!utf8_is_valid(existing)) return std::nullopt;
        Exiv2::XmpData xmp;
        if (Exiv2::XmpParser::decode(xmp, existing) != 0) return std::nullopt;
        set_lang_item(xmp, "Xmp.dc.description", "fr", xml_text(description));
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat) != 0) return std::nullopt;
        return packet;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vn
