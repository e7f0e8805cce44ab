// Texts the browsing views show (see view_texts.h).
#include "app/views/view_texts.h"

#include <cmath>

#include "app/views/view_geometry.h"
#include "i18n/i18n.h"

namespace vn {

namespace {

const std::string DASH = "\u2014";

std::string or_dash(const std::optional<std::string>& s) { return s && !s->empty() ? *s : DASH; }

std::string f_number_text(double f) { return "f/" + quor::format_number(1, f); }
std::string focal_text(double mm) { return std::to_string(std::llround(mm)) + " mm"; }

}  // namespace

std::array<MetadataRow, 10> metadata_rows(const std::optional<std::string>& photo, const ExifInfo* exif,
                                          std::optional<std::uint64_t> file_size) {
    using quor::tr;
    const ExifInfo none;
    const ExifInfo& e = exif ? *exif : none;
    std::array<MetadataRow, 10> rows;
    rows[0] = {tr("Appareil", "Camera"), or_dash(e.camera)};
    rows[1] = {tr("Objectif", "Lens"), or_dash(e.lens)};
    rows[2] = {tr("Ouverture", "Aperture"), e.f_number ? f_number_text(*e.f_number) : DASH};
    rows[3] = {tr("Vitesse", "Shutter"), or_dash(e.exposure)};
    rows[4] = {"ISO", e.iso ? std::to_string(*e.iso) : DASH};
    rows[5] = {tr("Focale", "Focal length"), e.focal_length ? focal_text(*e.focal_length) : DASH};
    rows[6] = {"Date", or_dash(e.date_time)};
    rows[7] = {"Dimensions",
               e.width && e.height ? std::to_string(*e.width) + " \u00D7 " + std::to_string(*e.height) : DASH};
    rows[8] = {tr("Taille", "Size"), photo && file_size ? format_file_size(*file_size) : DASH};
    std::optional<std::string> format;
    if (photo) format = format_of(*photo);
    rows[9] = {"Format", format.value_or(DASH)};
    return rows;
}

std::string camera_line(const ExifInfo& e) {
    const std::string camera = e.camera.value_or(""), lens = e.lens.value_or("");
    if (!camera.empty() && !lens.empty()) return camera + " \u00B7 " + lens;
    return camera.empty() ? lens : camera;
}

std::string exposure_line(const ExifInfo& e) {
    std::string out;
    auto add = [&](const std::string& part) {
        if (part.empty()) return;
        if (!out.empty()) out += " \u00B7 ";
        out += part;
    };
    if (e.iso) add("ISO " + std::to_string(*e.iso));
    if (e.f_number) add(f_number_text(*e.f_number));
    if (e.exposure) add(*e.exposure);
    if (e.focal_length) add(focal_text(*e.focal_length));
    return out;
}

std::string legend_label(const char* letter, std::optional<std::uint32_t> mean_percent) {
    if (!mean_percent) return std::string(letter) + " \u2014";
    std::string n = std::to_string(*mean_percent);
    while (n.size() < 3) n.insert(n.begin(), ' ');
    const bool english = quor::current_lang() == quor::Lang::En;
    return std::string(letter) + " " + n + (english ? "%" : "\u00A0%");
}

std::string filmstrip_count_text(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " photo" : " photos");
}

std::string slider_value_text(float value, int decimals) {
    const auto d = static_cast<unsigned>(decimals);
    if (value == 0) return quor::format_number(d, 0.0);
    return quor::format_signed_number(d, value);
}

}  // namespace vn
