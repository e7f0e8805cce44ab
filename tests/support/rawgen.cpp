// Generators of camera-like test files (see rawgen.h).
#include "support/rawgen.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include "decoder/decoder.h"
#include "decoder/image.h"

namespace vn::rawgen {

namespace {

// Builds camera-like files in memory as byte vectors, from the EXIF fields and embedded JPEGs that
// a test supplies. TIFF directories are first described as Field and Dir values that refer to each
// other and to the pictures by index; layout_tiff then turns the indices into offsets and writes
// the bytes. The EXIF record of a JPEG, the TIFF-based RAW file and the CMT1 and CMT2 boxes of the
// CR3-like files all go through it. Byte order follows the container: little-endian inside the
// TIFF records, big-endian for the box and RAF headers. The filler and the picture noise come from
// seeded generators, so the same arguments give the same pattern again.
void put16(Bytes& b, std::uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
void put32be(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back((v >> (8 * i)) & 0xFF);
}

// One TIFF field: its value bytes, or a link (to a directory or a blob) patched in at layout time.
struct Field {
    std::uint16_t tag = 0, type = 0;
    // Number of values of the field's type, not of bytes: a rational has count 1 and 8 bytes, the
    // text "Canon" has count 6 with its closing zero.
    std::uint32_t count = 0;
    // Already in the file's little-endian order, since layout_tiff copies it unchanged.
    Bytes bytes;
    int dir = -1;   // value = offset of directory `dir`
    int blob = -1;  // value = offset of blob `blob`
};
// Fields may be added in any order, as layout_tiff sorts them by tag. Other directories refer to
// this one by its index in the list handed to layout_tiff, so that list must not be reordered once
// links exist.
struct Dir {
    std::vector<Field> fields;
};

// The count and the bytes both include the terminating zero, so a text of up to three characters
// fits in the entry itself and a longer one goes to the external area.
Field ascii(std::uint16_t tag, const std::string& s) {
    Field f{tag, 2, static_cast<std::uint32_t>(s.size() + 1), Bytes(s.begin(), s.end())};
    f.bytes.push_back(0);
    return f;
}
Field short1(std::uint16_t tag, std::uint16_t v) {
    Field f{tag, 3, 1, {}};
    put16(f.bytes, v);
    return f;
}
Field long1(std::uint16_t tag, std::uint32_t v) {
    Field f{tag, 4, 1, {}};
    put32(f.bytes, v);
    return f;
}
Field rational1(std::uint16_t tag, std::pair<std::uint32_t, std::uint32_t> v) {
    Field f{tag, 5, 1, {}};
    put32(f.bytes, v.first);
    put32(f.bytes, v.second);
    return f;
}
// The four zero bytes only hold the place: they make the size pass count the value as stored in
// the entry, and the write pass puts the directory's offset there instead.
Field link_dir(std::uint16_t tag, int dir) {
    Field f{tag, 4, 1, {0, 0, 0, 0}};
    f.dir = dir;
    return f;
}
Field link_blob(std::uint16_t tag, int blob) {
    Field f{tag, 4, 1, {0, 0, 0, 0}};
    f.blob = blob;
    return f;
}

// Lays out the directories after the 8-byte header (the chain: dirs[chain[i]] links to dirs[chain[i+1]]),
// then the blobs, each preceded by its gap of filler.
Bytes layout_tiff(std::vector<Dir> dirs, const std::vector<int>& chain, const std::vector<Bytes>& blobs,
                  const std::vector<std::uint64_t>& gaps, std::uint64_t tail) {
    // TIFF wants the entries of a directory in ascending tag order. Links name directories and
    // blobs, not fields, so sorting leaves them valid.
    for (Dir& d : dirs) std::sort(d.fields.begin(), d.fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
    std::vector<std::uint32_t> dir_off(dirs.size());
    // First pass: only computes positions, because a link may point forward to something not yet
    // written. Its sizes must match what the second pass writes byte for byte, or every later
    // offset is off.
    std::uint64_t pos = 8;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        dir_off[i] = static_cast<std::uint32_t>(pos);
        // Entry count (2 bytes), 12 bytes per entry, then the link to the next directory (4
        // bytes); values over 4 bytes follow, each rounded up to an even size. A first directory
        // holding just the make "Canon" takes 18 + 6 bytes, so the next one starts at 8 + 24 = 32.
        pos += 2 + 12 * dirs[i].fields.size() + 4;
        for (const Field& f : dirs[i].fields)
            if (f.bytes.size() > 4) pos += (f.bytes.size() + 1) & ~std::size_t(1);
    }
    std::vector<std::uint64_t> blob_off(blobs.size());
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        // A missing gap counts as zero, so callers without filler can pass an empty list.
        pos += i < gaps.size() ? gaps[i] : 0;
        blob_off[i] = pos;
        pos += blobs[i].size();
    }
    Bytes out;
    out.reserve(pos + tail);
    out.push_back('I');
    out.push_back('I');
    put16(out, 42);
    // The header's offset of the first directory; zero when the chain is empty.
    put32(out, chain.empty() ? 0 : dir_off[chain[0]]);
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        const Dir& d = dirs[i];
        const std::size_t start = out.size();
        // File position just after this directory's entries and next link, where its external
        // values begin. They are gathered in `external` meanwhile, because the entries pointing at
        // them have to be written first.
        std::uint64_t ext = start + 2 + 12 * d.fields.size() + 4;
        put16(out, static_cast<std::uint16_t>(d.fields.size()));
        Bytes external;
        for (const Field& f : d.fields) {
            put16(out, f.tag);
            put16(out, f.type);
            put32(out, f.count);
            if (f.dir >= 0) put32(out, dir_off[f.dir]);
            else if (f.blob >= 0) put32(out, static_cast<std::uint32_t>(blob_off[f.blob]));
            else if (f.bytes.size() <= 4) {
                Bytes v = f.bytes;
                // A short value sits at the start of the 4-byte slot, padded with zeros: an
                // orientation of 6 becomes 06 00 00 00.
                v.resize(4, 0);
                out.insert(out.end(), v.begin(), v.end());
            } else {
                put32(out, static_cast<std::uint32_t>(ext + external.size()));
                external.insert(external.end(), f.bytes.begin(), f.bytes.end());
                // Keeps the next external value on an even offset, with the same rounding as the
                // first pass.
                if (external.size() % 2) external.push_back(0);
            }
        }
        // Stays zero, the end of the chain, for the last directory and for those reached only
        // through a link field. With the chain {0, 2}, directory 0 links to 2, while 1 and 2 get
        // zero.
        std::uint32_t next = 0;
        for (std::size_t c = 0; c + 1 < chain.size(); ++c)
            if (chain[c] == int(i)) next = dir_off[chain[c + 1]];
        put32(out, next);
        out.insert(out.end(), external.begin(), external.end());
    }
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        // Fills exactly up to the offset already written into the entries. The subtraction is
        // unsigned, so it relies on the first pass never having placed a blob before the current
        // end. The seed varies with the index so that the gaps differ.
        Bytes gap = filler(blob_off[i] - out.size(), 11 + std::uint32_t(i));
        out.insert(out.end(), gap.begin(), gap.end());
        out.insert(out.end(), blobs[i].begin(), blobs[i].end());
    }
    Bytes t = filler(tail, 99);
    out.insert(out.end(), t.begin(), t.end());
    return out;
}

