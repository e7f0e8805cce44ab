// The Ollama client over libcurl: probe, model list, chat and pull, and the reading of streamed JSON lines.
// Each function runs wholly on its calling thread; a client (one libcurl handle) is used by one thread.
//
// Index:
//   [SECTION] libcurl transfers
//   [SECTION] Streamed lines
//   [SECTION] Probe and model list
//   [SECTION] Chat
//   [SECTION] Model download
//   [SECTION] Background probe
#include <curl/curl.h>

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "ai/ai.h"
#include "info/unicode.h"
#include "platform/platform.h"

namespace vn {

using json = nlohmann::json;

namespace {

// [SECTION] libcurl transfers -----------------------------------------------------------------------------

constexpr std::size_t WHOLE_BODY_CAP = 8 * 1024 * 1024;  // "/api/tags" and "/api/show" answers

// What the write callback does with the body: keep it whole (capped), split it into lines, or stop at once.
struct Transfer {
    enum class Mode { Whole, Lines, Discard } mode = Mode::Whole;
    std::string whole;
    LineSplitter splitter;
    std::function<bool(std::string_view)> on_line;
    bool stop_at_dropped_line = false;  // a line dropped as too long ends the transfer
    // Lines: once the body has begun, the longest wait for its next line (0: none); when it passes, the
    // transfer ends with `stalled`.
    std::chrono::milliseconds line_timeout{0};
    std::optional<std::chrono::steady_clock::time_point> last_line;
    bool stalled = false;
    bool stopped = false;      // we aborted on purpose (enough read, or a callback asked to stop)
    bool overflow = false;     // the whole body went past its cap
    std::string exception;     // a callback threw: never let it cross libcurl
};

// True (and noted) when the body has begun and its last line is older than the line time-out.
bool line_stalled(Transfer& t, std::chrono::steady_clock::time_point now) {
    if (t.line_timeout.count() <= 0 || !t.last_line || now - *t.last_line <= t.line_timeout) return false;
    t.stalled = true;
    return true;
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    try {
        switch (t->mode) {
        case Transfer::Mode::Discard:
            t->stopped = true;
            return n == 0 ? 1 : 0;
        case Transfer::Mode::Whole:
            if (t->whole.size() + n > WHOLE_BODY_CAP) {
                t->overflow = true;
                return n == 0 ? 1 : 0;
            }
            t->whole.append(data, n);
            return n;
        case Transfer::Mode::Lines: {
            const auto now = std::chrono::steady_clock::now();
            if (!t->last_line) t->last_line = now;  // the body has begun
            const bool go_on = feed_lines(t->splitter, std::string_view(data, n), [&](std::string_view line) {
                t->last_line = now;
                return t->on_line(line);
            });
            if (!go_on || (t->stop_at_dropped_line && t->splitter.dropped != 0) || line_stalled(*t, now)) {
                t->stopped = true;
                return n == 0 ? 1 : 0;
            }
            return n;
        }
        }
    } catch (const std::exception& e) {
        t->exception = e.what();
    } catch (...) {
        t->exception = "exception";
    }
    t->stopped = true;
    return n == 0 ? 1 : 0;
}

// Called by libcurl about once a second even while nothing arrives: a stream without lines is ended there.
int check_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return line_stalled(*t, std::chrono::steady_clock::now()) ? 1 : 0;
}

struct HttpOutcome {
    CURLcode code = CURLE_OK;
    long status = 0;    // 0 when no answer's head arrived
    std::string error;  // libcurl's own words, when code is not OK
};

CURL* curl_of(OllamaClient& client) { return static_cast<CURL*>(client.handle.get()); }

// One request on the client's handle. The handle is reset first but keeps its open connection.
HttpOutcome perform(OllamaClient& client, std::string_view path, const std::string* post_body, Transfer& t) {
    CURL* h = curl_of(client);
    curl_easy_reset(h);
    char error_buffer[CURL_ERROR_SIZE] = {};
    const std::string url = client.base_url + std::string(path);
    const long timeout_ms = static_cast<long>(std::max<std::int64_t>(1, client.timeout.count()));
    const long connect_ms = std::min<long>(timeout_ms, static_cast<long>(AI_CONNECT_TIMEOUT.count()));

    curl_slist* headers = nullptr;
    // An empty Expect keeps libcurl from waiting for "100 Continue" before a large body (a burst's images).
    headers = curl_slist_append(headers, "Expect:");
    if (post_body) headers = curl_slist_append(headers, "Content-Type: application/json");

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // a desktop proxy variable must not capture loopback traffic
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 8192L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (t.line_timeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    }
    if (post_body) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    HttpOutcome out;
    out.code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    if (out.code != CURLE_OK) out.error = error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(out.code);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (!t.exception.empty()) throw std::runtime_error(t.exception);
    return out;
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The "error" member of a JSON object as text, or none.
std::optional<std::string> error_member(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("error");
    if (it == value.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    return dump_compact(*it);
}

std::optional<std::uint64_t> non_negative_integer(const json& value, const char* key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    return std::nullopt;  // negative integers are number_integer, fractions number_float
}

}  // namespace

void ai_global_init() { curl_global_init(CURL_GLOBAL_DEFAULT); }

std::optional<OllamaClient> make_ollama_client(std::string base_url, std::chrono::milliseconds timeout) {
    CURL* h = curl_easy_init();
    if (!h) return std::nullopt;
    OllamaClient client;
    client.base_url = std::move(base_url);
    client.timeout = timeout;
    client.handle = std::shared_ptr<void>(h, [](void* p) { curl_easy_cleanup(static_cast<CURL*>(p)); });
    return client;
}

// [SECTION] Streamed lines --------------------------------------------------------------------------------

bool feed_lines(LineSplitter& s, std::string_view bytes, const std::function<bool(std::string_view)>& on_line) {
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, lf);
        if (!s.overlong) {
            if (s.partial.size() + piece.size() > s.max_line) {
                s.overlong = true;  // dropped whole: keep nothing of it until its line feed
                s.partial.clear();
                s.partial.shrink_to_fit();
            } else {
                s.partial.append(piece);
            }
        }
        if (lf == std::string_view::npos) return true;
        bytes.remove_prefix(lf + 1);
        const bool was_overlong = s.overlong;
        s.overlong = false;
        std::string line = std::move(s.partial);
        s.partial.clear();
        if (was_overlong) {
            ++s.dropped;
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!on_line(line)) return false;
    }
    return true;
}

