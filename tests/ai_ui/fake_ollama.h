// A small fake of the local AI server for the interface tests, on an ephemeral loopback port: the model list,
// streamed chat answers and model pulls as the server sends them (ndjson, chunked). Handlers run on the
// server's threads; the test sets the answers through the setters.
#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vntest {

// Serves canned replies on a loopback port and records what the client sent. The constructor
// registers the routes, binds a port and returns only once the server runs, so base_url() can be
// used at once. Setters, getters and the handlers that touch replies or records share one mutex,
// since the test and the server work on different threads. A reply stays in force until its setter
// replaces it, and a stream already begun keeps the lines it copied.
class FakeOllama {
public:
    FakeOllama() {
        server_.Get("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            ++tags_requests;
            res.status = tags_status;
            // An empty body leaves the reply with its status alone, as for a 204.
            if (!tags_body.empty()) res.set_content(tags_body, "application/json");
        });
        server_.Post("/api/show", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;  // no capabilities: the name markers decide
            res.set_content(R"({"error":"not found"})", "application/json");
        });
        server_.Post("/api/chat", [this](const httplib::Request& req, httplib::Response& res) {
            std::vector<std::string> lines;
            {
                // The lock ends with this block, so a slow stream never holds up a setter or
                // another handler.
                std::lock_guard lock(mutex_);
                chat_bodies.push_back(req.body);
                lines = chat_lines;
            }
            stream(res, std::move(lines));
        });
        server_.Post("/api/pull", [this](const httplib::Request&, httplib::Response& res) {
            std::vector<std::string> lines;
            {
                std::lock_guard lock(mutex_);
                lines = pull_lines;
            }
            stream(res, std::move(lines));
        });
        // The port is stored before the thread starts and never changes afterwards, so it is read
        // without the mutex.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // listen_after_bind() blocks until the server is stopped, hence the thread. The wait below
        // keeps a request or stop() from coming before the server runs.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeOllama() { stop(); }
    // The handlers and the thread capture this, so the object must stay at one address.
    FakeOllama(const FakeOllama&) = delete;
    FakeOllama& operator=(const FakeOllama&) = delete;

    // Stopping comes first because it makes the listening call return; joining first would wait
    // forever. The joinable() test lets the destructor call this again after a test has.
    void stop() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    // A chat answer streamed as pieces of content, then a line with "done": true.
    static std::vector<std::string> chat_answer(const std::vector<std::string>& pieces) {
        std::vector<std::string> lines;
        for (const std::string& p : pieces)
            lines.push_back(R"({"model":"m","message":{"role":"assistant","content":)" + quoted(p) + R"(},"done":false})");
        // Two pieces give three lines, this last one adding no text; no pieces give this line
        // alone.
        lines.push_back(R"({"model":"m","message":{"role":"assistant","content":""},"done":true})");
        return lines;
    }
    // Escapes quotes, backslashes and newlines, so a"b becomes "a\"b"; other bytes, UTF-8
    // included, pass unchanged.
    static std::string quoted(const std::string& s) {
        std::string out = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\') out += '\\';
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            out += c;
        }
        return out + "\"";
    }

    std::vector<std::string> chat_requests() {
        // The copy is made under the lock, so the test can read it while further requests are
        // recorded.
        std::lock_guard lock(mutex_);
        return chat_bodies;
    }
    int tags_count() {
        std::lock_guard lock(mutex_);
        return tags_requests;
    }

    void set_tags(int status, std::string body) {
        std::lock_guard lock(mutex_);
        tags_status = status;
        tags_body = std::move(body);
    }
    void set_chat(std::vector<std::string> lines) {
        std::lock_guard lock(mutex_);
        chat_lines = std::move(lines);
    }
    void set_pull(std::vector<std::string> lines) {
        std::lock_guard lock(mutex_);
        pull_lines = std::move(lines);
    }

private:
    static void stream(httplib::Response& res, std::vector<std::string> lines) {
        res.status = 200;
        // The provider runs after the handler has returned, so it owns its lines.
        res.set_chunked_content_provider("application/x-ndjson",
                                         [lines = std::move(lines)](std::size_t, httplib::DataSink& sink) {
                                             for (const std::string& l : lines) {
                                                 const std::string line = l + "\n";
                                                 // A failed write means the client is gone; false
                                                 // abandons the reply.
                                                 if (!sink.write(line.data(), line.size())) return false;
                                             }
                                             // Ends the chunked body; without it the provider
                                             // would be called again and repeat every line.
                                             sink.done();
                                             return true;
                                         });
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> chat_bodies;
    int tags_requests = 0;
    int tags_status = 200;
    std::string tags_body = R"({"models":[]})";
    // While empty, a chat request gets status 200 and a stream without lines.
    std::vector<std::string> chat_lines;
    std::vector<std::string> pull_lines;
};

}  // namespace vntest
