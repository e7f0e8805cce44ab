// The per-folder state file: strict reading rules, exact text, deletion, keeping invalid files aside.
#include "test_util.h"
#include "xmp/xmp.h"

namespace vn {
namespace {

using vntest::Scratch;

// One row of the table below: the name is shown when the row fails, and valid says whether
// parse_state_file must return a value for the text.
struct ReadCase {
    const char* name;
    // A std::string and not a char pointer, because two rows carry a NUL byte that a C string
    // would end at. Those rows give their length: the root object takes 15 bytes, so 17 covers the
    // NUL and the x after it, and 16 the NUL alone.
    std::string text;
    bool valid;
};

// Wraps one record in a full file under the name a.jpg, so a row varies the record alone: one("3")
// gives {"entries": {"a.jpg": 3}}. The record is pasted in unchecked, which lets rows pass broken
// values.
std::string one(const std::string& record) { return R"({"entries": {"a.jpg": )" + record + "}}"; }

// One bad value refuses the whole text, not just its record. Numbers must be written as plain
// integers from 0 to 255, so 3.0 and 256 both fail. A known member may appear once, while an
// unknown one may repeat and hold anything. Array forms may be shorter than the full ten or seven
// elements but not longer. The last row nests 100000 arrays in an unknown member, so skipping must
// not use up the call stack on depth.
TEST(StateFile, ReadingRules) {
    const ReadCase cases[] = {
        {"plain record", one(R"({"stars": 3, "color": null, "reject": false, "tagged": false})"), true},
        {"stars 6 kept as is", one(R"({"stars": 6})"), true},
        {"stars 255", one(R"({"stars": 255})"), true},
        {"stars 3.0 is no integer", one(R"({"stars": 3.0})"), false},
        {"stars 3e0 is no integer", one(R"({"stars": 3e0})"), false},
        {"stars 256", one(R"({"stars": 256})"), false},
        {"stars -1", one(R"({"stars": -1})"), false},
        {"stars null", one(R"({"stars": null})"), false},
        {"stars quoted", one(R"({"stars": "3"})"), false},
        {"color null", one(R"({"color": null})"), true},
        {"color 7", one(R"({"color": 7})"), true},
        {"reject as number", one(R"({"reject": 1})"), false},
        {"repeated member", one(R"({"stars": 1, "stars": 2})"), false},
        {"unknown members skipped", one(R"({"stars": 1, "zoom": [1, {"x": null}]})"), true},
        {"array form of four", one(R"([2, 3, true, false])"), true},
        {"array form of ten", one(R"([1, null, false, false, null, "d", 1, 2, 3, "c"])"), true},
        {"array form of eleven", one(R"([1, null, false, false, null, null, null, null, null, null, 0])"), false},
        {"iptc object", one(R"({"iptc": {"creator": "x", "keywords": ["a", "b"]}})"), true},
        {"iptc array", one(R"({"iptc": ["c", "r", "h", "cap", ["k"], "city", "co"]})"), true},
        {"iptc array of eight", one(R"({"iptc": ["", "", "", "", [], "", "", ""]})"), false},
        {"iptc null", one(R"({"iptc": null})"), true},
        {"iptc text null", one(R"({"iptc": {"creator": null}})"), false},
        {"iptc repeated member", one(R"({"iptc": {"city": "a", "city": "b"}})"), false},
        {"iptc a text", one(R"({"iptc": "x"})"), false},
        {"keywords a text", one(R"({"iptc": {"keywords": "a"}})"), false},
        {"unknown member twice", one(R"({"stars": 1, "x": 1, "x": [2]})"), true},
        {"record a number", one("3"), false},
        {"record null", one("null"), false},
        {"record empty array", one("[]"), true},
        {"array form with null stars", one("[null]"), false},
        {"color 256", one(R"({"color": 256})"), false},
        {"entries null", R"({"entries": null})", false},
        {"keyword number", one(R"({"iptc": {"keywords": [1]}})"), false},
        {"ai rating 300", one(R"({"ai_rating_overall": 300})"), false},
        {"ai description null", one(R"({"ai_description": null})"), true},
        {"extra root member", R"({"version": 2, "entries": {}})", true},
        {"root without entries", R"({"other": {}})", false},
        {"entries twice", R"({"entries": {}, "entries": {}})", false},
        {"entries not an object", R"({"entries": []})", false},
        {"root array of one", R"([{"a.jpg": {"stars": 1}}])", true},
        {"root empty array", "[]", false},
        {"root array of two", R"([{}, {}])", false},
        {"root null", "null", false},
        {"root string", R"("entries")", false},
        {"trailing text", R"({"entries": {}} x)", false},
        {"trailing white space", "{\"entries\": {}} \n\t", true},
        {"NUL after the root", std::string("{\"entries\": {}}\0x", 17), false},
        {"NUL alone after the root", std::string("{\"entries\": {}}\0", 16), false},
        {"byte-order mark", "\xEF\xBB\xBF{\"entries\": {}}", false},
        {"truncated", R"({"entries": {"a.jpg": {"stars": 1)", false},
        {"empty file", "", false},
        {"deeply nested skipped member", one(R"({"stars": 2, "x": )" + std::string(100000, '[') +
                                             std::string(100000, ']') + "}"), true},
    };
    // EXPECT and not ASSERT, so one failing row does not hide the rows after it.
    for (const ReadCase& c : cases) EXPECT_EQ(parse_state_file(c.text).has_value(), c.valid) << c.name;
}

// When a name occurs twice, the later record replaces the earlier one whole; the two are not
// merged. The first a.jpg sets stars to 1, the second only tagged, and the result has no stars
// left.
TEST(StateFile, ReadsValuesAndTheLaterOfTwoNames) {
    // b.jpg uses the array form, where position decides the meaning: stars, color, reject and
    // tagged come first, then the IPTC array, then the AI values with the overall rating ninth and
    // the comment tenth. The stars inside the unknown member "ignored" are a text, yet must
    // neither fail the file nor reach the record.
    auto m = parse_state_file(R"({"entries": {
        "a.jpg": {"stars": 1},
        "b.jpg": [2, 7, true, false, ["c", "", "", "cap", ["k1"], "", "co"], "d", 1, 2, 3, "note"],
        "a.jpg": {"tagged": true, "ignored": {"stars": "x"}}}})");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 2u);
    // Comparing with a fresh ImageMeta that has only tagged set also proves that each other
    // compared field is back at its default, which a check of tagged alone would miss.
    ImageMeta a;
    a.tagged = true;
    EXPECT_EQ(m->at("a.jpg"), a);
    const ImageMeta& b = m->at("b.jpg");
    EXPECT_EQ(b.stars, 2);
    EXPECT_EQ(b.color, 7);
    EXPECT_TRUE(b.reject);
    // ASSERT, because the lines below dereference the optional IPTC record.
    ASSERT_TRUE(b.iptc);
    EXPECT_EQ(b.iptc->creator, "c");
    EXPECT_EQ(b.iptc->caption, "cap");
    EXPECT_EQ(b.iptc->keywords, std::vector<std::string>{"k1"});
    EXPECT_EQ(b.iptc->country, "co");
    EXPECT_EQ(b.ai_description, "d");
    EXPECT_EQ(b.ai_rating_overall, 3);
    EXPECT_EQ(b.ai_rating_comment, "note");
}