bool finish_lines(LineSplitter& s, const std::function<bool(std::string_view)>& on_line) {
    const bool was_overlong = s.overlong;
    s.overlong = false;
    std::string line = std::move(s.partial);
    s.partial.clear();
    if (was_overlong) ++s.dropped;
    if (was_overlong || line.empty()) return true;
    if (line.back() == '\r') line.pop_back();
    return on_line(line);
}

std::optional<json> parse_stream_line(std::string_view line) {
    if (line.empty() || !utf8_is_valid(line)) return std::nullopt;
    json value = json::parse(line.begin(), line.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// [SECTION] Probe and model list --------------------------------------------------------------------------

bool probe_ollama(const std::string& base_url, std::chrono::milliseconds timeout) {
    auto client = make_ollama_client(base_url, timeout);
    if (!client) return false;
    Transfer t;
    t.mode = Transfer::Mode::Discard;
    const HttpOutcome out = perform(*client, "/api/tags", nullptr, t);
    // Stopping at the first body byte is ours; any other error after a 2xx head still was an answer.
    return is_2xx(out.status);
}

std::optional<std::vector<ModelInfo>> parse_model_list(std::string_view body) {
    json value = json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    std::vector<ModelInfo> models;
    if (!value.is_object()) return models;
    auto list = value.find("models");
    if (list == value.end() || !list->is_array()) return models;
    for (const json& element : *list) {
        if (!element.is_object()) continue;
        auto name = element.find("name");
        if (name == element.end() || !name->is_string()) continue;
        ModelInfo info;
        info.name = name->get<std::string>();
        if (auto size = non_negative_integer(element, "size"))
            info.size_gib = static_cast<float>(*size) * std::ldexp(1.0f, -30);
        models.push_back(std::move(info));
    }
    return models;
}

std::optional<std::vector<ModelInfo>> fetch_model_list(const std::string& base_url, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto client = make_ollama_client(base_url, timeout);
    if (!client) return std::nullopt;
    Transfer t;
    const HttpOutcome out = perform(*client, "/api/tags", nullptr, t);
    if (out.code != CURLE_OK) return std::nullopt;
    auto models = parse_model_list(t.whole);
    if (!models) return std::nullopt;

    // Capabilities, when the server reports them, within what is left of the time-out.
    for (ModelInfo& model : *models) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        client->timeout = left;
        const std::string body = dump_compact(json{{"model", model.name}});
        Transfer show;
        const HttpOutcome answer = perform(*client, "/api/show", &body, show);
        if (answer.code != CURLE_OK || !is_2xx(answer.status)) continue;
        json value = json::parse(show.whole, nullptr, false);
        if (!value.is_object()) continue;
        auto caps = value.find("capabilities");
        if (caps == value.end() || !caps->is_array()) continue;
        bool vision = false;
        for (const json& cap : *caps)
            if (cap.is_string() && cap.get_ref<const std::string&>() == "vision") vision = true;
        model.vision = vision;
    }
    return models;
}

bool is_vision_model(std::string_view name) {
    const std::string lower = lower_case_full(name);
    for (std::string_view marker : VISION_MODEL_MARKERS)
        if (lower.find(marker) != std::string::npos) return true;
    return lower.size() >= 3 && std::string_view(lower).substr(lower.size() - 3) == "-vl";
}

bool is_vision_model(const ModelInfo& model) { return model.vision ? *model.vision : is_vision_model(model.name); }

// [SECTION] Chat ------------------------------------------------------------------------------------------

namespace {

bool is_base64_text(std::string_view text) {
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || c == '=';
        if (!ok) return false;
    }
    return true;
}

// A limit in bytes as the chat's errors name it: whole MiB, else whole KiB, else bytes.
std::string byte_limit_text(std::size_t bytes) {
    constexpr std::size_t KIB = 1024, MIB = 1024 * 1024;
    if (bytes >= MIB && bytes % MIB == 0) {
        const std::string n = std::to_string(bytes / MIB);
        return both_languages(n + " Mio", n + " MiB");
    }
    if (bytes >= KIB && bytes % KIB == 0) {
        const std::string n = std::to_string(bytes / KIB);
        return both_languages(n + " Kio", n + " KiB");
    }
    const std::string n = std::to_string(bytes);
    return both_languages(n + " octets", n + " bytes");
}

}  // namespace

