// Sidecar values through a folder's opening and saving: bytes that are not UTF-8, an AI description beside a
// caption, properties by namespace, the crop in the stored frame of a photo turned upright by its orientation.
#include <thread>

#include "app/decode_workers/decode_workers.h"
#include "app/library/library.h"
#include "decoder/decoder.h"
#include "info/unicode.h"
#include "test_util.h"
#include "xmp/xmp.h"
#include "support/records.h"

namespace vn {

// Found by GoogleTest beside LangText, so that a failed comparison shows the items.
inline void PrintTo(const LangText& item, std::ostream* os) { *os << item.lang << ": \"" << item.text << '"'; }

namespace {

using vntest::Scratch;
namespace fs = std::filesystem;

// The thumbnail workers of opened folders write their disk cache under LOCALAPPDATA: keep it in a folder of
// this test run.
std::unique_ptr<App> make_app() {
    static Scratch dir;
    static const vntest::EnvGuard env("LOCALAPPDATA", dir.str().c_str());
    return vntest::app_with_exif_channel();
}

using vntest::finish_workers;

// Makes `photo` the focused one.
void focus(App& app, const std::string& photo) {
    auto it = std::find(app.displayed.begin(), app.displayed.end(), photo);
    ASSERT_NE(it, app.displayed.end()) << photo;
    app.current = static_cast<std::size_t>(it - app.displayed.begin());
}

// [SECTION] Bytes that are not UTF-8

const IptcData IPTC{"Ann Lee", "© 2024 Ann", "Headline text", "Le port", {"phare", "mer"}, "Lyon", "France"};

// IPTC with `bad` in the middle of one field (0 to 5 the texts of IPTC_TEXTS, 6 the first keyword).
IptcData with_bytes_in(std::size_t field, const std::string& bad) {
    IptcData i = IPTC;
    std::string& text = field < std::size(IPTC_TEXTS) ? i.*IPTC_TEXTS[field] : i.keywords[0];
    text.insert(text.size() / 2, bad);
    return i;
}

// Another program's sidecar of every IPTC field, its values written as they are (no escape is needed).
std::string other_programs_sidecar(const IptcData& i) {
    return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Other Editor 2.1\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
           "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
           "    xmp:Rating=\"1\" photoshop:Headline=\"" + i.headline + "\" photoshop:City=\"" + i.city +
           "\" photoshop:Country=\"" + i.country + "\">\n"
           "   <dc:creator><rdf:Seq><rdf:li>" + i.creator + "</rdf:li></rdf:Seq></dc:creator>\n"
           "   <dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">" + i.copyright + "</rdf:li></rdf:Alt></dc:rights>\n"
           "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + i.caption +
           "</rdf:li></rdf:Alt></dc:description>\n"
           "   <dc:subject><rdf:Bag><rdf:li>" + i.keywords[0] + "</rdf:li><rdf:li>" + i.keywords[1] +
           "</rdf:li></rdf:Bag></dc:subject>\n"
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

// A sequence that is not UTF-8 in one IPTC value reads as U+FFFD (one per byte) in that value alone; every
// other value of the sidecar is read, kept by the next save and found again by the next opening.
TEST(SidecarBytes, ASequenceThatIsNotUtf8CostsOnlyTheValueItStandsIn) {
    const std::pair<const char*, std::string> sequences[] = {
        {"lone surrogate", "\xED\xA0\x80"},
        {"overlong", "\xC0\xAF"},
        {"truncated", "\xE2\x82"},
        {"0xFF", "\xFF"},
    };
    constexpr std::size_t FIELDS = std::size(IPTC_TEXTS) + 1;
    for (bool ours : {true, false}) {
        for (const auto& [what, bad] : sequences) {
            SCOPED_TRACE(std::string(ours ? "our sidecar, " : "another program's sidecar, ") + what);
            Scratch dir;
            std::vector<IptcData> expected;
            for (std::size_t f = 0; f < FIELDS; ++f) {
                const std::string photo = dir / ("p" + std::to_string(f) + ".jpg");
                vntest::spit(photo, "x");
                const IptcData written = with_bytes_in(f, bad);
                ImageMeta m;
                m.stars = 1;
                m.iptc = written;
                vntest::spit(sidecar_path(photo), ours ? build_xmp_sidecar(path_file_name(photo), m, {}, std::nullopt)
                                                       : other_programs_sidecar(written));
                expected.push_back(with_bytes_in(f, utf8_repair(bad)));
            }
            if (ours) {
                // The template writes what XML can hold: put the bytes back where it replaced them.
                for (std::size_t f = 0; f < FIELDS; ++f) {
                    const std::string sidecar = dir / ("p" + std::to_string(f) + ".xmp");
                    std::string text = vntest::slurp(sidecar);
                    const std::string repaired = xml_escape(utf8_repair(bad));
                    std::size_t at = text.find(repaired);
                    ASSERT_NE(at, std::string::npos);
                    vntest::spit(sidecar, text.replace(at, repaired.size(), bad));
                }
            }
            auto app = make_app();
            open_folder(*app, dir.str());
            for (std::size_t f = 0; f < FIELDS; ++f) {
                const std::string photo = dir / ("p" + std::to_string(f) + ".jpg");
                ASSERT_TRUE(vntest::records(*app).meta.count(photo)) << f;
                EXPECT_EQ(vntest::records(*app).meta.at(photo).iptc, expected[f]) << f;
                focus(*app, photo);
                set_stars(*app, 3);
            }
            save_pending_changes(*app);
            drain_save_results(*app);
            EXPECT_FALSE(app->save_error) << *app->save_error;
            finish_workers(*app);

            auto again = make_app();
            open_folder(*again, dir.str());
            for (std::size_t f = 0; f < FIELDS; ++f) {
                const std::string photo = dir / ("p" + std::to_string(f) + ".jpg");
                const std::string text = vntest::slurp(sidecar_path(photo));
                EXPECT_TRUE(utf8_is_valid(text)) << f;
                EXPECT_TRUE(check_well_formed(text).ok()) << f;
                const XmpValues read = read_xmp_values(text);
                EXPECT_EQ(read.rating, 3) << f;
                EXPECT_EQ(read.iptc, expected[f]) << f;
                EXPECT_EQ(vntest::records(*again).meta.at(photo).iptc, expected[f]) << f;
                if (!ours) {
                    const auto exiv2 = vntest::exiv2_reads(text);
                    EXPECT_EQ(exiv2.count("Xmp.photoshop.City"), 1u) << f;
                    EXPECT_EQ(exiv2.count("Xmp.dc.subject"), 1u) << f;
                }
            }
            finish_workers(*again);
        }
    }
}

// A text in UTF-16 is no sidecar text: it gives no value and is left as it is.
TEST(SidecarBytes, ATextInUtf16IsNotRead) {
    for (const std::string& text : {std::string("\xFF\xFE<\0x\0", 6), std::string("<\0x\0", 4),
                                   std::string("\xFE\xFF\0<\0x", 6)}) {
        EXPECT_FALSE(reads_as_utf8(text));
    }
    EXPECT_TRUE(reads_as_utf8("<x a=\"\xFF\"/>"));
    EXPECT_TRUE(reads_as_utf8(""));
}

// [SECTION] The AI description beside the caption

// A sidecar another program wrote with its own rating and, when given, its caption.
std::string other_programs_rated(const std::string& caption) {
    std::string text =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Other Editor 2.1\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmp:Rating=\"2\">\n";
    if (!caption.empty())
        text += "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + caption +
                "</rdf:li></rdf:Alt></dc:description>\n";
    return text + "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
}

void set_iptc_text(App& app, const std::string& photo, std::string IptcData::*field, const std::string& text) {
    edit_record(app, photo, [&](ImageMeta& m) {
        if (!m.iptc) m.iptc.emplace();
        (*m.iptc).*field = text;
    });
}

// The AI description goes into the sidecar as its French item and stays there, never read back as the
// photographer's caption: through two openings and a save, no program reads a caption that nobody typed;
// another program's caption stays the caption, and one typed beside the AI text keeps both.
TEST(AiDescription, IsNeverReadBackAsTheCaption) {
    const std::string ai = "Un phare au couchant, la mer calme";
    Scratch dir;
    struct Photo {
        const char* name;
        const char* sidecar;       // none: no sidecar
        std::string caption;       // the caption the sidecar has (another program's)
    };
    const Photo photos[] = {
        {"ours.jpg", "ours", ""},           // rated here, our sidecar
        {"bare.jpg", nullptr, ""},          // nothing but the description
        {"other.jpg", "other", ""},         // another program's sidecar without a caption
        {"captioned.jpg", "other", "Légende du photographe"},
    };
    for (const Photo& p : photos) {
        vntest::spit(dir / p.name, "x");
        if (p.sidecar && std::string_view(p.sidecar) == "other")
            vntest::spit(sidecar_path(dir / p.name), other_programs_rated(p.caption));
    }
    {
        auto app = make_app();
        open_folder(*app, dir.str());
        focus(*app, dir / "ours.jpg");
        set_stars(*app, 2);
        for (const Photo& p : photos) set_ai_description(*app, dir / p.name, ai);
        save_pending_changes(*app);
        finish_workers(*app);
    }
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening + 1));
        auto app = make_app();
        open_folder(*app, dir.str());
        for (const Photo& p : photos) {
            const ImageMeta& m = vntest::records(*app).meta.at(dir / p.name);
            EXPECT_EQ(m.ai_description, ai) << p.name;
            EXPECT_EQ(m.iptc ? m.iptc->caption : std::string(), p.caption) << p.name;
        }
        if (opening == 1)
            for (const Photo& p : photos) set_iptc_text(*app, dir / p.name, &IptcData::headline, "Le phare");
        save_pending_changes(*app);
        finish_workers(*app);
    }
    std::vector<std::string> files;
    for (const Photo& p : photos) files.push_back(sidecar_path(dir / p.name));
    for (std::size_t k = 0; k < files.size(); ++k) {
        const std::string text = vntest::slurp(files[k]);
        const XmpValues v = read_xmp_values(text);
        EXPECT_EQ(v.descriptions.size(), photos[k].caption.empty() ? 1u : 2u) << photos[k].name;
        EXPECT_EQ(v.iptc->headline, "Le phare") << photos[k].name;
    }
    if (auto exiftool = vntest::exiftool_reads(files)) {
        for (std::size_t k = 0; k < files.size(); ++k) {
            const nlohmann::json& read = (*exiftool)[k];
            EXPECT_EQ(read.value("XMP-dc:Description-fr", ""), ai) << photos[k].name;
            EXPECT_EQ(read.value("XMP-dc:Description", ""), photos[k].caption) << photos[k].name;
            EXPECT_EQ(read.value("XMP-photoshop:Headline", ""), "Le phare") << photos[k].name;
        }
    }