// IFD0 fields and the EXIF sub-directory's fields of `exif`.
void add_exif_fields(const ExifFields& e, Dir& ifd0, Dir& sub) {
    if (e.make) ifd0.fields.push_back(ascii(0x010F, *e.make));
    if (e.model) ifd0.fields.push_back(ascii(0x0110, *e.model));
    if (e.orientation) ifd0.fields.push_back(short1(0x0112, *e.orientation));
    if (e.date_time) ifd0.fields.push_back(ascii(0x0132, *e.date_time));
    if (e.exposure) sub.fields.push_back(rational1(0x829A, *e.exposure));
    if (e.f_number) sub.fields.push_back(rational1(0x829D, *e.f_number));
    if (e.iso) sub.fields.push_back(short1(0x8827, *e.iso));
    if (e.iso_speed) sub.fields.push_back(long1(0x8833, *e.iso_speed));
    if (e.date_time_original) sub.fields.push_back(ascii(0x9003, *e.date_time_original));
    if (e.focal_length) sub.fields.push_back(rational1(0x920A, *e.focal_length));
    if (e.subsec) sub.fields.push_back(ascii(0x9291, *e.subsec));
    if (e.pixel_x) sub.fields.push_back(long1(0xA002, *e.pixel_x));
    if (e.pixel_y) sub.fields.push_back(long1(0xA003, *e.pixel_y));
    if (e.lens) sub.fields.push_back(ascii(0xA434, *e.lens));
}