// Written by hand in the writer's exact form (compact, keys in byte order): a megabyte image through the JSON
// writer's per-byte UTF-8 checks costs more than its encoding, and Base64 text needs no escaping.
std::string chat_request_body(const ChatRequest& request) {
    std::size_t size = request.prompt.size() + request.model.size() + 256;
    for (const std::string& image : request.images) size += image.size() + 3;
    std::string body;
    body.reserve(size);
    body += '{';
    if (request.json) body += "\"format\":\"json\",";
    body += "\"messages\":[{\"content\":";
    body += dump_compact(json(request.prompt));
    body += ",\"images\":[";
    for (std::size_t i = 0; i < request.images.size(); ++i) {
        if (i > 0) body += ',';
        const std::string& image = request.images[i];
        if (is_base64_text(image)) {
            body += '"';
            body += image;
            body += '"';
        } else {
            body += dump_compact(json(image));
        }
    }
    body += "],\"role\":\"user\"}],\"model\":";
    body += dump_compact(json(request.model));
    body += ",\"options\":{\"temperature\":";
    body += dump_compact(json(request.temperature));
    body += "},\"stream\":true}";
    return body;
}

ChatAnswer ollama_chat(OllamaClient& client, const ChatRequest& request,
                       const std::function<void(const std::string&)>& on_progress) {
    ChatAnswer answer;
    const std::string body = chat_request_body(request);
    bool done = false;
    bool too_long = false;       // the answer went past AI_MAX_ANSWER_BYTES
    bool line_too_long = false;  // one of its lines went past the splitter's line limit
    bool not_utf8 = false;
    std::optional<std::string> server_error;

    Transfer t;
    t.mode = Transfer::Mode::Lines;
    t.stop_at_dropped_line = true;  // it would have held more than an answer may
    t.line_timeout = client.line_timeout;
    t.on_line = [&](std::string_view line) {
        if (!utf8_is_valid(line)) {
            not_utf8 = true;  // its text cannot be read: the answer would lack it
            return false;
        }
        auto value = parse_stream_line(line);
        if (!value || !value->is_object()) return true;
        if (auto e = error_member(*value)) {
            server_error = std::move(*e);
            return false;
        }
        auto message = value->find("message");
        if (message != value->end() && message->is_object()) {
            auto content = message->find("content");
            if (content != message->end() && content->is_string()) {
                const std::string& piece = content->get_ref<const std::string&>();
                if (answer.text.size() + piece.size() > AI_MAX_ANSWER_BYTES) {
                    too_long = true;
                    return false;
                }
                answer.text += piece;
                if (on_progress) on_progress(answer.text);
            }
        }
        auto d = value->find("done");
        if (d != value->end() && d->is_boolean() && d->get<bool>()) {
            done = true;
            return false;  // complete: nothing after it is read
        }
        return true;
    };

    const HttpOutcome out = perform(client, "/api/chat", &body, t);
    if (out.code == CURLE_OK && !done && !server_error && !too_long && !not_utf8) finish_lines(t.splitter, t.on_line);
    if (t.splitter.dropped != 0) line_too_long = true;

    if (server_error) {
        answer.error = *server_error;
    } else if (out.status != 0 && !is_2xx(out.status)) {
        answer.error = "HTTP " + std::to_string(out.status);
    } else if (line_too_long) {
        const std::string limit = byte_limit_text(t.splitter.max_line);
        answer.error = both_languages("Ligne de r\xC3\xA9ponse trop longue (plus de ", "Answer line too long (over ") +
                       limit + ")";
    } else if (too_long) {
        const std::string limit = byte_limit_text(AI_MAX_ANSWER_BYTES);
        answer.error = both_languages("R\xC3\xA9ponse trop longue (plus de ", "Answer too long (over ") + limit + ")";
    } else if (not_utf8) {
        answer.error = both_languages("R\xC3\xA9ponse illisible : texte qui n'est pas de l'UTF-8",
                                      "Unreadable answer: text that is not UTF-8");
    } else if (t.stalled) {
        const std::string s =
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t.line_timeout).count()) + " s";
        answer.error = both_languages("R\xC3\xA9ponse interrompue : aucune ligne depuis " + s,
                                      "Answer interrupted: no line for " + s);
    } else if (done) {
        answer.ok = true;
    } else if (out.code != CURLE_OK) {
        answer.error = out.error;
    } else {
        answer.error = both_languages("R\xC3\xA9ponse incompl\xC3\xA8te : le flux s'est termin\xC3\xA9 sans \"done\"",
                                      "Incomplete answer: the stream ended without \"done\"");
    }
    return answer;
}