    // A caption typed beside the AI text: both stay, each in its own item.
    {
        auto app = make_app();
        open_folder(*app, dir.str());
        for (const Photo& p : photos) set_iptc_text(*app, dir / p.name, &IptcData::caption, "Ma légende");
        save_pending_changes(*app);
        finish_workers(*app);
    }
    auto app = make_app();
    open_folder(*app, dir.str());
    for (const Photo& p : photos) {
        EXPECT_EQ(vntest::records(*app).meta.at(dir / p.name).iptc->caption, "Ma légende") << p.name;
        EXPECT_EQ(vntest::records(*app).meta.at(dir / p.name).ai_description, ai) << p.name;
    }
    finish_workers(*app);
    for (std::size_t k = 0; k < files.size(); ++k) {
        const XmpValues v = read_xmp_values(vntest::slurp(files[k]));
        EXPECT_EQ(v.iptc->caption, "Ma légende") << photos[k].name;
        EXPECT_EQ(v.descriptions.size(), 2u) << photos[k].name;
    }
    if (auto exiftool = vntest::exiftool_reads(files)) {
        for (std::size_t k = 0; k < files.size(); ++k) {
            EXPECT_EQ((*exiftool)[k].value("XMP-dc:Description", ""), "Ma légende") << photos[k].name;
            EXPECT_EQ((*exiftool)[k].value("XMP-dc:Description-fr", ""), ai) << photos[k].name;
        }
    }
}

