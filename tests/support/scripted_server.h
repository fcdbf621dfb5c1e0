#pragma once
// A small HTTP server on 127.0.0.1 (a free port) run on its own thread. The test scripts its
// answers with one handler and reads back every request it received. Handlers run on the server
// thread: they must only touch what they capture and the request.
#include <httplib.h>

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct RecordedRequest {
    std::string method;
    std::string path;    // decoded path
    std::string target;  // path and query exactly as sent
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::string body;

    std::string header(const std::string &name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool hasHeader(const std::string &name) const { return headers.count(name) > 0; }
};

class ScriptedServer {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    explicit ScriptedServer(Handler handler = {}) : m_handler(std::move(handler)) {
        auto dispatch = [this](const httplib::Request &req, httplib::Response &res) {
            RecordedRequest recorded{req.method, req.path, req.target, {}, req.body};
            for (const auto &[k, v] : req.headers) recorded.headers.emplace(k, v);
            Handler handler;
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(std::move(recorded));
                handler = m_handler;
            }
            if (handler) handler(req, res);
            else res.status = 404;
        };
        for (auto method : {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put,
                            &httplib::Server::Delete, &httplib::Server::Patch}) {
            (m_server.*method)(".*", dispatch);
        }
        // One request per connection: a kept-alive idle client would make every stop() wait out
        // the library's keep-alive time-out (5 s) before its thread ends.
        m_server.set_keep_alive_max_count(1);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::yield();
    }
    ~ScriptedServer() { stop(); }

    void stop() {
        release();
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }

    // For a handler that must not answer (time-out tests): blocks until release() or stop().
    void holdUntilReleased() {
        std::unique_lock lock(m_mutex);
        ++m_held;
        m_releasedCv.wait(lock, [this] { return m_released; });
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_releasedCv.notify_all();
    }
    int heldCount() const {
        std::lock_guard lock(m_mutex);
        return m_held;
    }

    void setHandler(Handler handler) {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }
    int port() const { return m_port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/api").arg(m_port); }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    size_t requestCount() const {
        std::lock_guard lock(m_mutex);
        return m_requests.size();
    }
    RecordedRequest lastRequest() const {
        std::lock_guard lock(m_mutex);
        return m_requests.empty() ? RecordedRequest{} : m_requests.back();
    }

private:
    httplib::Server m_server;
    Handler m_handler;
    mutable std::mutex m_mutex;
    std::condition_variable m_releasedCv;
    bool m_released = false;
    int m_held = 0;
    std::vector<RecordedRequest> m_requests;
    int m_port = 0;
    std::thread m_thread;
};

}  // namespace testsupport
