// The fake local AI server of the tests (see fake_ollama.h).
#include "fake_ollama.h"

#include <stdexcept>

namespace vntest {

namespace {

// The "model" of a {"model":"..."} body, without a JSON library in the server.
std::string model_of(const std::string& body) {
    // A plain text search, so the key must appear exactly like this, with no space after the
    // colon. For {"model":"m:1"} the key is found at 1, the name starts at 10 and the next quote
    // is at 13, which gives the three characters "m:1". A body without the key gives an empty
    // name.
    const std::string key = R"("model":")";
    auto at = body.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    return body.substr(at, body.find('"', at) - at);
}

std::string json_escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') {
            // A raw line feed is not allowed inside a JSON string and would also split the NDJSON
            // line in two.
            out += "\\n";
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Splices the content in as it stands, so the caller escapes it first. No line end is added:
// chat_line and ndjson each append their own.
std::string chat_json(const std::string& content_json_escaped, bool done) {
    return std::string(R"({"model":"m","created_at":"2026-12-16T12:00:00Z","message":{"role":"assistant","content":")") +
           content_json_escaped + R"("},"done":)" + (done ? "true" : "false") + "}";
}

// One piece per line, so each line is streamed as a chunk of its own.
FakeReply ndjson(const std::vector<std::string>& lines) {
    FakeReply r;
    for (const std::string& l : lines) r.pieces.push_back(l + "\n");
    return r;
}

}  // namespace

std::string chat_line(const std::string& content_json_escaped, bool done) {
    return chat_json(content_json_escaped, done) + "\n";
}

// Two pieces give three lines: one for each piece with done false, then one with empty content and
// done true. They carry no line end because set_chat adds it through ndjson.
std::vector<std::string> FakeOllama::chat_answer(const std::vector<std::string>& pieces) {
    std::vector<std::string> lines;
    for (const std::string& p : pieces) lines.push_back(chat_json(json_escaped(p), false));
    lines.push_back(chat_json("", true));
    return lines;
}

FakeOllama::FakeOllama() {
    // The default answers are in place before start(), since requests can be handled as soon as
    // the server listens.
    on_chat = [](const httplib::Request&) { return FakeReply{200, {chat_line("ok", true)}}; };
    on_pull = [](const httplib::Request&) { return FakeReply{200, {"{\"status\":\"success\"}\n"}}; };
    start();
}

FakeOllama::~FakeOllama() { stop(); }

// Builds a new server on the same port each time. The handlers read answers and record through
// this, so both survive a restart. The previous thread must have been joined: assigning to a
// joinable std::thread ends the program.
void FakeOllama::start() {
    server_ = std::make_unique<httplib::Server>();
    server_->Get("/api/tags", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::unique_lock lock(mutex_);
        if (on_tags) {
            // Copied, then called without the lock: reply() may wait in wait_released, which takes
            // the same non-recursive mutex.
            auto handler = on_tags;
            lock.unlock();
            return reply(handler(req), res);
        }
        res.status = tags_status;
        if (tags_status != 204 && !tags_body.empty()) res.set_content(tags_body, "application/json");
    });
    server_->Post("/api/show", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        const std::string model = model_of(req.body);
        std::lock_guard lock(mutex_);
        auto it = show_bodies.find(model);
        if (it == show_bodies.end()) {
            res.status = 404;
            res.set_content(R"({"error":"model not found"})", "application/json");
            return;
        }
        res.set_content(it->second, "application/json");
    });
    // A streamed endpoint answers what its script says; the script is copied so that a setter may change it
    // while a request is being answered.
    using Script = std::function<FakeReply(const httplib::Request&)>;
    // Takes a pointer to the member rather than its value, so the script is looked up at each
    // request and a later set_chat or set_pull takes effect without a restart.
    auto scripted = [this](Script FakeOllama::*script) {
        return [this, script](const httplib::Request& req, httplib::Response& res) {
            record(req);
            std::unique_lock lock(mutex_);
            const Script answer = this->*script;
            lock.unlock();
            reply(answer(req), res);
        };
    };
    server_->Post("/api/chat", scripted(&FakeOllama::on_chat));
    server_->Post("/api/pull", scripted(&FakeOllama::on_pull));
    server_->set_tcp_nodelay(true);  // a real server answers without Nagle delays between chunks
    // cpp-httplib binds with SO_REUSEPORT, beside held_.
    if (!server_->bind_to_port("127.0.0.1", port_)) throw std::runtime_error("the fake server cannot bind its port");
    // The port is bound before the thread starts, so a failed bind throws to the caller of start()
    // instead of inside the thread.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the accept loop runs would be lost, and the join would never return.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waiting handlers are released before the join; otherwise a never_answer request could hold it