// A folder copied without its hidden state file, or whose state file was set aside as damaged, has only the
// sidecars to tell the AI text from the caption: our own sidecar's French item is the AI description, back in
// the records (both photos of a pair sharing the sidecar take it), and never becomes the caption that a
// rating's save then writes for every other program to show; a caption typed beside it stays the caption.
TEST(AiDescription, ComesBackAsItselfWhenTheStateFileIsMissingOrDamaged) {
    const std::string ai = "Un phare au couchant, la mer calme";
    const std::string caption = "Ma légende";
    struct Photo {
        const char* name;
        bool captioned;
    };
    const Photo photos[] = {{"captioned.jpg", true}, {"described.jpg", false}, {"pair.CR2", false}, {"pair.jpg", false}};
    Scratch original;
    for (const Photo& p : photos) vntest::spit(original / p.name, "x");
    {
        auto app = make_app();
        open_folder(*app, original.str());
        for (const char* name : {"captioned.jpg", "described.jpg", "pair.jpg"}) set_ai_description(*app, original / name, ai);
        set_iptc_text(*app, original / "captioned.jpg", &IptcData::caption, caption);
        save_pending_changes(*app);
        finish_workers(*app);
    }
    {
        // The state file says which photo of the pair was described: the other one takes nothing from the
        // sidecar they share.
        auto app = make_app();
        open_folder(*app, original.str());
        auto raw = vntest::records(*app).meta.find(original / "pair.CR2");
        EXPECT_FALSE(raw != vntest::records(*app).meta.end() && raw->second.ai_description);
        finish_workers(*app);
    }
    const std::string sidecars[] = {"captioned.xmp", "described.xmp", "pair.xmp"};
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "state file damaged" : "state file missing");
        Scratch dir;
        for (const Photo& p : photos) fs::copy_file(original / p.name, dir / p.name);
        for (const std::string& s : sidecars) fs::copy_file(original / s, dir / s);
        if (damaged) vntest::spit(dir / STATE_FILE_NAME, "{\"entries\": {\"described.jpg\": {\"stars\": 300}}}");
        for (int opening = 0; opening < 2; ++opening) {
            SCOPED_TRACE("opening " + std::to_string(opening + 1));
            auto app = make_app();
            open_folder(*app, dir.str());
            EXPECT_EQ(app->state_file_set_aside.has_value(), damaged && opening == 0);
            for (const Photo& p : photos) {
                const ImageMeta& m = vntest::records(*app).meta.at(dir / p.name);
                EXPECT_EQ(m.ai_description, ai) << p.name;
                EXPECT_EQ(m.iptc ? m.iptc->caption : std::string(), p.captioned ? caption : "") << p.name;
            }
            if (opening == 0)
                for (const char* name : {"described.jpg", "pair.CR2"}) {
                    focus(*app, dir / name);
                    set_stars(*app, 3);
                }
            save_pending_changes(*app);
            finish_workers(*app);
            const std::map<std::string, ImageMeta> stored = load_folder_state(dir.str());
            for (const Photo& p : photos) {
                auto it = stored.find(dir / p.name);
                ASSERT_NE(it, stored.end()) << p.name;
                EXPECT_EQ(it->second.ai_description, ai) << p.name;
                EXPECT_EQ(it->second.iptc ? it->second.iptc->caption : std::string(), p.captioned ? caption : "")
                    << p.name;
            }
            EXPECT_EQ(stored.at(dir / "described.jpg").stars, 3);
        }
        std::vector<std::string> files;
        for (const std::string& s : sidecars) files.push_back(dir / s);
        for (const std::string& file : files) {
            const std::vector<LangText> expected =
                file == dir / "captioned.xmp" ? std::vector<LangText>{{"x-default", caption}, {"fr", ai}}
                                              : std::vector<LangText>{{"fr", ai}};
            EXPECT_EQ(read_xmp_values(vntest::slurp(file)).descriptions, expected) << file;
        }
        auto exiftool = vntest::exiftool_reads(files);
        ASSERT_TRUE(exiftool);
        for (std::size_t k = 0; k < files.size(); ++k) {
            const nlohmann::json& read = (*exiftool)[k];
            EXPECT_EQ(read.value("XMP-dc:Description-fr", ""), ai) << files[k];
            if (k == 0) {
                EXPECT_EQ(read.value("XMP-dc:Description", ""), caption) << files[k];
                continue;
            }
            EXPECT_FALSE(read.contains("XMP-dc:Description")) << files[k] << " " << read.dump();
            EXPECT_EQ(read.value("XMP-xmp:Rating", 0), 3) << files[k];
        }
    }
}

