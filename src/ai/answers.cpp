// What the model is sent and what its answers become: chat requests of the photo tasks, the image encoding,
// the answer's JSON and its outcome, and the small texts of the console entries. Pure functions.
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "ai/ai.h"
#include "decoder/decoder.h"
#include "info/unicode.h"

namespace vn {

using json = nlohmann::json;

std::string_view prompt_for(AiTask task) {
    switch (task) {
    case AiTask::Describe: return DESCRIBE_PROMPT;
    case AiTask::Rate: return RATE_PROMPT;
    case AiTask::Adjust: return ADJUST_PROMPT;
    case AiTask::Analyse: return ANALYSE_PROMPT;
    }
    return DESCRIBE_PROMPT;
}

ChatRequest photo_chat_request(AiTask task, const std::string& model, const std::string& image_b64) {
    ChatRequest request;
    request.model = model;
    request.prompt = std::string(prompt_for(task));
    request.images = {image_b64};
    request.json = task != AiTask::Describe;
    request.temperature = task == AiTask::Describe ? 0.2 : 0.1;
    return request;
}

std::string fill_burst_prompt(std::size_t count) {
    const std::string number = std::to_string(count);
    std::string out;
    std::string_view rest = BURST_PROMPT;
    for (std::size_t hole; (hole = rest.find("{}")) != std::string_view::npos;) {
        out.append(rest.substr(0, hole));
        out.append(number);
        rest.remove_prefix(hole + 2);
    }
    out.append(rest);
    return out;
}

// [SECTION] The answer's JSON -------------------------------------------------------------------------------

namespace {

// How many "{" an answer may offer as starts of its object before the search gives up; each try scans
// ahead once, so a hostile answer of braces costs at most this many passes.
constexpr int MAX_OBJECT_STARTS = 64;

// End (one past the matching "}") of the object that starts at text[start] == '{', strings respected.
std::optional<std::size_t> object_end(std::string_view text, std::size_t start) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '{') ++depth;
        else if (c == '}' && --depth == 0) return i + 1;
    }
    return std::nullopt;
}