// The size field counts its own 8-byte header, so an empty payload gives 8. `type` must have at
// least four characters; a closing zero is not copied.
Bytes box(const char* type, const Bytes& payload) {
    Bytes b;
    put32be(b, static_cast<std::uint32_t>(payload.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
// The two must be different vectors, since a vector's own range may not be inserted into itself.
void append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }

}  // namespace

Bytes filler(std::uint64_t n, std::uint32_t seed) {
    Bytes out(n);
    // Xorshift generator started from the seed; a shorter run is the beginning of a longer one
    // with the same seed.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::uint64_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        out[i] = static_cast<std::uint8_t>(x % 255);  // 0..254
    }
    return out;
}

Bytes make_exif_tiff(const ExifFields& exif, const Bytes& ifd1_thumbnail) {
    std::vector<Dir> dirs(3);  // 0 IFD0, 1 EXIF, 2 IFD1
    add_exif_fields(exif, dirs[0], dirs[1]);
    // The EXIF directory hangs on this field alone and is not part of the chain, which links only
    // IFD0 and IFD1.
    dirs[0].fields.push_back(link_dir(0x8769, 1));
    std::vector<Bytes> blobs;
    std::vector<int> chain{0};
    if (!ifd1_thumbnail.empty()) {
        // Compression 6 is JPEG; the two fields after it give the thumbnail's offset and byte
        // length.
        dirs[2].fields.push_back(short1(0x0103, 6));
        dirs[2].fields.push_back(link_blob(0x0201, 0));
        dirs[2].fields.push_back(long1(0x0202, static_cast<std::uint32_t>(ifd1_thumbnail.size())));
        blobs.push_back(ifd1_thumbnail);
        chain.push_back(2);
    } else {
        // Without a thumbnail IFD1 is removed, as layout_tiff would write it even when nothing
        // links to it. Being last, it can go without shifting the other indices.
        dirs.pop_back();
    }
    return layout_tiff(dirs, chain, blobs, {}, 0);
}

