// The EXIF summary of a photo and the record access behind it (the EXIF reader stays in this file).
//
// Index:
//   [SECTION] Signatures
//   [SECTION] Box walk
//   [SECTION] Record
//   [SECTION] Text forms
//   [SECTION] Summary
#include "info/exif.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include <exiv2/exiv2.hpp>

#include "info/exif_record.h"
#include "info/unicode.h"
#include "platform/platform.h"

namespace vn {

// [SECTION] Signatures -----------------------------------------------------------------------------------

namespace {

struct NamedFormat {
    const char* extension;
    PhotoFormat format;
};
// Every photo extension the program lists, with the format its files are in.
constexpr NamedFormat NAMED_FORMATS[] = {
    {"jpg", PhotoFormat::Jpeg}, {"jpeg", PhotoFormat::Jpeg}, {"cr2", PhotoFormat::Tiff}, {"cr3", PhotoFormat::Cr3},
    {"nef", PhotoFormat::Tiff}, {"nrw", PhotoFormat::Tiff},  {"arw", PhotoFormat::Tiff}, {"sr2", PhotoFormat::Tiff},
    {"srf", PhotoFormat::Tiff}, {"raf", PhotoFormat::Raf},   {"dng", PhotoFormat::Tiff}, {"orf", PhotoFormat::Orf},
    {"rw2", PhotoFormat::Rw2},  {"pef", PhotoFormat::Tiff},  {"srw", PhotoFormat::Tiff}, {"3fr", PhotoFormat::Tiff},
    {"erf", PhotoFormat::Tiff}, {"iiq", PhotoFormat::Tiff},
};

// The longest signature below: RAF's.
constexpr std::size_t SIGNATURE_BYTES = 16;

bool begins_with(const std::uint8_t* data, std::size_t size, std::string_view signature) {
    return size >= signature.size() && std::memcmp(data, signature.data(), signature.size()) == 0;
}

}  // namespace

std::optional<PhotoFormat> photo_format_named(std::string_view extension) {
    for (const NamedFormat& f : NAMED_FORMATS)
        if (extension == f.extension) return f.format;
    return std::nullopt;
}

std::optional<PhotoFormat> photo_format_signed(const std::uint8_t* data, std::size_t size) {
    using namespace std::string_view_literals;
    if (!data) return std::nullopt;
    if (begins_with(data, size, "\xFF\xD8\xFF"sv)) return PhotoFormat::Jpeg;
    if (begins_with(data, size, "II*\0"sv) || begins_with(data, size, "MM\0*"sv)) return PhotoFormat::Tiff;
    for (std::string_view orf : {"IIRO"sv, "IIRS"sv, "MMOR"sv})
        if (begins_with(data, size, orf)) return PhotoFormat::Orf;
    if (begins_with(data, size, "IIU\0"sv)) return PhotoFormat::Rw2;
    if (begins_with(data, size, "FUJIFILMCCD-RAW "sv)) return PhotoFormat::Raf;
    if (size >= 12 && std::memcmp(data + 4, "ftypcrx ", 8) == 0) return PhotoFormat::Cr3;
    return std::nullopt;
}

bool exif_reader_accepts(std::string_view path, const std::uint8_t* data, std::size_t size) {
    const std::optional<std::string> extension = lower_extension(path);
    if (!extension) return false;
    const std::optional<PhotoFormat> named = photo_format_named(*extension);
    return named && photo_format_signed(data, size) == named;
}

// [SECTION] Box walk -------------------------------------------------------------------------------------

namespace {

// The EXIF reader walks an ISO base-media file's boxes recursively, holding each box's contents while it
// walks the boxes inside: a file of thousands of nested boxes costs it seconds, gigabytes and, on a small
// stack, a crash. Such a file is walked here first, without recursion, and handed over only within these
// bounds, far above what any camera writes (a CR3 nests 8 deep and holds some hundred boxes in its
// first megabyte).
constexpr std::size_t BMFF_MAX_DEPTH = 16;
constexpr std::uint32_t BMFF_MAX_BOXES = 4096;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Whether the first bytes are those of an ISO base-media file as the EXIF reader tells them apart.
bool looks_like_bmff(const std::uint8_t* p, std::size_t n) {
    return n >= 12 && (std::memcmp(p + 4, "ftyp", 4) == 0 || std::memcmp(p + 4, "JXL ", 4) == 0);
}

// Where the boxes inside a box begin, from the start of its contents; none for a box holding no boxes.
// `body` is what could be read of its contents (up to 24 bytes). Every box type the reader looks inside
// is here, with some it does not.
std::optional<std::uint64_t> children_offset(const std::uint8_t* type, const std::uint8_t* body, std::size_t n) {
    static const char* const plain[] = {"moov", "trak", "mdia", "minf", "stbl", "dinf", "udta", "edts",
                                        "mvex", "moof", "traf", "mfra", "iprp", "ipco", "grpl", "jumb"};
    for (const char* t : plain)
        if (std::memcmp(type, t, 4) == 0) return 0;
    if (std::memcmp(type, "meta", 4) == 0) return 4;  // version and flags first
    if (std::memcmp(type, "stsd", 4) == 0 || std::memcmp(type, "dref", 4) == 0) return 8;  // and a count
    if (std::memcmp(type, "iinf", 4) == 0) return n >= 1 && body[0] == 0 ? 6 : 8;  // 16- or 32-bit count
    if (std::memcmp(type, "uuid", 4) == 0 && n >= 16) {
        // Canon's metadata box, and its preview box (8 more bytes before the boxes).
        static const std::uint8_t canon[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                               0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
        static const std::uint8_t preview[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                                 0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
        if (std::memcmp(body, canon, 16) == 0) return 16;
        if (std::memcmp(body, preview, 16) == 0) return 24;
    }
    return std::nullopt;
}

// Walks the boxes of bytes [0, size) read through `read(offset, out, count) -> bytes read`, depth-first
// with a stack of at most BMFF_MAX_DEPTH levels. False when the boxes nest deeper or are more than the
// bounds allow. A box running past its parent (or past the bytes there are) is cut there; a box too
// short for its header ends the walk of its level, as it ends the reader's.
template <typename Read>
bool bmff_within_bounds(Read&& read, std::uint64_t size) {
    struct Level {
        std::uint64_t pos, end;
    };
    std::vector<Level> stack{{0, size}};
    std::uint32_t boxes = 0;
    while (!stack.empty()) {
        Level& level = stack.back();
        std::uint8_t h[16 + 24];  // the longest header, then the start of the contents
        const std::uint64_t room = level.end - level.pos;
        const std::size_t got = level.end > level.pos ? read(level.pos, h, std::size_t(std::min<std::uint64_t>(sizeof h, room))) : 0;
        if (got < 8) {
            stack.pop_back();
            continue;
        }
        std::uint64_t length = be32(h);
        std::size_t header = 8;
        if (length == 1) {
            if (got < 16) {
                stack.pop_back();
                continue;
            }
            length = (std::uint64_t(be32(h + 8)) << 32) | be32(h + 12);
            header = 16;
        } else if (length == 0) {
            length = room;  // to the end of what holds it
        }
        if (length < header) {
            stack.pop_back();
            continue;
        }
        if (++boxes > BMFF_MAX_BOXES) return false;
        const std::uint64_t start = level.pos;
        const std::uint64_t box_end = length > room ? level.end : start + length;
        level.pos = box_end;
        if (const auto offset = children_offset(h + 4, h + header, got - header)) {
            if (stack.size() >= BMFF_MAX_DEPTH) return false;
            const std::uint64_t first = start + header + *offset;
            if (first < box_end) stack.push_back({first, box_end});
        }
    }
    return true;
}

bool bytes_within_bounds(const std::uint8_t* data, std::size_t size) {
    if (!looks_like_bmff(data, size)) return true;
    return bmff_within_bounds(
        [&](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
            std::memcpy(out, data + offset, count);
            return count;
        },
        size);
}

bool file_within_bounds(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) return false;
    auto read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t count) -> std::size_t {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    };
    std::uint8_t first[12];
    if (read(0, first, sizeof first) != sizeof first || !looks_like_bmff(first, sizeof first)) return true;
    return bmff_within_bounds(read, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace

bool exif_input_within_bounds(const std::uint8_t* data, std::size_t size) { return bytes_within_bounds(data, size); }

// [SECTION] Record ---------------------------------------------------------------------------------------

struct ExifRecord {
    Exiv2::ExifData data;
};

void ExifRecordDeleter::operator()(ExifRecord* record) const { delete record; }

namespace {

// exiv2's XMP toolkit keeps one table of namespaces for the whole process. Any packet naming a namespace
// it does not know adds to it while it is parsed (a photo's XMP is parsed by every metadata read), and
// every other parse or encode reads it. exiv2's lock function covers only exiv2's own registrations, not
// the toolkit's: with that alone, eight threads meeting new namespaces still see decodes and encodes fail
// now and then, and the table torn. So every use of exiv2 here and in src/xmp (a metadata read, a sidecar
// decoded or encoded) holds the reader's lock, one call at a time; the lock function's mutex is taken inside
// it by exiv2. A metadata read from memory takes some tens of microseconds, against tens of milliseconds for
// decoding the picture beside it, so the workers hardly ever wait on it. A sidecar's work goes before the
// photos' reads that wait: a save or a description waits at most for the one read in progress, never for
// the thumbnail workers' queue.
struct ReaderLock {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    unsigned sidecars_waiting = 0;
};
ReaderLock g_reader;
std::mutex g_xmp_mutex;

void lock_xmp_toolkit(void* data, bool lock) {
    auto* mutex = static_cast<std::mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

}  // namespace

ExifReaderLock::ExifReaderLock(ExifReaderLock&& other) noexcept : owns_(std::exchange(other.owns_, false)) {}

ExifReaderLock::~ExifReaderLock() {
    if (!owns_) return;
    {
        std::lock_guard lock(g_reader.mutex);
        g_reader.held = false;
    }
    g_reader.released.notify_all();
}

ExifReaderLock lock_exif_reader(ExifUse use) {
    init_exif_reader();
    std::unique_lock lock(g_reader.mutex);
    if (use == ExifUse::Sidecar) {
        ++g_reader.sidecars_waiting;
        g_reader.released.wait(lock, [] { return !g_reader.held; });
        --g_reader.sidecars_waiting;
    } else {
        g_reader.released.wait(lock, [] { return !g_reader.held && g_reader.sidecars_waiting == 0; });
    }
    g_reader.held = true;
    return ExifReaderLock(true);
}

void init_exif_reader() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lock_xmp_toolkit, &g_xmp_mutex);
        Exiv2::enableBMFF(true);
        // The namespaces the sidecars use that the toolkit does not know, registered here once rather than
        // by a packet met on some worker.
        try {
            Exiv2::XmpProperties::registerNs("http://ns.camerabits.com/photomechanic/1.0/", "photomechanic");
        } catch (...) {
        }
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
    if (!data || size == 0 || !photo_format_signed(data, size)) return nullptr;
    if (!bytes_within_bounds(data, size)) return nullptr;
    try {
        const auto lock = lock_exif_reader(ExifUse::Photo);
        return record_from_image(Exiv2::ImageFactory::open(data, static_cast<long>(size)));
    } catch (...) {
        return nullptr;
    }
}

ExifRecordPtr parse_exif_record_file(const std::string& path) {
    // The library opens the path itself: only a regular file is handed to it.
    int fd = open_regular_file(path);
    if (fd < 0) return nullptr;
    std::uint8_t head[SIGNATURE_BYTES];
    ssize_t n;
    do n = ::pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    const bool within = n > 0 && exif_reader_accepts(path, head, static_cast<std::size_t>(n)) && file_within_bounds(fd);
    ::close(fd);
    if (!within) return nullptr;
    try {
        const auto lock = lock_exif_reader(ExifUse::Photo);
        return record_from_image(Exiv2::ImageFactory::open(path, false));
    } catch (...) {
        return nullptr;
    }
}

std::optional<std::uint32_t> read_exif_uint(const ExifRecord& record, std::uint16_t tag, ExifDir dir,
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

constexpr std::size_t EXIF_WINDOW = 1'048'576;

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
        info.iso = read_exif_uint(r, 0x8827, ExifDir::Exif);
        if (!info.iso) info.iso = read_exif_uint(r, 0x8833, ExifDir::Exif);
        info.f_number = rational_value(r, 0x829D);
        info.focal_length = rational_value(r, 0x920A);
        if (auto e = exif_record_rational(r, 0x829A, ExifDir::Exif)) info.exposure = format_exposure(e->first, e->second);
        info.width = read_exif_uint(r, 0xA002, ExifDir::Exif);
        info.height = read_exif_uint(r, 0xA003, ExifDir::Exif);
    } catch (...) {
    }
    return info;
}

ExifInfo read_exif_info(const std::string& path) {
    try {
        int fd = open_regular_file(path);
        if (fd < 0) return {};
        std::vector<std::uint8_t> bytes(EXIF_WINDOW);
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        bytes.resize(done);
        if (!exif_reader_accepts(path, bytes.data(), bytes.size())) return {};
        return read_exif_info_from_bytes(bytes.data(), bytes.size());
    } catch (...) {
        return {};
    }
}

}  // namespace vn