std::optional<json> parse_whole(std::string_view text) {
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string_view> extract_json_block(std::string_view text) {
    std::size_t from = 0;
    for (int tries = 0; tries < MAX_OBJECT_STARTS; ++tries) {
        const std::size_t start = text.find('{', from);
        if (start == std::string_view::npos) return std::nullopt;
        if (auto end = object_end(text, start)) {
            const std::string_view block = text.substr(start, *end - start);
            if (parse_whole(block)) return block;
        }
        from = start + 1;
    }
    return std::nullopt;
}

std::optional<json> parse_answer_json(std::string_view answer) {
    if (auto whole = parse_whole(trim_unicode(answer))) return whole;
    if (auto block = extract_json_block(answer)) return parse_whole(*block);
    return std::nullopt;
}

std::optional<std::uint8_t> read_rating(const json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();  // number_unsigned and number_integer convert exactly enough here
    // A score with a fraction (4.5) is no score, as one out of range: it is not rounded into one.
    if (!std::isfinite(v) || v != std::floor(v) || v < 1 || v > 5) return std::nullopt;
    return static_cast<std::uint8_t>(v);
}

namespace {

std::optional<std::string> string_member(const json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view t = trim_unicode(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// A comment as the model gave it (not trimmed), or none when it holds nothing but white space: an empty
// comment never replaces the photo's earlier one.
std::optional<std::string> comment_member(const json& value) {
    std::optional<std::string> text = string_member(value, "commentaire");
    if (text && trim_unicode(*text).empty()) return std::nullopt;
    return text;
}

// The scores and the comment of a rating answer (Ratings and Analysis alike). Models drift from the format:
// an answer with other scores or a comment but no usable overall score reads that score as 0, so that its
// record is kept with what it holds; a 0 gives no stars.
template <typename Scores>
void read_scores(const json& value, Scores& out) {
    out.comment = comment_member(value);
    out.artistic = read_rating(value, "artistique");
    out.technical = read_rating(value, "technique");
    out.overall = read_rating(value, "global");
    if (!out.overall && (out.comment || out.artistic || out.technical)) out.overall = 0;
}

}  // namespace

ProposedAdjustments read_proposed_adjustments(const json& value, int* present) {
    ProposedAdjustments out;
    float* fields[] = {&out.exposure, &out.contrast, &out.highlights, &out.shadows, &out.whites,
                       &out.blacks,   &out.clarity,  &out.texture,    &out.dehaze,  &out.vibrance,
                       &out.saturation, &out.temperature, &out.tint};
    static_assert(std::size(fields) == ADJUSTMENT_KEYS.size());
    int count = 0;
    if (value.is_object()) {
        for (std::size_t i = 0; i < ADJUSTMENT_KEYS.size(); ++i) {
            auto it = value.find(ADJUSTMENT_KEYS[i]);
            if (it == value.end() || !it->is_number()) continue;
            const float v = static_cast<float>(it->get<double>());
            if (!std::isfinite(v)) continue;  // 1e300 is no proposal
            *fields[i] = v;
            ++count;
        }
    }
    if (present) *present = count;
    return out;
}

AiOutcome answer_to_outcome(AiTask task, std::string_view answer) {
    if (task == AiTask::Describe) {
        const std::string_view text = trim_unicode(answer);
        if (text.empty()) return AiError{both_languages("Description vide", "Empty description")};
        return AiDescription{std::string(text)};
    }
    auto value = parse_answer_json(answer);
    if (!value) return AiError{both_languages("Parse JSON échoué: ", "JSON parse failed: ") + std::string(answer)};
    const AiError nothing{both_languages("Aucune valeur valide dans la réponse: ", "No valid value in the answer: ") +
                          std::string(answer)};
    switch (task) {
    case AiTask::Describe: break;
    case AiTask::Rate: {
        AiRatings r;
        read_scores(*value, r);
        if (!r.comment && !r.artistic && !r.technical && !r.overall) return nothing;
        return r;
    }
    case AiTask::Adjust: {
        int present = 0;
        AiAdjustments a{read_proposed_adjustments(*value, &present)};
        if (present == 0) return nothing;
        return a;
    }
    case AiTask::Analyse: {
        AiAnalysis a;
        a.description = trimmed_text(string_member(*value, "description"));
        read_scores(*value, a);
        int present = 0;
        a.adjustments = read_proposed_adjustments(*value, &present);
        if (!a.description && !a.comment && !a.artistic && !a.technical && !a.overall && present == 0) return nothing;
        return a;
    }
    }
    return nothing;
}

// [SECTION] Image encoding ----------------------------------------------------------------------------------

std::string base64_encode(std::string_view bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string encode_jpeg_base64(const RgbaImage& image, std::uint32_t resolution) {
    const std::uint32_t w = image.width, h = image.height;
    if (w == 0 || h == 0 || image.pixels.size() != std::size_t(w) * h * 4) return {};
    const float scale = std::min(static_cast<float>(resolution) / static_cast<float>(std::max(w, h)), 1.0f);
    std::uint32_t nw = w, nh = h;
    if (scale < 0.99f) {
        nw = static_cast<std::uint32_t>(scale * static_cast<float>(w));
        nh = static_cast<std::uint32_t>(scale * static_cast<float>(h));
    }
    if (nw == 0 || nh == 0) return {};
    std::vector<std::uint8_t> bytes;
    if (nw == w && nh == h) {
        bytes = encode_jpeg(image, 85);
    } else {
        bytes = encode_jpeg(resize_nearest(image, nw, nh), 85);
    }
    if (bytes.empty()) return {};
    return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// [SECTION] Console texts -----------------------------------------------------------------------------------

std::string utc_time_of_day(std::chrono::system_clock::time_point when) {
    const std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    const std::int64_t of_day = seconds < 0 ? 0 : seconds % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(of_day / 3600), int(of_day / 60 % 60), int(of_day % 60));
    return text;
}

std::string ai_file_label(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || !utf8_is_valid(name)) return {};
    return std::string(name);
}

}  // namespace vn