Bytes make_jpeg(std::uint32_t w, std::uint32_t h, int quality, std::uint32_t seed, const std::optional<ExifFields>& exif,
                std::uint32_t thumb_side) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(std::size_t(w) * h * 4);
    std::uint32_t x = seed * 747796405u + 2891336453u;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t c = 0; c < w; ++c) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            std::uint8_t* p = &img.pixels[(std::size_t(y) * w + c) * 4];
            const unsigned noise = x & 31;
            // A left-to-right ramp plus 0 to 31 of noise, wrapping past 255: at the right edge 255
            // + 31 = 286 becomes 30. The max avoids a division by zero for a picture one pixel
            // wide.
            p[0] = static_cast<std::uint8_t>((c * 255 / std::max(1u, w - 1) + noise) & 0xFF);
            p[1] = static_cast<std::uint8_t>((y * 255 / std::max(1u, h - 1) + noise) & 0xFF);
            p[2] = static_cast<std::uint8_t>(((c ^ y) + seed * 40) & 0xFF);
            p[3] = 255;
        }
    Bytes jpeg = encode_jpeg(img, quality);
    if (jpeg.empty()) throw std::runtime_error("encode failed");
    if (!exif) return jpeg;
    Bytes thumb;
    // The recursive call passes no EXIF, so it returns before reaching this point and goes one
    // level deep only. A side of 160 gives a 160 x 106 thumbnail.
    if (thumb_side) thumb = make_jpeg(thumb_side, thumb_side * 2 / 3, 80, seed + 100);
    Bytes tiff = make_exif_tiff(*exif, thumb);
    Bytes app1{0xFF, 0xE1};
    // The segment length counts its own two bytes and the 6-byte "Exif" header but not the marker.
    // It has 16 bits, which leaves at most 65527 bytes for the TIFF record, thumbnail included.
    const std::size_t len = 2 + 6 + tiff.size();
    if (len > 0xFFFF) throw std::runtime_error("EXIF too large for APP1");
    app1.push_back(static_cast<std::uint8_t>(len >> 8));
    app1.push_back(static_cast<std::uint8_t>(len & 0xFF));
    const char hdr[6] = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), hdr, hdr + 6);
    append(app1, tiff);
    // The first two bytes are the start-of-image marker. The EXIF segment goes right behind it and
    // the rest of the encoded picture follows unchanged.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    append(out, app1);
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Bytes make_tiff_raw(const TiffRawSpec& spec) {
    std::vector<Dir> dirs(2);  // 0 IFD0, 1 EXIF, then SubIFDs, then IFD1
    add_exif_fields(spec.exif, dirs[0], dirs[1]);
    dirs[0].fields.push_back(link_dir(0x8769, 1));
    std::vector<Bytes> blobs;
    std::vector<std::uint64_t> gaps;
    // The thumbnail comes first in the file, as cameras write it, within the first megabyte.
    int thumb_blob = -1;
    if (!spec.ifd1_thumbnail.empty()) {
        thumb_blob = 0;
        // `blobs` and `gaps` grow together, one gap per blob, since layout_tiff pairs them by
        // index. The thumbnail takes index 0, which moves the other pictures up by one.
        blobs.push_back(spec.ifd1_thumbnail);
        gaps.push_back(0);
    }
    const int first_sub = static_cast<int>(dirs.size());
    for (std::size_t i = 0; i < spec.sub_jpegs.size(); ++i) {
        Dir d;
        // Marks a reduced-resolution picture; the strip offset and strip byte count below then
        // locate the JPEG as a single strip.
        d.fields.push_back(long1(0x00FE, 1));
        d.fields.push_back(short1(0x0103, 6));
        // The index the picture is about to get, so this must run before the push_back below.
        d.fields.push_back(link_blob(0x0111, static_cast<int>(blobs.size())));
        d.fields.push_back(long1(0x0117, static_cast<std::uint32_t>(spec.sub_jpegs[i].size())));
        blobs.push_back(spec.sub_jpegs[i]);
        // With a thumbnail present, filler_before lies between it and the first picture, not at
        // the start of the file.
        gaps.push_back(i == 0 ? spec.filler_before : spec.filler_between);
        dirs.push_back(d);
    }
    if (!spec.sub_jpegs.empty()) {
        // SubIFDs (0x014A): the first one's offset (one value is enough for the readers).
        dirs[0].fields.push_back(link_dir(0x014A, first_sub));
    }
    std::vector<int> chain{0};
    if (!spec.ifd1_thumbnail.empty()) {
        Dir ifd1;
        ifd1.fields.push_back(short1(0x0103, 6));
        ifd1.fields.push_back(link_blob(0x0201, thumb_blob));
        ifd1.fields.push_back(long1(0x0202, static_cast<std::uint32_t>(spec.ifd1_thumbnail.size())));
        // IFD1 comes after the SubIFDs in the list, so its index is 2 plus their number; it is
        // read before the push_back makes it valid.
        chain.push_back(static_cast<int>(dirs.size()));
        dirs.push_back(ifd1);
    }
    return layout_tiff(dirs, chain, blobs, gaps, spec.filler_after);
}