// Without a record to tell it apart, the caption is the default-language item, else the first one.
TEST(AiDescription, TheCaptionIsTheDefaultLanguageItemOtherThanTheAiText) {
    const std::string ai = "Texte de l'IA";
    const std::vector<LangText> items = {{"fr", ai}, {"de", "Bildtext"}, {"x-default", "Caption"}};
    EXPECT_EQ(caption_among(items, {}), "Caption");
    const std::string* ai_texts[] = {&ai};
    EXPECT_EQ(caption_among(items, ai_texts), "Caption");
    EXPECT_EQ(caption_among({items[0], items[1]}, {}), ai);
    EXPECT_EQ(caption_among({items[0], items[1]}, ai_texts), "Bildtext");
    EXPECT_EQ(caption_among({items[0]}, ai_texts), "");
    // A default-language item holding the AI text (written so by an earlier save) is no caption either.
    EXPECT_EQ(caption_among({{"x-default", ai}, {"fr", ai}}, ai_texts), "");
}

// Our own sidecar's caption is its default-language item alone and its lone French item the AI description;
// another program's reads as it always has, and so does one of ours whose caption an earlier save made of the
// AI text (nothing tells it from a caption typed the same).
TEST(AiDescription, OurSidecarsFrenchItemIsTheAiDescriptionAndNeverTheCaption) {
    const std::string ai = "Texte de l'IA", caption = "Ma légende";
    auto sidecar = [](const char* toolkit, const std::vector<LangText>& items) {
        std::string text = std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"") + toolkit + "\">\n"
                           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                           "  <rdf:Description rdf:about=\"a.jpg\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                           "   <dc:description>\n    <rdf:Alt>\n";
        for (const LangText& item : items)
            text += "     <rdf:li xml:lang=\"" + item.lang + "\">" + item.text + "</rdf:li>\n";
        return text + "    </rdf:Alt>\n   </dc:description>\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
    };
    struct Case {
        const char* name;
        const char* toolkit;
        std::vector<LangText> items;
        std::string caption;
        std::optional<std::string> ai;
    };
    const Case cases[] = {
        {"ours, the AI text alone", XMP_TOOLKIT, {{"fr", ai}}, "", ai},
        {"ours, a caption beside it", XMP_TOOLKIT, {{"x-default", caption}, {"fr", ai}}, caption, ai},
        {"ours, the caption an earlier save made of it", XMP_TOOLKIT, {{"x-default", ai}, {"fr", ai}}, ai,
         std::nullopt},
        {"ours, another language", XMP_TOOLKIT, {{"de", "Bildtext"}}, "", std::nullopt},
        {"ours, two French items", XMP_TOOLKIT, {{"fr", ai}, {"fr", "Autre"}}, "", std::nullopt},
        {"another program's, the AI text alone", "Other Editor 2.1", {{"fr", ai}}, ai, std::nullopt},
        {"another program's, a caption beside it", "Other Editor 2.1", {{"x-default", caption}, {"fr", ai}}, caption,
         std::nullopt},
        {"another program's, another language", "Other Editor 2.1", {{"de", "Bildtext"}}, "Bildtext", std::nullopt},
    };
    for (const Case& c : cases) {
        const XmpValues v = read_xmp_values(sidecar(c.toolkit, c.items));
        EXPECT_EQ(v.iptc ? v.iptc->caption : std::string(), c.caption) << c.name;
        EXPECT_EQ(v.ai_description, c.ai) << c.name;
        EXPECT_EQ(v.descriptions, c.items) << c.name;
    }
    // The template's own text with the note the AI tick puts in.
    const std::optional<std::string> described = insert_xmp_description(build_xmp_sidecar("a.jpg", {}, {}, {}), ai);
    ASSERT_TRUE(described);
    const XmpValues v = read_xmp_values(*described);
    EXPECT_FALSE(v.iptc);
    EXPECT_EQ(v.ai_description, ai);
}

