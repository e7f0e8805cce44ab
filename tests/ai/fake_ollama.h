// A fake local AI server for the tests: answers "/api/tags", "/api/show", "/api/chat" and "/api/pull" on an
// ephemeral 127.0.0.1 port as the real one does, with scripted streams (pieces split anywhere, delays, a cut,
// endless white space, a head that never comes) and a record of every request it got.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vn::test {

// One scripted answer. pieces go out as separate chunks (piece_delay apart) after head_delay.
struct FakeReply {
    int status = 200;
    std::vector<std::string> pieces;
    std::chrono::milliseconds head_delay{0};
    std::chrono::milliseconds piece_delay{0};
    bool cut = false;          // drop the connection after the pieces, mid-body
    bool endless_space = false;  // after the pieces, white space until the client goes away
    bool never_answer = false;   // hold the request until the server stops
    bool stream = true;          // chunked NDJSON; false: one plain JSON body of the joined pieces
};

struct SeenRequest {
    std::string method, path, body;
    bool had_expect = false;
};

// NDJSON chat lines as the server streams them.
inline std::string chat_line(const std::string& content_json_escaped, bool done) {
    return std::string(R"({"model":"m","created_at":"2026-12-16T12:00:00Z","message":{"role":"assistant","content":")") +
           content_json_escaped + R"("},"done":)" + (done ? "true" : "false") + "}\n";
}

struct FakeOllama {
    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable released;
    bool stopping = false;
    std::vector<SeenRequest> seen;

    int tags_status = 200;
    std::string tags_body = R"({"models":[]})";
    std::map<std::string, std::string> show_bodies;  // by model name; missing: 404
    std::function<FakeReply(const httplib::Request&)> on_chat = [](const httplib::Request&) {
        return FakeReply{200, {chat_line("ok", true)}};
    };
    std::function<FakeReply(const httplib::Request&)> on_pull = [](const httplib::Request&) {
        return FakeReply{200, {R"({"status":"success"})"
                               "\n"}};
    };
    std::function<FakeReply(const httplib::Request&)> on_tags;  // when set, replaces tags_status/tags_body

    FakeOllama() {
        server.Get("/api/tags", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (on_tags) return reply(on_tags(req), res);
            res.status = tags_status;
            if (tags_status != 204) res.set_content(tags_body, "application/json");
        });
        server.Post("/api/show", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            auto body = nlohmann_free_model(req.body);
            std::lock_guard lock(mutex);
            auto it = show_bodies.find(body);
            if (it == show_bodies.end()) {
                res.status = 404;
                res.set_content(R"({"error":"model not found"})", "application/json");
                return;
            }
            res.set_content(it->second, "application/json");
        });
        server.Post("/api/chat", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            reply(on_chat(req), res);
        });
        server.Post("/api/pull", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            reply(on_pull(req), res);
        });
        server.set_tcp_nodelay(true);  // a real server answers without Nagle delays between chunks
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // stop() before the accept loop runs would be lost, and the join would never return.
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeOllama() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        released.notify_all();
        server.stop();
        thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }

    std::vector<SeenRequest> requests() {
        std::lock_guard lock(mutex);
        return seen;
    }

private:
    // The "model" of a {"model":"..."} body, without a JSON library in the server.
    static std::string nlohmann_free_model(const std::string& body) {
        const std::string key = R"("model":")";
        auto at = body.find(key);
        if (at == std::string::npos) return {};
        at += key.size();
        return body.substr(at, body.find('"', at) - at);
    }
    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex);
        seen.push_back({req.method, req.path, req.body, req.has_header("Expect")});
    }
    bool wait_released(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return released.wait_for(lock, limit, [this] { return stopping; });
    }
    void reply(FakeReply r, httplib::Response& res) {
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
        res.set_chunked_content_provider("application/x-ndjson", [this, r](std::size_t, httplib::DataSink& sink) {
            for (std::size_t i = 0; i < r.pieces.size(); ++i) {
                if (i > 0 && r.piece_delay.count() > 0 && wait_released(r.piece_delay)) return false;
                if (!sink.write(r.pieces[i].data(), r.pieces[i].size())) return false;
            }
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
};

}  // namespace vn::test