// Compares the written text byte for byte with stored files, so a change in member order,
// indentation or escaping fails here even if the result would still parse. The second half also
// reads the text back and expects equal records.
TEST(StateFile, ExactText) {
    std::map<std::string, ImageMeta> one_entry;
    one_entry["IMG_0001.JPG"].stars = 3;
    EXPECT_EQ(serialize_state_file(one_entry), vntest::golden("three_stars.json"));

    std::map<std::string, ImageMeta> full;
    ImageMeta& a = full["a.jpg"];
    a.stars = 5;
    a.color = 2;
    a.reject = true;
    a.tagged = true;
    // Covers a quote, a backslash, a newline, a control character and letters outside ASCII in one
    // record; the empty texts between them must survive the round trip too.
    a.iptc = IptcData{"Ann \"A\" Lee", "", "back\\slash", "line\nbreak\x01", {"sea", "été"}, "", ""};
    // Set but empty, which is not the same as absent: the comparison with the records read back
    // relies on the difference being kept.
    a.ai_description = "";
    a.ai_rating_artistic = 1;
    a.ai_rating_technical = 2;
    a.ai_rating_overall = 3;
    a.ai_rating_comment = "ok";
    ImageMeta& b = full["b.jpg"];
    b.color = 0;
    b.iptc = IptcData{};
    std::string text = serialize_state_file(full);
    EXPECT_EQ(text, vntest::golden("full_records.json"));
    auto back = parse_state_file(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, full);
}