// [SECTION] Properties by namespace

// A rating and a label are read by their namespace, whatever prefix the file binds to it, in the forms other
// programs write them, and never from a comment: as exiftool reads them.
TEST(SidecarReader, PropertiesAreReadByNamespaceAndNeverFromComments) {
    const std::string head = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
                             "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
    const std::string tail = "</rdf:RDF></x:xmpmeta>";
    const std::string xmp_ns = "\"http://ns.adobe.com/xap/1.0/\"";
    struct Case {
        const char* name;
        std::string description;
        int rating;
        std::optional<std::string> label;
    };
    const Case cases[] = {
        {"the older xap prefix",
         "<rdf:Description rdf:about=\"\" xmlns:xap=" + xmp_ns + " xap:Rating=\"4\" xap:Label=\"Red\"/>", 4, "Red"},
        {"a rating and a label written as lists",
         "<rdf:Description rdf:about=\"\" xmlns:xmp=" + xmp_ns + "><xmp:Rating><rdf:Seq><rdf:li>5</rdf:li></rdf:Seq>"
         "</xmp:Rating><xmp:Label><rdf:Alt><rdf:li xml:lang=\"x-default\">Blue</rdf:li></rdf:Alt></xmp:Label>"
         "</rdf:Description>",
         5, "Blue"},
        {"a rating commented out before the real one",
         "<!-- xmp:Rating=\"5\" xmp:Label=\"Red\" --><rdf:Description rdf:about=\"\" xmlns:xmp=" + xmp_ns +
             " xmp:Rating=\"2\"/>",
         2, std::nullopt},
        {"a comment in a CDATA section is none",
         "<rdf:Description rdf:about=\"\" xmlns:xmp=" + xmp_ns + "><xmp:Nickname><![CDATA[a <!-- b]]></xmp:Nickname>"
         "</rdf:Description><rdf:Description rdf:about=\"\" xmlns:xmp=" + xmp_ns + " xmp:Rating=\"3\"/>",
         3, std::nullopt},
        {"the usual prefix bound to another namespace",
         "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://example.com/other/\" xmp:Rating=\"5\" xmp:Label=\"Red\"/>",
         0, std::nullopt},
        {"another prefix bound to the namespace",
         "<rdf:Description rdf:about=\"\" xmlns:foo=" + xmp_ns + " xmlns:xmp=\"http://example.com/other/\""
         " xmp:Rating=\"5\" foo:Rating=\"3\" foo:Label=\"Green\"/>",
         3, "Green"},
        {"a longer prefix is another one",
         "<rdf:Description rdf:about=\"\" xmlns:myxmp=\"http://example.com/other/\" myxmp:Rating=\"5\"/>", 0,
         std::nullopt},
    };
    Scratch dir;
    std::vector<std::string> files;
    for (const Case& c : cases) {
        const std::string text = head + c.description + tail;
        const XmpValues v = read_xmp_values(text);
        EXPECT_EQ(v.rating, c.rating) << c.name;
        EXPECT_EQ(v.label, c.label) << c.name;
        files.push_back(dir / (std::to_string(files.size()) + ".xmp"));
        vntest::spit(files.back(), text);
    }
    // A keyword list or a caption in a comment is none either.
    const XmpValues commented = read_xmp_values(
        head + "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
               "<!-- <dc:subject><rdf:Bag><rdf:li>old</rdf:li></rdf:Bag></dc:subject> -->"
               "<dc:subject><rdf:Bag><rdf:li>new</rdf:li></rdf:Bag></dc:subject></rdf:Description>" + tail);
    ASSERT_TRUE(commented.iptc);
    EXPECT_EQ(commented.iptc->keywords, std::vector<std::string>{"new"});
    if (auto exiftool = vntest::exiftool_reads(files)) {
        for (std::size_t k = 0; k < files.size(); ++k) {
            const nlohmann::json& read = (*exiftool)[k];
            EXPECT_EQ(read.value("XMP-xmp:Rating", 0), cases[k].rating) << cases[k].name;
            EXPECT_EQ(read.contains("XMP-xmp:Label") ? std::optional<std::string>(read["XMP-xmp:Label"]) : std::nullopt,
                      cases[k].label)
                << cases[k].name;
        }
    }
}

