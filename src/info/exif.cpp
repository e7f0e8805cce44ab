// The EXIF summary of a photo and the record access behind it (the EXIF reader stays in this file).
//
// Index:
//   [SECTION] Record
//   [SECTION] Text forms
//   [SECTION] Summary
#include "info/exif.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

#include <exiv2/exiv2.hpp>

#include "info/exif_record.h"
#include "info/unicode.h"
#include "platform/platform.h"

namespace vn {

// [SECTION] Record ---------------------------------------------------------------------------------------

struct ExifRecord {
    Exiv2::ExifData data;
};

void ExifRecordDeleter::operator()(ExifRecord* record) const { delete record; }

void init_exif_reader() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
        Exiv2::enableBMFF(true);
    });
}

namespace {

ExifRecordPtr record_from_image(Exiv2::Image::AutoPtr image) {
    if (!image.get()) return nullptr;
    try {
        image->readMetadata();
    } catch (...) {
        // A record cut short by the end of the buffer throws; what was decoded before the cut stays usable.
    }
    if (image->exifData().empty()) return nullptr;
    ExifRecordPtr record(new ExifRecord);
    record->data = image->exifData();
    return record;
}

const char* group_of(ExifDir dir) {
    switch (dir) {
    case ExifDir::Ifd0: return "Image";
    case ExifDir::Exif: return "Photo";
    case ExifDir::Ifd1: return "Thumbnail";
    }
    return "Image";
}

const Exiv2::Exifdatum* find_field(const ExifRecord& record, std::uint16_t tag, ExifDir dir) {
    const char* group = group_of(dir);
    for (const Exiv2::Exifdatum& d : record.data)
        if (d.tag() == tag && d.groupName() == group) return &d;
    return nullptr;
}

std::string trim(std::string s) {
    auto is_space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && is_space(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

ExifRecordPtr parse_exif_record(const std::uint8_t* data, std::size_t size) {
    if (!data || size == 0) return nullptr;
    init_exif_reader();  // once, whichever thread reads first; the others wait for it
    try {
        return record_from_image(Exiv2::ImageFactory::open(data, static_cast<long>(size)));
    } catch (...) {
        return nullptr;
    }
}

ExifRecordPtr parse_exif_record_file(const std::string& path) {
    // The library opens the path itself: only a regular file is handed to it.
    int fd = open_regular_file(path);
    if (fd < 0) return nullptr;
    ::close(fd);
    init_exif_reader();
    try {
        return record_from_image(Exiv2::ImageFactory::open(path, false));
    } catch (...) {
        return nullptr;
    }
}

std::optional<std::uint32_t> exif_record_uint(const ExifRecord& record, std::uint16_t tag, ExifDir dir,
                                              bool allow_byte) {
    try {
        const Exiv2::Exifdatum* d = find_field(record, tag, dir);
        if (!d || d->count() == 0) return std::nullopt;
        const Exiv2::TypeId t = d->typeId();
        if (t == Exiv2::unsignedLong || t == Exiv2::unsignedShort || (allow_byte && t == Exiv2::unsignedByte)) {
            const long v = d->toLong(0);
            if (v < 0) return std::nullopt;
            return static_cast<std::uint32_t>(v);
        }
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<std::string> exif_record_first_ascii(const ExifRecord& record, std::uint16_t tag, ExifDir dir) {
    try {
        const Exiv2::Exifdatum* d = find_field(record, tag, dir);
        if (!d || d->typeId() != Exiv2::asciiString || d->size() == 0) return std::nullopt;
        std::string raw = d->toString();
        if (const auto nul = raw.find('\0'); nul != std::string::npos) raw.resize(nul);
        return trim(utf8_repair(raw));
    } catch (...) {
        return std::nullopt;
    }
}

bool exif_record_has(const ExifRecord& record, std::uint16_t tag, ExifDir dir) {
    return find_field(record, tag, dir) != nullptr;
}

std::optional<std::string> read_exif_text(const ExifRecord& record, std::uint16_t tag, ExifDir dir) {
    try {
        const Exiv2::Exifdatum* d = find_field(record, tag, dir);
        if (!d) return std::nullopt;
        std::string text;
        if (d->typeId() == Exiv2::asciiString) {
            std::optional<std::string> first = exif_record_first_ascii(record, tag, dir);
            if (!first) return std::nullopt;
            text = std::move(*first);
        } else {
            text = trim(utf8_repair(d->value().toString()));
        }
        if (text.empty()) return std::nullopt;
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> exif_record_rational(const ExifRecord& record,
                                                                            std::uint16_t tag, ExifDir dir) {
    try {
        const Exiv2::Exifdatum* d = find_field(record, tag, dir);
        if (!d || d->count() == 0 || d->typeId() != Exiv2::unsignedRational) return std::nullopt;
        const auto* v = dynamic_cast<const Exiv2::URationalValue*>(&d->value());
        if (!v || v->value_.empty()) return std::nullopt;
        return std::pair<std::uint32_t, std::uint32_t>(v->value_[0].first, v->value_[0].second);
    } catch (...) {
        return std::nullopt;
    }
}

// [SECTION] Text forms -----------------------------------------------------------------------------------

std::optional<std::uint32_t> parse_subsec_millis(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits.push_back(c);
    if (digits.empty()) return std::nullopt;
    digits.resize(3, '0');  // keeps the first three, pads fewer on the right
    return static_cast<std::uint32_t>((digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0'));
}

std::optional<int> parse_signed_2digits(std::string_view s) {
    if (s.size() != 2) return std::nullopt;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!digit(s[1])) return std::nullopt;
    if (s[0] == '+') return s[1] - '0';
    if (s[0] == '-') return -(s[1] - '0');
    if (digit(s[0])) return (s[0] - '0') * 10 + (s[1] - '0');
    return std::nullopt;
}

namespace {

// A year: four digits, or a sign and three digits.
std::optional<int> parse_year(std::string_view s) {
    if (s.size() != 4) return std::nullopt;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (int i = 1; i < 4; ++i)
        if (!digit(s[i])) return std::nullopt;
    const int rest = (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
    if (s[0] == '+') return rest;
    if (s[0] == '-') return -rest;
    if (digit(s[0])) return (s[0] - '0') * 1000 + rest;
    return std::nullopt;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

DateAndTime reformat_exif_date(std::string_view text, std::optional<std::string_view> subsec) {
    DateAndTime out;
    if (text.size() < 19) {
        out.text = std::string(text);
        return out;
    }
    // Cutting needs character boundaries at bytes 10, 11 and 19; ASCII there is the sound case. Anything
    // else keeps the text unchanged, without a capture time.
    auto is_boundary = [&](std::size_t i) {
        return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    };
    if (!is_boundary(10) || !is_boundary(11) || !is_boundary(19)) {
        out.text = std::string(text);
        return out;
    }
    std::string date(text.substr(0, 10));
    std::replace(date.begin(), date.end(), ':', '-');
    out.text = date + " " + std::string(text.substr(11, 8));
    const std::string& t = out.text;
    // The reformatted text holds 19 bytes only when the cut parts are ASCII; the fields are read by byte.
    if (t.size() != 19) return out;
    const auto year = parse_year(std::string_view(t).substr(0, 4));
    const auto month = parse_signed_2digits(std::string_view(t).substr(5, 2));
    const auto day = parse_signed_2digits(std::string_view(t).substr(8, 2));
    const auto hour = parse_signed_2digits(std::string_view(t).substr(11, 2));
    const auto minute = parse_signed_2digits(std::string_view(t).substr(14, 2));
    const auto second = parse_signed_2digits(std::string_view(t).substr(17, 2));
    if (!year || !month || !day || !hour || !minute || !second) return out;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return out;
    std::int64_t millis = 0;
    if (subsec)
        if (auto ms = parse_subsec_millis(*subsec)) millis = *ms;
    const std::int64_t y = *month <= 2 ? *year - 1 : *year;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - 400 * era;
    const std::int64_t mp = *month <= 2 ? *month + 9 : *month - 3;
    const std::int64_t days = 146097 * era + 365 * yoe + yoe / 4 - yoe / 100 + (153 * mp + 2) / 5 + *day - 719469;
    out.timestamp_ms = ((days * 86400 + std::int64_t(*hour) * 3600 + std::int64_t(*minute) * 60 + *second) * 1000) + millis;
    return out;
}

std::optional<std::string> format_exposure(std::uint32_t n, std::uint32_t d) {
    if (d == 0 || n == 0) return std::nullopt;
    if (n == 1) return "1/" + std::to_string(d);
    const double v = static_cast<double>(n) / static_cast<double>(d);
    if (v >= 1.0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1fs", v);  // digits and a point only: no locale reaches "%.1f" here
        std::string s(buf);
        std::replace(s.begin(), s.end(), ',', '.');
        return s;
    }
    const double inv = std::round(1.0 / v);  // halves away from zero
    char buf[64];
    std::snprintf(buf, sizeof buf, "1/%.0f", inv);
    return std::string(buf);
}

std::optional<std::string> combine_camera(std::optional<std::string> make, std::optional<std::string> model) {
    if (!make && !model) return std::nullopt;
    if (!make) return model;
    if (!model) return make;
    const std::string lm = lower_case_full(*model), lk = lower_case_full(*make);
    if (lm.compare(0, lk.size(), lk) == 0) return model;
    return *make + " " + *model;
}

// [SECTION] Summary --------------------------------------------------------------------------------------

namespace {

constexpr std::size_t exif_window = 1'048'576;

std::optional<double> rational_value(const ExifRecord& r, std::uint16_t tag) {
    auto v = exif_record_rational(r, tag, ExifDir::Exif);
    if (!v || v->second == 0) return std::nullopt;
    return static_cast<double>(v->first) / static_cast<double>(v->second);
}

}  // namespace

ExifInfo read_exif_info_from_bytes(const std::uint8_t* data, std::size_t size) {
    ExifInfo info;
    try {
        ExifRecordPtr rec = parse_exif_record(data, size);
        if (!rec) return info;
        const ExifRecord& r = *rec;

        // Date and time: DateTimeOriginal when the field exists (even of another type), else DateTime.
        std::optional<std::string> date;
        if (exif_record_has(r, 0x9003, ExifDir::Exif))
            date = exif_record_first_ascii(r, 0x9003, ExifDir::Exif);
        else
            date = exif_record_first_ascii(r, 0x0132, ExifDir::Ifd0);
        if (date) {
            std::optional<std::string> subsec = read_exif_text(r, 0x9291, ExifDir::Exif);
            DateAndTime dt = reformat_exif_date(*date, subsec ? std::optional<std::string_view>(*subsec) : std::nullopt);
            info.date_time = std::move(dt.text);
            info.timestamp_ms = dt.timestamp_ms;
        }
        info.camera = combine_camera(read_exif_text(r, 0x010F, ExifDir::Ifd0), read_exif_text(r, 0x0110, ExifDir::Ifd0));
        info.lens = read_exif_text(r, 0xA434, ExifDir::Exif);
        info.iso = exif_record_uint(r, 0x8827, ExifDir::Exif);
        if (!info.iso) info.iso = exif_record_uint(r, 0x8833, ExifDir::Exif);
        info.f_number = rational_value(r, 0x829D);
        info.focal_length = rational_value(r, 0x920A);
        if (auto e = exif_record_rational(r, 0x829A, ExifDir::Exif)) info.exposure = format_exposure(e->first, e->second);
        info.width = exif_record_uint(r, 0xA002, ExifDir::Exif);
        info.height = exif_record_uint(r, 0xA003, ExifDir::Exif);
    } catch (...) {
    }
    return info;
}

ExifInfo read_exif_info(const std::string& path) {
    try {
        int fd = open_regular_file(path);
        if (fd < 0) return {};
        std::vector<std::uint8_t> bytes(exif_window);
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        bytes.resize(done);
        return read_exif_info_from_bytes(bytes.data(), bytes.size());
    } catch (...) {
        return {};
    }
}

}  // namespace vn