// Colour 7 and 0 kept as given, a present but empty IPTC record, AI keys written only when present, and
// every escape of a JSON string (names included).
TEST(StateFile, ExactTextOfLabelsEmptyIptcAndEscapes) {
    std::map<std::string, ImageMeta> m;
    m["b.jpg"].color = 7;
    m["c.jpg"].color = 0;
    m["c.jpg"].iptc = IptcData{};
    ImageMeta& q = m["q\"uote été.jpg"];
    // 255 is the largest value the reader takes, so the written text can still be read back below.
    q.stars = 255;
    q.reject = true;
    q.tagged = true;
    q.iptc = IptcData{"Ann \"A\" O'Neil", "© 2024\tall", "back\\slash / solidus", "l1\nl2\r\x07\x1f\x7f",
                      {"sea", "sunset, gold"}, "Lyon", "Ελλάδα"};
    q.ai_rating_technical = 9;
    q.ai_rating_overall = 0;
    q.ai_rating_comment = "";
    std::string text = serialize_state_file(m);
    EXPECT_EQ(text, vntest::golden("rich_records.json"));
    // Compares the returned optional directly with the map. A failed parse compares unequal, so no
    // ASSERT is needed first.
    EXPECT_EQ(parse_state_file(text), m);
}

// The byte C3 opens a two-byte UTF-8 sequence, but a space follows it. After writing and reading,
// that one byte has become U+FFFD (EF BF BD) and the text around it is unchanged, so one bad text
// does not make the whole file unreadable.
TEST(StateFile, TextThatIsNotUtf8StaysReadable) {
    std::map<std::string, ImageMeta> m;
    m["a.jpg"].ai_description = std::string("bad \xC3 byte");
    auto back = parse_state_file(serialize_state_file(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at("a.jpg").ai_description, "bad \xEF\xBF\xBD byte");
}

// Records are keyed by full path in memory and by name within the folder in the file. Of the five
// records here just IMG_0001.JPG is written; the others are left out without making the save fail.
TEST(StateFile, SaveWritesOnlyRecordsWorthStoringAndDeletesWhenNoneIsLeft) {
    Scratch dir;
    std::string state = dir / ".vornetta.json";
    std::map<std::string, ImageMeta> records;
    records[dir / "IMG_0001.JPG"].stars = 3;
    records[dir / "empty.jpg"] = ImageMeta{};
    records[dir / "scores.jpg"].ai_rating_technical = 4;   // not worth storing alone
    records["/elsewhere/out.jpg"].stars = 2;               // not inside the folder
    records[dir / "\xFF.jpg"].stars = 1;                   // name not UTF-8: skipped
    EXPECT_TRUE(save_folder_state(dir.str(), records).ok());
    // The same stored file as in ExactText, where the key was the bare name, so the folder part
    // must have been cut off the path.
    EXPECT_EQ(vntest::slurp(state), vntest::golden("three_stars.json"));
    // No temporary file may stay beside the state file after a successful save.
    EXPECT_FALSE(std::filesystem::exists(state + ".tmp"));

    // Loading puts the folder back in front of the name, so the key equals the one that was saved.
    auto loaded = load_folder_state(dir.str());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.begin()->first, dir / "IMG_0001.JPG");

    // With no stars this record holds nothing worth storing either. The map still has five
    // entries, so deletion depends on what would be written, not on the map being empty.
    records[dir / "IMG_0001.JPG"].stars = 0;
    EXPECT_TRUE(save_folder_state(dir.str(), records).ok());
    EXPECT_FALSE(std::filesystem::exists(state));
}

