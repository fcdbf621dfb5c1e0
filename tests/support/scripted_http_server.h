#pragma once
// A tiny HTTP server on 127.0.0.1 for tests that fetch plain resources (not the back-office API):
// each path answers with a scripted status, content type and body, and every hit is counted.
#include <httplib.h>

#include <QString>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class ScriptedHttpServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::string contentType = "application/octet-stream";
    };

    ScriptedHttpServer() {
        m_server.Get(R"(.*)", [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(m_mutex);
            ++m_hits[req.path];
            m_authorization[req.path] = req.get_header_value("Authorization");
            const auto found = m_answers.find(req.path);
            if (found == m_answers.end()) {
                res.status = 404;
                return;
            }
            res.status = found->second.status;
            res.set_content(found->second.body, found->second.contentType.c_str());
        });
        // One request per connection, so stopping never waits for an idle keep-alive client.
        m_server.set_keep_alive_max_count(1);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        // The socket listens once bound; connections queue until the thread accepts them.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() only ends a loop that is already running: one called before the thread got
        // there would leave the loop running and the destructor's join waiting for ever.
        while (!m_server.is_running()) std::this_thread::yield();
    }
    ~ScriptedHttpServer() {
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }

    void set(const std::string &path, Answer answer) {
        std::lock_guard lock(m_mutex);
        m_answers[path] = std::move(answer);
    }
    int hits(const std::string &path) const {
        std::lock_guard lock(m_mutex);
        const auto found = m_hits.find(path);
        return found == m_hits.end() ? 0 : found->second;
    }
    // The Authorization header of the last request for the path (empty when it carried none).
    std::string lastAuthorization(const std::string &path) const {
        std::lock_guard lock(m_mutex);
        const auto found = m_authorization.find(path);
        return found == m_authorization.end() ? std::string() : found->second;
    }
    QString url(const std::string &path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QString::fromStdString(path));
    }
    int port() const { return m_port; }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::map<std::string, int> m_hits;
    std::map<std::string, std::string> m_authorization;
};

}  // namespace testsupport