// for up to ten minutes. The joinable check lets the destructor call this again after an explicit
// stop.
void FakeOllama::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void FakeOllama::start_again() {
    stop();
    {
        std::lock_guard lock(mutex_);
        // Reset only after stop() has joined the old thread, and before start(): a flag still set
        // would cut short every wait of the new server.
        stopping_ = false;
    }
    start();
}

std::vector<SeenRequest> FakeOllama::requests() {
    std::lock_guard lock(mutex_);
    return seen_;
}

std::vector<std::string> FakeOllama::chat_requests() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const SeenRequest& r : seen_)
        if (r.path == "/api/chat") out.push_back(r.body);
    return out;
}

int FakeOllama::tags_count() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const SeenRequest& r : seen_) n += r.path == "/api/tags";
    return n;
}

void FakeOllama::set_tags(int status, std::string body) {
    std::lock_guard lock(mutex_);
    tags_status = status;
    tags_body = std::move(body);
}

void FakeOllama::set_chat(std::vector<std::string> lines) {
    const FakeReply r = ndjson(lines);
    std::lock_guard lock(mutex_);
    // The reply is captured by value and serves every later chat request until the script is
    // replaced; one already being answered keeps its own copy.
    on_chat = [r](const httplib::Request&) { return r; };
}

void FakeOllama::set_pull(std::vector<std::string> lines) {
    const FakeReply r = ndjson(lines);
    std::lock_guard lock(mutex_);
    on_pull = [r](const httplib::Request&) { return r; };
}

// Handlers call this before anything else, so a request is on record even while its answer is
// delayed or never comes.
void FakeOllama::record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.method, req.path, req.body, req.has_header("Expect")});
}

// True when the server is stopping, at once if it already is; false when the limit passed first.
// Callers take true as the order to give up.
bool FakeOllama::wait_released(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return released_.wait_for(lock, limit, [this] { return stopping_; });
}

void FakeOllama::reply(FakeReply r, httplib::Response& res) {
    if (r.never_answer) {
        wait_released(std::chrono::minutes(10));
        res.status = 500;
        return;
    }
    if (r.head_delay.count() > 0 && wait_released(r.head_delay)) return;
    res.status = r.status;
    if (!r.stream) {
        std::string body;
        for (auto& p : r.pieces) body += p;
        res.set_content(body, "application/json");
        return;
    }
    // The provider runs after reply() has returned, so it holds its own copy of r. Returning false
    // makes httplib drop the connection; only done() ends the body properly.
    res.set_chunked_content_provider("application/x-ndjson", [this, r](std::size_t, httplib::DataSink& sink) {
        for (std::size_t i = 0; i < r.pieces.size(); ++i) {
            // The delay falls between pieces, not before the first: three pieces 50 ms apart leave
            // at about 0, 50 and 100 ms.
            if (i > 0 && r.piece_delay.count() > 0 && wait_released(r.piece_delay)) return false;
            if (!sink.write(r.pieces[i].data(), r.pieces[i].size())) return false;
        }
        // Ends only when a write fails or the server stops, and the body stays unfinished either
        // way, so cut makes no difference here.
        if (r.endless_space) {
            const std::string spaces(4096, ' ');
            while (!wait_released(std::chrono::milliseconds(1)))
                if (!sink.write(spaces.data(), spaces.size())) return false;
            return false;
        }
        if (r.cut) return false;
        sink.done();
        return true;
    });
}

}  // namespace vntest