// [SECTION] The crop in the stored frame

// A camera JPEG whose IFD0 holds an orientation, with that orientation set to `orientation`.
std::string with_orientation(std::string jpeg, int orientation) {
    const std::size_t exif = jpeg.find(std::string("Exif\0\0", 6));
    if (exif == std::string::npos) return {};
    const std::size_t tiff = exif + 6;
    const bool le = jpeg[tiff] == 'I';
    auto u16 = [&](std::size_t at) {
        const auto a = static_cast<unsigned char>(jpeg[at]), b = static_cast<unsigned char>(jpeg[at + 1]);
        return le ? unsigned(a | (b << 8)) : unsigned((a << 8) | b);
    };
    auto u32 = [&](std::size_t at) { return le ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2); };
    const std::size_t ifd = tiff + u32(tiff + 4);
    for (unsigned i = 0, n = u16(ifd); i < n; ++i) {
        const std::size_t entry = ifd + 2 + 12 * i;
        if (u16(entry) != 0x0112) continue;
        jpeg[entry + (le ? 8 : 9)] = static_cast<char>(orientation);
        return jpeg;
    }
    return {};
}

// The part of an image inside a crop whose edges fall on whole pixels.
RgbaImage part(const RgbaImage& image, const CropRect& c) {
    const auto x0 = static_cast<std::uint32_t>(std::lround(c.left * image.width));
    const auto y0 = static_cast<std::uint32_t>(std::lround(c.top * image.height));
    const auto x1 = static_cast<std::uint32_t>(std::lround(c.right * image.width));
    const auto y1 = static_cast<std::uint32_t>(std::lround(c.bottom * image.height));
    RgbaImage out;
    out.width = x1 - x0;
    out.height = y1 - y0;
    for (std::uint32_t y = y0; y < y1; ++y)
        out.pixels.insert(out.pixels.end(), image.pixels.begin() + (std::size_t(y) * image.width + x0) * 4,
                          image.pixels.begin() + (std::size_t(y) * image.width + x1) * 4);
    return out;
}