// [SECTION] Model download --------------------------------------------------------------------------------

namespace {

std::string pull_error_line(std::string_view text) {
    return both_languages("[ERREUR] ", "[ERROR] ") + std::string(text);
}

std::string percent_text(double pct) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, pct, std::chars_format::fixed, 0);
    if (ec != std::errc()) return "?";
    return std::string(buffer, end);
}

}  // namespace

bool is_final_pull_line(std::string_view line) {
    const std::string french = in_language(line, false);
    return french == in_language(PULL_DONE_LINE, false) || french.starts_with("Fin:") || french.starts_with("[ERREUR]");
}

void run_model_pull(const AiServer& server, const std::string& model, const Sender<std::string>& lines) {
    auto client = make_ollama_client(server.base_url, server.pull_timeout);
    if (!client) {
        lines.send(pull_error_line(both_languages("Client HTTP", "HTTP client")));
        return;
    }
    const std::string body = dump_compact(json{{"model", model}, {"stream", true}});
    std::string last;                 // the last progress line, sent or held back
    std::optional<std::string> held;  // a line not yet sent because the previous one went out too recently
    std::optional<std::chrono::steady_clock::time_point> last_sent;
    std::optional<std::string> server_error;

    Transfer t;
    t.mode = Transfer::Mode::Lines;
    t.on_line = [&](std::string_view text) {
        auto value = parse_stream_line(text);
        if (!value) return true;
        if (auto e = error_member(*value)) {
            server_error = std::move(*e);
            return false;
        }
        std::string status;
        if (value->is_object()) {
            auto s = value->find("status");
            if (s != value->end() && s->is_string()) status = s->get<std::string>();
        }
        const std::uint64_t total = non_negative_integer(*value, "total").value_or(0);
        const std::uint64_t completed = non_negative_integer(*value, "completed").value_or(0);
        std::string line = status;
        if (total > 0)
            line += " — " + percent_text(100.0 * static_cast<double>(completed) / static_cast<double>(total)) + "%";
        last = line;
        const auto now = std::chrono::steady_clock::now();
        if (!last_sent || now - *last_sent >= AI_PROGRESS_INTERVAL) {
            lines.send(std::move(line));  // a gone receiver is no reason to stop the download
            last_sent = now;
            held.reset();
        } else {
            held = std::move(line);
        }
        return true;
    };

    const HttpOutcome out = perform(*client, "/api/pull", &body, t);
    if (server_error) {
        lines.send(pull_error_line(*server_error));
        return;
    }
    if (out.status == 0) {
        lines.send(pull_error_line(both_languages("Connexion Ollama", "Ollama connection")));
        return;
    }
    if (out.code == CURLE_OK) finish_lines(t.splitter, t.on_line);
    if (server_error) {
        lines.send(pull_error_line(*server_error));
        return;
    }
    if (held) lines.send(std::move(*held));
    lines.send(last.find("success") != std::string::npos ? PULL_DONE_LINE : both_languages("Fin: ", "End: ") + last);
}