// The sidecars a save has not yet brought up to date are named after the entries, also in a file without
// any; a reader skips that member whatever its form, and the records read as ever.
// Another program's newer values kept in sidecars are named after the pending sidecars, by property name; a
// member of another form, or a name it does not know, is skipped and the records read as they are.
TEST(StateFile, NewerValuesInSidecarsAreNamedAfterThePendingOnes) {
    NewerInSidecars newer;
    newer["A.xmp"].rating = true;
    newer["A.xmp"].texts[4] = true;  // city
    newer["B.xmp"].keywords = true;
    // operator[] creates the entry, so the map holds a C.xmp with no property set.
    newer["C.xmp"];  // nothing: not written
    std::map<std::string, ImageMeta> entries;
    entries["A.jpg"].stars = 3;
    const std::string text = serialize_state_file(entries, {{"A.xmp", "00ff00ff00ff00ff"}}, newer);
    // The match ends with the closing brace of the root, so this member comes last and the pending
    // sidecars before it. Within A.xmp, rating is written before city.
    EXPECT_NE(text.find("\n  },\n  \"newer_in_sidecars\": {\n    \"A.xmp\": [\"rating\", \"city\"],\n"
                        "    \"B.xmp\": [\"keywords\"]\n  }\n}"),
              std::string::npos)
        << text;
    NewerInSidecars read;
    PendingSidecars pending;
    ASSERT_TRUE(parse_state_file(text, &pending, &read));
    // The size is checked before the lookups below, because operator[] would add a missing name
    // and so change the map.
    EXPECT_EQ(read.size(), 2u);
    EXPECT_TRUE(read["A.xmp"].rating && read["A.xmp"].texts[4] && !read["A.xmp"].label);
    EXPECT_TRUE(read["B.xmp"].keywords && !read["B.xmp"].rating);
    EXPECT_EQ(pending.size(), 1u);
    // When no sidecar has anything to name, the whole member is left out and the text equals one
    // written without the argument.
    EXPECT_EQ(serialize_state_file(entries), serialize_state_file(entries, {}, {{"C.xmp", SidecarNews{}}}));
    // Three wrong forms: a number for the member, a text where a list belongs, and a list with an
    // unknown name and a number. In the last one no known property remains, so a.xmp itself is not
    // listed either.
    for (const char* odd : {R"({"entries": {"a.jpg": {"stars": 3}}, "newer_in_sidecars": 3})",
                            R"({"entries": {"a.jpg": {"stars": 3}}, "newer_in_sidecars": {"a.xmp": "rating"}})",
                            R"({"entries": {"a.jpg": {"stars": 3}}, "newer_in_sidecars": {"a.xmp": ["stars", 2]}})"}) {
        NewerInSidecars got;
        auto records = parse_state_file(odd, nullptr, &got);
        ASSERT_TRUE(records) << odd;
        EXPECT_EQ(records->at("a.jpg").stars, 3) << odd;
        EXPECT_TRUE(got.empty()) << odd;
    }
}

TEST(StateFile, PendingSidecarsAreNamedAfterTheEntries) {
    const PendingSidecars pending = {{"IMG_1.xmp", "00ff00ff00ff00ff"}, {"été.xmp", "0123456789abcdef"}};
    // With no records, entries is still written, as {} on one line, since a root object without it
    // would be refused on reading.
    EXPECT_EQ(serialize_state_file({}, pending), "{\n  \"entries\": {},\n  \"pending_sidecars\": {\n"
                                                 "    \"IMG_1.xmp\": \"00ff00ff00ff00ff\",\n"
                                                 "    \"été.xmp\": \"0123456789abcdef\"\n  }\n}");
    std::map<std::string, ImageMeta> entries;
    entries["a.jpg"].stars = 3;
    PendingSidecars read;
    auto parsed = parse_state_file(serialize_state_file(entries, pending), &read);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->at("a.jpg").stars, 3);
    EXPECT_EQ(read, pending);

    // Wrong values are dropped one by one: in the second row the number for a.xmp goes while b.xmp
    // stays, and its "x" shows that the form of the text is not checked. That row also puts the
    // member before entries, so the order in the file does not matter to the reader.
    const std::pair<const char*, PendingSidecars> odd[] = {
        {R"({"entries": {"a.jpg": {"stars": 3}}, "pending_sidecars": 3})", {}},
        {R"({"pending_sidecars": {"a.xmp": 5, "b.xmp": "x"}, "entries": {"a.jpg": {"stars": 3}}})", {{"b.xmp", "x"}}},
        {R"({"entries": {"a.jpg": {"stars": 3}}, "pending_sidecars": ["a.xmp"]})", {}},
    };
    for (const auto& [text, named] : odd) {
        PendingSidecars got;
        auto records = parse_state_file(text, &got);
        ASSERT_TRUE(records) << text;
        EXPECT_EQ(records->at("a.jpg").stars, 3) << text;
        EXPECT_EQ(got, named) << text;
    }

    // Pending sidecars keep a file that has no record; without them it goes.
    Scratch dir;
    // Saved with no records at all, so the pending sidecars alone must be the reason the file
    // exists.
    EXPECT_TRUE(save_folder_state(dir.str(), {}, pending).ok());
    PendingSidecars loaded;
    EXPECT_TRUE(load_folder_state(dir.str(), &loaded).empty());
    EXPECT_EQ(loaded, pending);
    // The same save without the pending argument leaves nothing to store, and the file made above
    // is deleted.
    EXPECT_TRUE(save_folder_state(dir.str(), {}).ok());
    EXPECT_FALSE(std::filesystem::exists(dir / ".vornetta.json"));
}