// Whether a crop of the stored pixels (as a sidecar holds it) shows, once the photo is turned upright by its
// orientation, exactly what a crop of the upright picture (as the views draw it) shows.
::testing::AssertionResult same_part(const std::string& photo, int orientation, const CropRect& stored,
                                     const CropRect& upright) {
    const std::string bytes = vntest::slurp(photo);
    Result<RgbaImage> raw = decode_jpeg_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    Result<RgbaImage> shown = decode_for_view(photo, true, 0);
    if (!raw.ok() || !shown.ok())
        return ::testing::AssertionFailure() << "cannot decode " << photo;
    const RgbaImage turned = apply_orientation(part(raw.value(), stored), orientation);
    const RgbaImage seen = part(shown.value(), upright);
    if (turned.width != seen.width || turned.height != seen.height || turned.pixels != seen.pixels)
        return ::testing::AssertionFailure() << "stored crop " << stored.left << " " << stored.top << " " << stored.right
                                             << " " << stored.bottom << " does not show the upright crop";
    return ::testing::AssertionSuccess();
}

// 480 x 360 pixels: fractions of eighths fall on whole pixels in either frame.
const char* const CAMERA_JPEG = "short-ascii-MM.jpg";
const CropRect DRAWN{0.125f, 0.25f, 0.625f, 0.875f};

// A crop drawn on the upright picture goes into the sidecar as fractions of the stored pixels, for each of
// the eight orientations, and comes back where it was drawn.
TEST(CropFrame, ACropDrawnUprightIsStoredInThePhotosOwnFrameForEachOrientation) {
    if (!fs::exists(vntest::sample_photo(CAMERA_JPEG))) GTEST_SKIP() << "test photos missing (run scripts/setup.sh)";
    const std::string camera = vntest::slurp(vntest::sample_photo(CAMERA_JPEG));
    Scratch dir;
    for (int o = 1; o <= 8; ++o) {
        const std::string photo = dir / ("o" + std::to_string(o) + ".jpg");
        const std::string turned = with_orientation(camera, o);
        ASSERT_FALSE(turned.empty());
        vntest::spit(photo, turned);
        ASSERT_EQ(read_orientation(photo), o);
    }
    {
        auto app = make_app();
        open_folder(*app, dir.str());
        for (int o = 1; o <= 8; ++o) set_crop(*app, dir / ("o" + std::to_string(o) + ".jpg"), DRAWN);
        save_pending_changes(*app);
        finish_workers(*app);
    }
    for (int o = 1; o <= 8; ++o) {
        const std::string photo = dir / ("o" + std::to_string(o) + ".jpg");
        const std::optional<CropRect> stored = read_xmp_values(vntest::slurp(sidecar_path(photo))).crop;
        ASSERT_TRUE(stored) << o;
        EXPECT_TRUE(same_part(photo, o, *stored, DRAWN)) << o;
        EXPECT_EQ(crop_to_upright(crop_to_stored(DRAWN, o), o), DRAWN) << o;
    }
    auto again = make_app();
    open_folder(*again, dir.str());
    for (int o = 1; o <= 8; ++o) EXPECT_EQ(vntest::records(*again).crops.at(dir / ("o" + std::to_string(o) + ".jpg")), DRAWN) << o;
    finish_workers(*again);
}