namespace {

Bytes cr3_ftyp() {
    Bytes ftyp;
    const char brand[] = "crx ";
    ftyp.insert(ftyp.end(), brand, brand + 4);
    // The minor version, between the major brand and the list of compatible brands.
    put32be(ftyp, 1);
    ftyp.insert(ftyp.end(), brand, brand + 4);
    const char isom[] = "isom";
    ftyp.insert(ftyp.end(), isom, isom + 4);
    return box("ftyp", ftyp);
}

// Canon's uuid box: CNCV, CMT1 (IFD0), CMT2 (EXIF sub-directory) and a THMB picture.
Bytes canon_uuid_box(const ExifFields& exif, const Bytes& thumb) {
    ExifFields ifd0_only;
    ifd0_only.make = exif.make, ifd0_only.model = exif.model, ifd0_only.orientation = exif.orientation;
    ifd0_only.date_time = exif.date_time;
    Dir d0, unused;
    add_exif_fields(ifd0_only, d0, unused);
    // Each CMT box holds a complete TIFF record with its own header, whose offsets count from that
    // header. It can therefore be placed at any depth of the file without patching.
    Bytes cmt1 = layout_tiff({d0}, {0}, {}, {}, 0);
    // CMT2 holds the EXIF sub-directory's fields as its first directory.
    Dir ignored, sub;
    add_exif_fields(exif, ignored, sub);
    Bytes cmt2 = layout_tiff({sub}, {0}, {}, {}, 0);

    Bytes thmb;
    put32be(thmb, 0);  // version and flags
    // Width 160 and height 120 as 16-bit values, written whatever the real size of `thumb`.
    thmb.push_back(0), thmb.push_back(160), thmb.push_back(0), thmb.push_back(120);
    put32be(thmb, static_cast<std::uint32_t>(thumb.size()));
    put32be(thmb, 0);
    append(thmb, thumb);

    static const std::uint8_t canon_uuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                                0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
    // In a uuid box the 16-byte identifier comes first in the payload, ahead of the child boxes.
    Bytes canon(canon_uuid, canon_uuid + 16);
    append(canon, box("CNCV", Bytes{'C', 'a', 'n', 'o', 'n', 'C', 'R', '3'}));
    append(canon, box("CMT1", cmt1));
    append(canon, box("CMT2", cmt2));
    append(canon, box("THMB", thmb));
    return box("uuid", canon);
}

// Canon's preview uuid box with a PRVW picture.
Bytes prvw_uuid_box(const Bytes& preview) {
    static const std::uint8_t prvw_uuid[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                               0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
    Bytes prvw_payload;
    put32be(prvw_payload, 0);
    put32be(prvw_payload, 0);
    // With the two words above and the length below, the picture starts 14 bytes into the PRVW
    // payload.
    prvw_payload.push_back(0), prvw_payload.push_back(0);
    put32be(prvw_payload, static_cast<std::uint32_t>(preview.size()));
    append(prvw_payload, preview);
    Bytes prvw_box(prvw_uuid, prvw_uuid + 16);
    put32be(prvw_box, 0);
    put32be(prvw_box, 0);
    append(prvw_box, box("PRVW", prvw_payload));
    return box("uuid", prvw_box);
}

}  // namespace

Bytes make_cr3_like(const ExifFields& exif, const Bytes& thumb, const Bytes& preview, const Bytes& full) {
    Bytes out = cr3_ftyp();
    append(out, box("moov", canon_uuid_box(exif, thumb)));
    append(out, prvw_uuid_box(preview));
    // The full picture opens the mdat payload, and the filler behind it stands in for sensor data.
    Bytes mdat = full;
    append(mdat, filler(4096));
    append(out, box("mdat", mdat));
    return out;
}

Bytes make_cr3_nested(const ExifFields& exif, std::uint32_t levels, const char* type, const Bytes& preview) {
    const Bytes canon = canon_uuid_box(exif, {});
    Bytes out = cr3_ftyp();
    // moov, then `levels` boxes each holding the next, the innermost holding Canon's box; written header
    // by header (8 bytes each) so that deep files cost no copies.
    const std::uint64_t inner = std::uint64_t(levels) * 8 + canon.size();
    // The 64 bytes cover the 54 that the preview's boxes add around the picture.
    out.reserve(out.size() + 8 + inner + preview.size() + 64);
    put32be(out, static_cast<std::uint32_t>(inner + 8));
    out.insert(out.end(), {'m', 'o', 'o', 'v'});
    for (std::uint32_t i = 0; i < levels; ++i) {
        // Each level is 8 bytes smaller than the one around it: in the example 1024, 1016 and
        // 1008, the last being its own header plus the 1000 bytes.
        put32be(out, static_cast<std::uint32_t>(inner - std::uint64_t(i) * 8));
        out.insert(out.end(), type, type + 4);
    }
    append(out, canon);
    if (!preview.empty()) append(out, prvw_uuid_box(preview));
    return out;
}

Bytes make_cr3_siblings(const ExifFields& exif, std::uint32_t count, const char* type, const Bytes& preview) {
    const Bytes canon = canon_uuid_box(exif, {});
    Bytes out = cr3_ftyp();
    put32be(out, static_cast<std::uint32_t>(8 + std::uint64_t(count) * 8 + canon.size()));
    out.insert(out.end(), {'m', 'o', 'o', 'v'});
    for (std::uint32_t i = 0; i < count; ++i) {
        // A size of 8 is the header alone, so the next sibling follows at once.
        put32be(out, 8);
        out.insert(out.end(), type, type + 4);
    }
    append(out, canon);
    if (!preview.empty()) append(out, prvw_uuid_box(preview));
    return out;
}

// The parameter is called `fill` here because the name `filler` would hide the function used
// below.
Bytes make_raf_like(const Bytes& jpeg, std::uint64_t fill) {
    Bytes out;
    const char magic[] = "FUJIFILMCCD-RAW 0201FF383501";
    out.insert(out.end(), magic, magic + 28);
    std::string name = "X-T3";
    name.resize(32, '\0');
    out.insert(out.end(), name.begin(), name.end());
    const char dirver[] = "0100";
    out.insert(out.end(), dirver, dirver + 4);
    // Magic, camera name and version take 28 + 32 + 4 = 64 bytes; zeros fill up to offset 84,
    // where the big-endian directory of offsets and lengths begins.
    out.resize(84, 0);
    const std::uint32_t jpeg_offset = 160;
    put32be(out, jpeg_offset);
    put32be(out, static_cast<std::uint32_t>(jpeg.size()));
    // The filler starts right behind the picture: a JPEG of 1000 bytes puts it at 1160.
    const std::uint32_t cfa = jpeg_offset + static_cast<std::uint32_t>(jpeg.size());
    put32be(out, cfa);
    put32be(out, 0);
    put32be(out, cfa);
    put32be(out, static_cast<std::uint32_t>(fill));
    // The directory ends at 108; padding to 160 puts the JPEG at the offset announced above, so
    // this must come before the append.
    out.resize(jpeg_offset, 0);
    append(out, jpeg);
    append(out, filler(fill));
    return out;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Also catches a file that could not be opened, for instance in a directory that does not
    // exist, since the stream is then already in a failed state.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace vn::rawgen