// A sidecar pass under way is named last, with another program's sidecars by digest and properties; the
// member of any form says a pass was under way, and only its sidecars of the full form are read. Older
// versions read the records as ever.
TEST(StateFile, ASidecarPassUnderWayIsNamedLast) {
    // The headline is set before the rating here, but the expected text names rating first: the
    // order of writing is fixed and does not follow the order of setting.
    SidecarPassUnderWay pass;
    pass["A.xmp"].digest = "00ff00ff00ff00ff";
    pass["A.xmp"].properties.texts[2] = true;  // headline
    pass["A.xmp"].properties.rating = true;
    std::map<std::string, ImageMeta> entries;
    entries["A.jpg"].stars = 3;
    const std::string text = serialize_state_file(entries, {}, {}, pass);
    EXPECT_NE(text.find("\n  },\n  \"sidecars_under_way\": {\n    \"A.xmp\": {\"digest\": \"00ff00ff00ff00ff\", "
                        "\"properties\": [\"rating\", \"headline\"]}\n  }\n}"),
              std::string::npos)
        << text;
    // A pass with no sidecars is still written, as an empty object, because the presence of the
    // member carries the meaning.
    EXPECT_NE(serialize_state_file({}, {}, {}, SidecarPassUnderWay{}).find("\"sidecars_under_way\": {}\n}"),
              std::string::npos);
    // The optional keeps two states apart: no value means no pass was under way, an empty map
    // means one was but names no sidecar.
    std::optional<SidecarPassUnderWay> read;
    ASSERT_TRUE(parse_state_file(text, nullptr, nullptr, &read));
    EXPECT_EQ(read, pass);
    EXPECT_EQ(parse_state_file(text), (std::map<std::string, ImageMeta>{{"A.jpg", entries["A.jpg"]}}));

    // Without the member the result is no value; with a number in its place it is an empty pass.
    // In the last row each sidecar has one fault, namely a text for an object, a number for the
    // digest, or an unknown property, and all three are dropped while the pass itself still
    // counts.
    const std::pair<const char*, std::optional<SidecarPassUnderWay>> odd[] = {
        {R"({"entries": {"a.jpg": {"stars": 3}}})", std::nullopt},
        {R"({"entries": {"a.jpg": {"stars": 3}}, "sidecars_under_way": 3})", SidecarPassUnderWay{}},
        {R"({"entries": {"a.jpg": {"stars": 3}}, "sidecars_under_way": {"a.xmp": "x", "b.xmp": {"digest": 2,
            "properties": ["rating"]}, "c.xmp": {"digest": "x", "properties": ["stars"]}}})",
         SidecarPassUnderWay{}},
    };
    for (const auto& [odd_text, named] : odd) {
        // Filled beforehand, so the test fails if the parser leaves the old content in place. In
        // the first row it must even be reset to no value.
        std::optional<SidecarPassUnderWay> got = SidecarPassUnderWay{{"z.xmp", {}}};
        auto records = parse_state_file(odd_text, nullptr, nullptr, &got);
        ASSERT_TRUE(records) << odd_text;
        EXPECT_EQ(records->at("a.jpg").stars, 3) << odd_text;
        EXPECT_EQ(got, named) << odd_text;
    }

    // A pass under way keeps a file that has no record.
    Scratch dir;
    EXPECT_TRUE(save_folder_state(dir.str(), {}, {}, {}, SidecarPassUnderWay{}).ok());
    std::optional<SidecarPassUnderWay> loaded;
    EXPECT_TRUE(load_folder_state(dir.str(), nullptr, nullptr, nullptr, &loaded).empty());
    EXPECT_EQ(loaded, SidecarPassUnderWay{});
}