// A crop exiftool wrote for a portrait photo (orientation 6) shows where it was meant; it stays as written
// while the user changes something else, and a crop drawn here replaces it, with no angle.
TEST(CropFrame, ACropAnotherProgramWroteForAPortraitPhotoShowsWhereItMeantIt) {
    if (!fs::exists(vntest::sample_photo(CAMERA_JPEG))) GTEST_SKIP() << "test photos missing (run scripts/setup.sh)";
    if (vntest::run_program({"exiftool", "-ver"}) != 0) GTEST_SKIP() << "exiftool missing";
    Scratch dir;
    const std::string photo = dir / "portrait.jpg";
    vntest::spit(photo, with_orientation(vntest::slurp(vntest::sample_photo(CAMERA_JPEG)), 6));
    const std::string sidecar = dir / "portrait.xmp";
    ASSERT_EQ(vntest::run_program({"exiftool", "-q", "-XMP-crs:HasCrop=True", "-XMP-crs:CropLeft=0.25",
                                   "-XMP-crs:CropTop=0.125", "-XMP-crs:CropRight=0.75", "-XMP-crs:CropBottom=0.5",
                                   "-XMP-crs:CropAngle=3.5", "-XMP-xmp:Rating=2", sidecar}),
              0);
    const CropRect meant{0.25f, 0.125f, 0.75f, 0.5f};
    auto crop_read = [&] {
        const auto read = vntest::exiftool_reads({sidecar});
        const nlohmann::json& j = (*read)[0];
        return std::pair(CropRect{j.value("XMP-crs:CropLeft", -1.0f), j.value("XMP-crs:CropTop", -1.0f),
                                  j.value("XMP-crs:CropRight", -1.0f), j.value("XMP-crs:CropBottom", -1.0f)},
                         j.value("XMP-crs:CropAngle", -1.0f));
    };
    {
        auto app = make_app();
        open_folder(*app, dir.str());
        ASSERT_TRUE(vntest::records(*app).crops.count(photo));
        EXPECT_TRUE(same_part(photo, 6, meant, vntest::records(*app).crops.at(photo)));
        EXPECT_EQ(vntest::records(*app).crops.at(photo), (CropRect{0.5f, 0.25f, 0.875f, 0.75f}));
        focus(*app, photo);
        set_stars(*app, 4);
        save_pending_changes(*app);
        finish_workers(*app);
    }
    EXPECT_EQ(crop_read(), std::pair(meant, 3.5f));
    {
        auto app = make_app();
        open_folder(*app, dir.str());
        EXPECT_TRUE(same_part(photo, 6, meant, vntest::records(*app).crops.at(photo)));
        set_crop(*app, photo, DRAWN);
        save_pending_changes(*app);
        finish_workers(*app);
    }
    const auto [stored, angle] = crop_read();
    EXPECT_TRUE(same_part(photo, 6, stored, DRAWN));
    EXPECT_EQ(angle, 0.0f);
    EXPECT_EQ(read_xmp_values(vntest::slurp(sidecar)).rating, 4);
    auto again = make_app();
    open_folder(*again, dir.str());
    EXPECT_EQ(vntest::records(*again).crops.at(photo), DRAWN);
    finish_workers(*again);
}

}  // namespace
}  // namespace vn
