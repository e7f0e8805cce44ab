// XMP sidecars (writer from the fixed template, tolerant text-search reader, the AI description note) and the
// per-folder state file ".vornetta.json". No UI; safe on any thread for distinct folders (the copy and move
// job calls the state-file functions on its own thread).
//
// Index:
//   [SECTION] Files
//   [SECTION] Sidecar format
//   [SECTION] Crop frame
//   [SECTION] Sidecar reading
//   [SECTION] Sidecar saving
//   [SECTION] AI description
//   [SECTION] Well-formedness
//   [SECTION] State file
#pragma once

#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/result.h"
#include "records/records.h"

namespace vn {

// [SECTION] Files ---------------------------------------------------------------------------------------

// Sidecars and the state file are written with the platform's write_file_atomic and read with its
// read_file. Sidecars skip the disk flush, so that a batch over thousands of photos does not hold the
// interface for seconds; the state file is flushed.
inline constexpr std::uint64_t SIDECAR_READ_LIMIT = 64ull << 20;     // bytes
inline constexpr std::uint64_t STATE_FILE_READ_LIMIT = 512ull << 20; // bytes

// [SECTION] Sidecar format ------------------------------------------------------------------------------

inline constexpr const char* XMP_TOOLKIT = "vornetta";

// The photo's path with its extension replaced by "xmp" (".xmp" appended when it has none). A pure string
// function, for the paths of many photos at a time: a sidecar another program or a camera wrote under another
// letter case of the extension is found through SidecarCases.
std::string sidecar_path(const std::string& photo);

// A sidecar's file name: more than ".xmp", ending in ".xmp" in any letter case (ASCII), as "IMG_1.XMP".
bool is_sidecar_name(std::string_view name);
// The sidecars of one folder whose extension is "xmp" in other letters ("IMG_1.XMP", "IMG_1.Xmp") where no
// file of the name sidecar_path gives stands beside them: by that name ("IMG_1.xmp"), the file's own. Such a
// file is its photos' sidecar, read and updated where it is; where "IMG_1.xmp" stands too, that one is the
// sidecar and the other is left alone. Of several such forms, the first in byte order. Made once where a
// folder is listed or a job starts, and handed on with the folder's photos.
struct SidecarCases {
    std::map<std::string, std::string, std::less<>> names;
};
// A folder with no sidecar of another letter case, or one not listed.
inline const SidecarCases NO_SIDECAR_CASES{};
// From the names of a folder's entries (any order; names that are not sidecars' are skipped).
SidecarCases sidecar_cases(std::span<const std::string> names);
// From a listing of the folder (nothing when it cannot be listed).
SidecarCases list_sidecar_cases(const std::string& folder);
// The photo's sidecar among `cases`, which are its folder's: sidecar_path, or the file of another letter
// case that stands for it.
std::string sidecar_path(const std::string& photo, const SidecarCases& cases);
// The photo's sidecar path with the extension written as in `sidecar` ("XMP" from "IMG_1.XMP"), "xmp" when
// that has none: where a sidecar goes along with its photo's new name, keeping its own form.
std::string sidecar_path_as(const std::string& photo, std::string_view sidecar);

// The text as XML can hold it, not escaped: invalid UTF-8 becomes U+FFFD, and every character XML 1.0
// forbids (control characters other than tab, line feed and carriage return; U+FFFE, U+FFFF) is dropped.
std::string xml_text(std::string_view text);
// xml_text with & < > " escaped (in that order), so the result is always well-formed XML text.
std::string xml_escape(std::string_view text);
void write_rdf_list(std::string& out, std::string_view property, std::string_view kind,
                    const std::vector<std::string>& items, bool language_tagged);
std::string build_xmp_sidecar(std::string_view file_name, const ImageMeta& meta, const AdjustParams& adjust,
                              const std::optional<CropRect>& crop);
// Nothing for the sidecar: nothing in the record, no adjustment, no crop other than the full frame.
bool sidecar_has_nothing_to_store(const ImageMeta& meta, const AdjustParams& adjust,
                                  const std::optional<CropRect>& crop);

// Number forms of the sidecar (full stop, ASCII minus, never the locale).
std::string format_crop_value(float v);   // "0.125000"
std::string format_exposure(float v);     // "+0.50"
std::string format_signed_short(float v); // "+25", "-12.5", "+0.1"
std::string format_kelvin(float slider);  // 5500 + 20 * slider, limited to 2000..50000, truncated
// A number as the reader takes it: decimal only (one leading '+' allowed), never "inf", "nan" or hexadecimal.
std::optional<float> parse_float(std::string_view s);

// [SECTION] Crop frame ----------------------------------------------------------------------------------

// crs:CropLeft, CropTop, CropRight and CropBottom are fractions of the photo's stored pixels, before its EXIF
// orientation turns it upright, as other programs read and write them; the crop the views draw and App.crops
// hold is in the upright picture. Saves hand the writers the crop in the stored frame, openings turn what they
// read upright. `orientation` 1 to 8 (anything else: 1).
CropRect crop_to_stored(const CropRect& upright, int orientation);
CropRect crop_to_upright(const CropRect& stored, int orientation);
// The orientation the decoder turns the photo upright by (read_orientation), read again only once the file's
// size, time or identity changed; 1 for a photo that cannot be read. Any thread.
int photo_orientation(const std::string& photo);

// [SECTION] Sidecar reading -----------------------------------------------------------------------------

// One item of a language alternative; `lang` is empty for an item without xml:lang.
struct LangText {
    std::string lang;
    std::string text;
    bool operator==(const LangText&) const = default;
};

struct XmpValues {
    AdjustParams adjust;
    std::int8_t rating = 0;
    std::optional<std::string> label;
    bool tagged = false;
    // The caption is the dc:description item in the default language ("x-default") when there is one, else
    // the first item (in our own sidecar, only the default-language item); values_for_readers leaves the
    // readers' AI descriptions out of it.
    std::optional<IptcData> iptc;
    std::optional<CropRect> crop;
    std::vector<LangText> descriptions;  // every dc:description item, in text order
    bool ours = false;                   // written_by_us
    // Our own sidecar's lone French dc:description item, which only an AI description becomes there, unless it
    // is also the caption's text. It lets a folder whose state file is gone keep the description apart from
    // the caption; values_for_readers drops it when a reader's record has a description of its own.
    std::optional<std::string> ai_description;
};

// A simple property's value, written as an attribute in double quotes (name="v", which decides wherever it
// stands), else the first of an attribute in single quotes (name='v') and an element (<name>v</name>, whose
// content holds no markup). Trimmed and unescaped; none when absent or empty.
std::optional<std::string> read_xmp_attr(std::string_view text, std::string_view name);
std::vector<std::string> read_xmp_list(std::string_view text, std::string_view property);
// The code of an xmp:Label value; none for a text that names none of the five labels.
std::optional<ColorLabel> label_code(const std::optional<std::string>& label);
// The values of a sidecar's text; sequences that are not UTF-8 read as U+FFFD, in the values holding them only.
XmpValues read_xmp_values(std::string_view text);
// Whether a sidecar's bytes are read as text at all: false for a text in UTF-16 or UTF-32 (their byte-order
// mark, or a NUL byte among the first two). One that is UTF-8 but for a few sequences is read.
bool reads_as_utf8(std::string_view text);
// Unescapes &quot; &gt; &lt;, the apostrophe (&#39; &apos;), then &amp;, in that order.
std::string xml_unescape(std::string_view text);
// An empty sidecar, or one whose toolkit name is ours: its whole text comes from our template.
bool written_by_us(std::string_view text);

// The IPTC texts a sidecar carries, in the order of `SidecarNews::texts`.
inline constexpr std::string IptcData::*IPTC_TEXTS[] = {&IptcData::creator, &IptcData::copyright,
                                                        &IptcData::headline, &IptcData::caption,
                                                        &IptcData::city, &IptcData::country};

// The culling and IPTC properties of a sidecar that say something else than the save would write there from
// the records of the photos sharing it (combine_sidecar_values): only these carry another program's news. A
// sidecar that says what the records say has none.
struct SidecarNews {
    bool rating = false;  // xmp:Rating: the stars and the reject mark
    bool label = false;
    bool tagged = false;
    bool texts[std::size(IPTC_TEXTS)] = {};
    bool keywords = false;
    bool operator==(const SidecarNews&) const = default;
};

// One photo reading a sidecar, with its record as the state file gave it (none: no record).
struct SidecarReader {
    std::string_view photo;
    const ImageMeta* meta = nullptr;
};

// The caption among dc:description items: the "x-default" item when there is one, else the first (none with
// `default_language_only`: our own sidecars write the caption as that item alone); an item whose text is one
// of `ai_descriptions` is no caption (an AI description goes into the sidecar as an item of its own, the
// French one, and is never the photographer's caption).
std::string caption_among(const std::vector<LangText>& items, std::span<const std::string* const> ai_descriptions,
                          bool default_language_only = false);
// The values as the photos reading the sidecar take them: their records' AI descriptions are no caption, and
// the sidecar's AI description is theirs already when one of them has a description.
XmpValues values_for_readers(XmpValues read, std::span<const SidecarReader> readers);
// What the sidecar read says beyond what its readers' records (in path order) would make the save write.
SidecarNews sidecar_news(const XmpValues& read, std::span<const SidecarReader> readers);
// A sidecar's news into a photo's record, as the opening takes them: the rating, the reject mark and the label
// only into a record that has none of the three, the tag added, the IPTC fields only into a record without
// an IPTC record, the AI description only into a record without one.
void merge_sidecar_news(ImageMeta& record, const XmpValues& read, const SidecarNews& news);
// The properties among `news` that would change one of the readers' records (none: an empty record) when
// the opening merged them.
SidecarNews news_changing_records(const XmpValues& read, std::span<const SidecarReader> readers,
                                  const SidecarNews& news);
bool any_news(const SidecarNews& news);

// [SECTION] Sidecar saving ------------------------------------------------------------------------------

// A sidecar pass that changes what sidecars say of the values the state file holds (the culling and IPTC
// ones) is named in the state file until it is done (a member "sidecars_under_way", skipped by older
// versions), so that a pass cut short is finished by the next opening's first save: our own sidecars are then
// rewritten whole from the records, and each of another program's that the pass was to change is told
// apart by its text: one that still holds the text it held then (its digest) was not reached, and the
// properties the pass was to set there are set by that save (claim_sidecar_properties). By sidecar file name.
struct SidecarToChange {
    std::string digest;      // sidecar_digest of the text the file held
    SidecarNews properties;  // the properties the pass was to set there
    bool operator==(const SidecarToChange&) const = default;
};
using SidecarPassUnderWay = std::map<std::string, SidecarToChange, std::less<>>;

// What a sidecar carries for one photo.
struct SidecarValues {
    ImageMeta meta;
    AdjustParams adjust;
    std::optional<CropRect> crop;
};

// One photo that writes to a sidecar path; photos differing only by extension share one.
struct SidecarMember {
    std::string photo;  // full path
    ImageMeta meta;
    AdjustParams adjust;
    std::optional<CropRect> crop;
    // The photo's values when its folder was opened: until a save of this process has brought the photo's
    // sidecar up to date, another program's sidecar is updated only in the properties that changed since.
    // None: compared with what the sidecar itself says.
    std::optional<SidecarValues> opened;
    // The folder opening the values belong to (new_sidecar_opening); 0: none. What the saves of one opening
    // exchanged with a sidecar is the base of that opening's later saves, and of no other opening's.
    std::uint64_t opening = 0;
};

// A number no earlier opening of a folder in this process was given.
std::uint64_t new_sidecar_opening();

enum class SidecarSaveOutcome { Unchanged, Written, Removed, Kept, Failed };

// Sidecars a save is about to replace or remove while the text they hold would bring news back into the
// records at the next opening (a mark taken back, a pair's value only one member holds): by file name, the
// digest of that text. The save writes them into the state file before it touches any sidecar, and writes the
// state file again without those it then replaced; the opening takes no news from a sidecar still holding the
// text named there. So a save cut short, or a sidecar it could not write, never gives a photo a value that
// no record held. A sidecar that is to take an AI description is named too: the opening hands the records'
// descriptions of the sidecars named to the next save, which puts them in.
using PendingSidecars = std::map<std::string, std::string, std::less<>>;
std::string sidecar_digest(std::string_view text);
// The digest of a sidecar text when that text would bring news back into its members' records at the next
// opening; none when it would not.
std::optional<std::string> digest_if_news(std::string_view text, const std::vector<SidecarMember>& members);

// A three-way merge per property for another program's sidecar. This process remembers, per photo, its values
// when a save last brought its sidecar up to date (at first, the values of the folder's opening): a property
// is written when the photo's value now differs from that (the user changed it since), whatever happened to
// the file in between; otherwise the file keeps its value, another program's newer one included.
struct DueProperties {
    SidecarNews culling;       // the rating, the label, the tag, the IPTC fields
    bool crop = false;
    std::uint32_t adjust = 0;  // bit k: the development value k, in the order of AdjustParams
};
// A simple property of another program's sidecar that a save of this process set: the text the file held
// before (none: absent), which comes back when the value is taken back, and the text set (none: removed). It
// holds only while the file still has that text there: once another program changed the property, it is
// that program's again.
struct KeptText {
    std::optional<std::string> earlier;
    std::optional<std::string> set;
};
using KeptTexts = std::map<std::string, KeptText>;  // by exiv2 key
// Adds properties that the next save brings to the records' values in a sidecar, whatever they were at the
// opening. Used by the opening for a sidecar that the last save did not reach.
void claim_sidecar_properties(const std::string& sidecar, const SidecarNews& properties);
// The photos' remembered values follow a rename (old path, new path), as their records do; a sidecar's kept
// texts go with it to the new photo's sidecar (the folder's sidecars of other letter cases before and after
// the rename).
void move_sidecar_memory(const std::vector<std::pair<std::string, std::string>>& moves,
                         const SidecarCases& before = {}, const SidecarCases& after = {});

// Another program's values that a save kept in its sidecar while the records say otherwise (the other program
// changed them since this process last read or wrote the file, and the user did not change them since): by
// sidecar file name, those properties. The state file names them, so that the next opening shows the file's
// values there instead of the state file's (take_newer_values).
using NewerInSidecars = std::map<std::string, SidecarNews, std::less<>>;
// The file's values as an opening read them (`opening`: new_sidecar_opening): what its saves compare the file
// with, to tell another program's later changes.
void note_sidecar_read(const std::string& sidecar, const XmpValues& values, std::uint64_t opening);
// The properties named for the sidecar into a record, as the file has them.
void take_newer_values(ImageMeta& record, const XmpValues& read, const SidecarNews& newer);
// What the remembered saves of `opening` kept of other programs' newer values in these sidecars (members in
// path order), without the properties a member changed since.
NewerInSidecars newer_in_sidecars(const std::vector<std::pair<std::string, std::vector<SidecarMember>>>& sidecars,
                                  std::uint64_t opening);
// The sidecars of `opening` that hold such values.
std::vector<std::string> sidecars_with_newer_values(std::uint64_t opening);

// The values of a shared sidecar, property by property: each comes from the first member holding a value
// for it, RAW files before the others and each kind in path order, so that no value only one member
// holds is dropped. The rating and the reject mark are one property (xmp:Rating), each IPTC field and each
// development value one property.
SidecarValues combine_sidecar_values(const std::vector<SidecarValues>& ordered);

// Brings one sidecar up to date from its members (in path order):
// - the values are the members' combined values (combine_sidecar_values);
// - when no member has anything to store the sidecar is removed, unless another program wrote it;
// - a sidecar another program wrote (x:xmptk not ours) is updated in place, only our properties changed,
//   and only where the file says otherwise than the combined value: every one when the members have no
//   base (DueProperties), else those that changed since, and the rating and the label where one member
//   changed them, so that the next opening does not give the file's value back to that member.
//   crs:ProcessVersion is added only with a crop or a development value of ours; the file's rdf:about and
//   its namespace URIs stay as they were;
// - our own sidecar keeps an AI description block written into it;
// - a file already holding the text to write is left alone; a read-only file is kept;
// - a sidecar that is a link is read through it, and replaced by a regular file when it changes: nothing is
//   ever written through it, and what it leads to stays as it is;
// - a text that is not well-formed XML never replaces the file: Failed, with why in `error` when given.
// `error` is also given the system's text (as it comes) of a write, removal or reading that failed, and why a
// file we may not write, or that is not a regular file, was kept (Kept) when the members had it changed.
SidecarSaveOutcome save_sidecar(const std::string& sidecar, const std::vector<SidecarMember>& members,
                                std::string* error = nullptr);

// save_sidecar in two steps, so that a save can learn what every sidecar will become before it touches any
// file: the plan reads the file and works the new text out; applying it writes or removes the file.
struct SidecarSavePlan {
    std::string sidecar;
    // Written and Removed are what applying does to the file; the others are final, without a file operation.
    SidecarSaveOutcome outcome = SidecarSaveOutcome::Unchanged;
    // Kept and Failed: why, when there is something to say; Written: why the members' values could not go
    // into a file that took the description alone.
    std::string error;
    std::string text;   // Written: the new text
    // The save changes (or means to change) a file whose text would bring news back into the records:
    // that text's digest, for the state file's pending sidecars.
    std::optional<std::string> replaced_digest;
    // Another program's sidecar that exiv2 updated: the simple properties set there, this text included.
    std::optional<KeptTexts> kept;
    // Unchanged, Written and Removed: the members' values, remembered as their sidecar's base once applied.
    std::vector<std::pair<std::string, SidecarValues>> synced;
    std::uint64_t opening = 0;
    std::optional<XmpValues> file_after;  // the file's values once applied (Unchanged, Written)
    SidecarNews newer;                    // another program's newer values kept there (NewerInSidecars)
    // Written and Removed: applying changes what the file says of the values the state file holds (the
    // culling and IPTC ones), so the state file names the pass until it is done (SidecarPassUnderWay); for
    // another program's sidecar, with its text's digest and the properties applying sets there.
    bool changes_recorded_values = false;
    std::optional<SidecarToChange> foreign_change;
};
// `description`: an AI description that came for one of the members since the last save; it goes into the
// new text (our own sidecar: as its note, in place of the one there; another program's: as the French item of
// its dc:description, as write_xmp_description puts it), so that the file changes once, by one plan. One that
// cannot go in stays in the record alone, and a sidecar it alone would change is no failed save.
SidecarSavePlan plan_sidecar_save(const std::string& sidecar, const std::vector<SidecarMember>& members,
                                  const std::optional<std::string>& description = std::nullopt);
SidecarSaveOutcome apply_sidecar_save(const SidecarSavePlan& plan, std::string* error = nullptr);
// Whether a text the template writes from `ours` reads back as `read` (the reader trims and unescapes).
bool reads_back_as(const std::string& ours, const std::string& read);
bool reads_back_as(const std::vector<std::string>& ours, const std::vector<std::string>& read);

// [SECTION] AI description ------------------------------------------------------------------------------

// Puts the description into the photo's existing sidecar as a French dc:description. Never creates a
// sidecar. Our own sidecar gets the text edit below; another program's (that exiv2 reads) gets the note as the
// French item of its dc:description through exiv2, its other languages' items and properties kept. A text that
// would not be well-formed XML is not written. Fails with the error text of a refused or failed write; succeeds
// also when nothing was written. Called by the save writer (SaveSnapshot.descriptions), never on the window's
// thread: exiv2's lock may be held by a photo's read.
// `cases`: the sidecars of other letter cases of the photo's folder, among which its sidecar is found.
Result<void> write_xmp_description(const std::string& photo, std::string_view description,
                                   const SidecarCases& cases = {});
// The text edit of our own sidecars; none when the text has neither <dc:description> nor </rdf:Description>
// outside comments, CDATA sections and processing instructions.
std::optional<std::string> insert_xmp_description(std::string_view text, std::string_view description);

// [SECTION] Well-formedness ----------------------------------------------------------------------------

// Succeeds when the text is well-formed XML (namespaces not checked), else fails with expat's reason and its
// line. Every sidecar text is checked with it before it replaces a file.
Result<void> check_well_formed(std::string_view text);

// [SECTION] State file ----------------------------------------------------------------------------------

inline constexpr const char* STATE_FILE_NAME = ".vornetta.json";

// Parses a state file's text; none when it is invalid (the whole file is then discarded). `pending` is given
// the pending sidecars it names (a member "pending_sidecars" of the root; skipped when it is not an object of
// texts), `newer` the sidecars holding another program's newer values (a member "newer_in_sidecars": file
// name -> array of property names; what is not of that form is skipped), `under_way` the sidecar pass under
// way (a member "sidecars_under_way", of any form; of its sidecars, those of the form file name ->
// {"digest": text, "properties": array of property names}; none without the member).
std::optional<std::map<std::string, ImageMeta>> parse_state_file(
    std::string_view text, PendingSidecars* pending = nullptr, NewerInSidecars* newer = nullptr,
    std::optional<SidecarPassUnderWay>* under_way = nullptr);
// The state file's text for name -> record (records with nothing to store must be left out by the caller),
// with the pending sidecars after the entries when there are any, then the sidecars holding another program's
// newer values, then the sidecar pass under way.
std::string serialize_state_file(const std::map<std::string, ImageMeta>& entries,
                                 const PendingSidecars& pending = {}, const NewerInSidecars& newer = {},
                                 const std::optional<SidecarPassUnderWay>& under_way = std::nullopt);

// Full photo path -> record; empty when the file is missing, unreadable or invalid. Never fails. `pending`
// is given the sidecars the save that wrote the file had not yet brought up to date, `newer` those where it kept
// another program's newer values, `under_way` the sidecar pass it had not finished. With `set_aside` (a folder's opening), a file there that is not a valid state
// file is kept aside at once, as save_folder_state would before its first write, and `set_aside` is given the
// name it now has (its own when it could not be moved), so that the user can be told.
std::map<std::string, ImageMeta> load_folder_state(const std::string& folder, PendingSidecars* pending = nullptr,
                                                   NewerInSidecars* newer = nullptr,
                                                   std::optional<std::string>* set_aside = nullptr,
                                                   std::optional<SidecarPassUnderWay>* under_way = nullptr);
// A state file as a reader or a writer found it: whether it was there, and a digest of its text, which any
// write changes.
struct StateFileSeen {
    bool exists = false;
    std::uint64_t digest = 0;  // content_digest
    bool operator==(const StateFileSeen&) const = default;
};
// How the folder's state file stands now; `text` is given its text.
StateFileSeen see_state_file(const std::string& folder, std::string* text = nullptr);
// A state file's records by full photo path, as load_folder_state gives them; none for a text that is not a
// valid state file.
std::optional<std::map<std::string, ImageMeta>> folder_state_records(const std::string& folder, std::string_view text);
// Writes the records worth storing, or deletes the file when none is left. An invalid or unreadable file
// already there is first kept aside as ".vornetta.json.invalid-<UTC time>". A state file that is a link is
// read through it but never written through: the first save that changes it puts a regular file in its place. Fails
// with the error text (the system's, as it comes) when the file could not be written, removed or set aside.
// With pending sidecars or a pass under way, the file is written even when no record is left, so that it can
// name them. `kept`: records another writer put in the file, written where `records` has none of its own.
Result<void> save_folder_state(const std::string& folder, const std::map<std::string, ImageMeta>& records,
                               const PendingSidecars& pending = {}, const NewerInSidecars& newer = {},
                               const std::optional<SidecarPassUnderWay>& under_way = std::nullopt,
                               const std::map<std::string, ImageMeta>& kept = {});

}  // namespace vn