// Loading an invalid file gives no records, and the next save moves on without losing the user's
// text: it ends up unchanged under a name starting with .vornetta.json.invalid-, while a valid
// file takes the usual name.
TEST(StateFile, InvalidFileIsKeptAsideBeforeTheFirstWrite) {
    Scratch dir;
    std::string state = dir / ".vornetta.json";
    // The comma after the 3 is the only mistake, and it is enough to refuse the file.
    const std::string typo = R"({"entries": {"a.jpg": {"stars": 3,}}})";
    vntest::spit(state, typo);
    EXPECT_TRUE(load_folder_state(dir.str()).empty());

    std::map<std::string, ImageMeta> records;
    records[dir / "b.jpg"].stars = 1;
    EXPECT_TRUE(save_folder_state(dir.str(), records).ok());
    EXPECT_TRUE(parse_state_file(vntest::slurp(state)));
    // The rest of the name after the prefix is not fixed by this test, so the folder is searched.
    // Exactly one copy must be there.
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        std::string name = e.path().filename().string();
        // rfind with position 0 looks at the start of the name alone, which makes it a starts-with
        // test.
        if (name.rfind(".vornetta.json.invalid-", 0) == 0) {
            ++aside;
            EXPECT_EQ(vntest::slurp(e.path().string()), typo);
        }
    }
    EXPECT_EQ(aside, 1);
}

// Covers both ways a save can change the file, rewriting and deleting. On POSIX, renaming over a
// file or deleting it needs write permission on the folder, not on the file, so a read-only file
// does not by itself stop either; the save must report failure for both.
TEST(StateFile, ReadOnlyFileKeepsItsContent) {
    Scratch dir;
    std::string state = dir / ".vornetta.json";
    std::map<std::string, ImageMeta> records;
    records[dir / "a.jpg"].stars = 2;
    EXPECT_TRUE(save_folder_state(dir.str(), records).ok());
    std::string before = vntest::slurp(state);
    vntest::make_read_only(state);
    records[dir / "a.jpg"].stars = 4;
    EXPECT_FALSE(save_folder_state(dir.str(), records).ok());
    EXPECT_EQ(vntest::slurp(state), before);
    // Zero stars leave nothing to store, so this save would delete the file if it were writable.
    records[dir / "a.jpg"].stars = 0;
    EXPECT_FALSE(save_folder_state(dir.str(), records).ok());
    EXPECT_TRUE(std::filesystem::exists(state));
}

// Names are read as the writer writes them: one record per photo, whatever way its name is spelt, and none
// for a name outside the folder, which the writer could never write back.
TEST(StateFile, NamesAreNormalisedOnReading) {
    Scratch dir;
    // sub/../b.jpg comes down to b.jpg and ./c.jpg to c.jpg, while ../out.jpg and /etc/x.jpg lie
    // outside the folder. Five names therefore give two records.
    vntest::spit(dir / ".vornetta.json", R"({"entries": {"b.jpg": {"stars": 2}, "sub/../b.jpg": {"stars": 4},
        "./c.jpg": {"stars": 1}, "../out.jpg": {"stars": 5}, "/etc/x.jpg": {"stars": 5}}})");
    auto loaded = load_folder_state(dir.str());
    std::vector<std::string> keys;
    for (const auto& [path, m] : loaded) keys.push_back(path);
    EXPECT_EQ(keys, (std::vector<std::string>{dir / "b.jpg", dir / "c.jpg"}));
    EXPECT_TRUE(save_folder_state(dir.str(), loaded).ok());
    auto again = load_folder_state(dir.str());
    EXPECT_EQ(again.size(), 2u);
    // Which of the two b.jpg records wins, 2 or 4 stars, is left open here; the value loaded first
    // must merely survive saving and loading again.
    EXPECT_EQ(again.at(dir / "b.jpg").stars, loaded.at(dir / "b.jpg").stars);
}

// The folder holds the state file but no gone.jpg. Neither loading nor saving may drop a record
// because its photo is missing, so the 4 stars are still there after a full round trip.
TEST(StateFile, RecordsOfPhotosNoLongerThereAreKept) {
    Scratch dir;
    vntest::spit(dir / ".vornetta.json", R"({"entries": {"gone.jpg": {"stars": 4}}})");
    auto loaded = load_folder_state(dir.str());
    EXPECT_TRUE(save_folder_state(dir.str(), loaded).ok());
    auto again = load_folder_state(dir.str());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again.at(dir / "gone.jpg").stars, 4);
}

}  // namespace
}  // namespace vn
