// A fake local AI server for the tests, on an ephemeral 127.0.0.1 port: answers "/api/tags", "/api/show",
// "/api/chat" and "/api/pull" as the real server does (JSON, or NDJSON streamed in chunks), with scripted
// answers (pieces split anywhere, delays, a cut, endless white space, a head that never comes) and a record of
// every request it got.
//
// Handlers run on the server's threads. Set the public answers before the first request that uses them; the
// setters (set_tags, set_chat, set_pull) may be called at any time.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace vntest {

// One scripted answer. pieces go out as separate chunks (piece_delay apart) after head_delay.
struct FakeReply {
    int status = 200;
    std::vector<std::string> pieces;
    std::chrono::milliseconds head_delay{0};
    std::chrono::milliseconds piece_delay{0};
    bool cut = false;            // drop the connection after the pieces, mid-body
    bool endless_space = false;  // after the pieces, white space until the client goes away
    bool never_answer = false;   // hold the request until the server stops
    bool stream = true;          // chunked NDJSON; false: one plain JSON body of the joined pieces
};

struct SeenRequest {
    std::string method, path, body;
    bool had_expect = false;
};

// One NDJSON chat line as the server streams it, with its line end; the content already escaped for JSON.
std::string chat_line(const std::string& content_json_escaped, bool done);

class FakeOllama {
public:
    FakeOllama();
    ~FakeOllama();
    FakeOllama(const FakeOllama&) = delete;
    FakeOllama& operator=(const FakeOllama&) = delete;

    // Stops answering: from then on connections to the port are refused, and the port stays this server's.
    // The destructor stops too.
    void stop();
    // After stop(): answers again on the same port (a server that went away and came back), with the answers
    // and the record of requests it has then.
    void start_again();

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    // Every request so far, in the order they came.
    std::vector<SeenRequest> requests();
    // The bodies of the chat requests so far; how many model lists were asked for.
    std::vector<std::string> chat_requests();
    int tags_count();

    // The model list's status and body (204 and an empty body send none).
    void set_tags(int status, std::string body);
    // Chat answers and model pulls streamed as these NDJSON lines (each without its line end), status 200.
    void set_chat(std::vector<std::string> lines);
    void set_pull(std::vector<std::string> lines);
    // A chat answer streamed as pieces of content, then a line with "done": true (lines for set_chat).
    static std::vector<std::string> chat_answer(const std::vector<std::string>& pieces);

    int tags_status = 200;
    std::string tags_body = R"({"models":[]})";
    std::map<std::string, std::string> show_bodies;  // by model name; missing: 404
    std::function<FakeReply(const httplib::Request&)> on_chat;  // by default one line "ok", done
    std::function<FakeReply(const httplib::Request&)> on_pull;  // by default one line "success"
    std::function<FakeReply(const httplib::Request&)> on_tags;  // when set, replaces tags_status/tags_body

private:
    void start();
    void record(const httplib::Request& req);
    bool wait_released(std::chrono::milliseconds limit);
    void reply(FakeReply r, httplib::Response& res);

    LoopbackPort held_{false, true};  // keeps the port this server's for its whole life, stopped or not
    int port_ = held_.port();
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::vector<SeenRequest> seen_;
};

}  // namespace vntest