Receiver<std::string> start_model_pull(const AiServer& server, const std::string& model) {
    auto [tx, rx] = make_channel<std::string>();
    if (Result<void> started = start_detached([server, model, tx]() mutable {
            try {
                run_model_pull(server, model, tx);
            } catch (const std::exception& e) {
                tx.send(pull_error_line(e.what()));
            } catch (...) {
                tx.send(pull_error_line(both_languages("Client HTTP", "HTTP client")));
            }
        });
        !started)
        tx.send(pull_error_line(THREAD_NOT_STARTED + started.error()));  // the download's final line
    return std::move(rx);
}

// [SECTION] Background probe ------------------------------------------------------------------------------

Receiver<AiProbeReport> start_ai_probe(const AiServer& server, bool with_models) {
    auto [tx, rx] = make_channel<AiProbeReport>();
    if (Result<void> started = start_detached([server, with_models, tx]() {
            AiProbeReport report;
            try {
                report.available = probe_ollama(server.base_url, server.probe_timeout);
                if (report.available && with_models) {
                    auto models = fetch_model_list(server.base_url, server.list_timeout);
                    report.models_failed = !models;
                    report.models = models ? std::move(*models) : std::vector<ModelInfo>{};
                }
            } catch (...) {
                if (report.available && with_models && !report.models) {
                    report.models = std::vector<ModelInfo>{};
                    report.models_failed = true;
                }
            }
            tx.send(std::move(report));
        });
        !started) {
        AiProbeReport report;
        report.error = started.error();
        tx.send(std::move(report));
    }
    return std::move(rx);
}

}  // namespace vn
