#pragma once
// A raw TCP peer on 127.0.0.1 (port chosen by the system) that stands in for a network printer.
//
//   testsupport::TcpSink sink;                       // records every byte until the client closes
//   ... send to 127.0.0.1:sink.port() ...
//   ASSERT_TRUE(sink.waitForClosed());
//   EXPECT_EQ(sink.received(), expected);
//
// Modes: record (the default); refuse (nothing listens on the port, so connecting is refused);
// stall (the connection is taken and never read, so the client's writes back up); closeEarly
// (the sink drops the connection once it has read `closeAfterBytes` bytes); printerPace (as many
// printers do: it reports its status unasked as soon as the client connects and after every few
// kilobytes it takes, and closes its side once the client has closed its own).
#include "support/wait_until.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <memory>

namespace testsupport {

class TcpSink {
public:
    enum class Mode { record, refuse, stall, closeEarly, printerPace };

    // `port` 0 lets the system choose; listening() tells whether a fixed port could be taken.
    explicit TcpSink(Mode mode = Mode::record, qint64 closeAfterBytes = 0, quint16 port = 0)
        : m_mode(mode), m_closeAfterBytes(closeAfterBytes), m_server(std::make_unique<QTcpServer>()) {
        if (!m_server->listen(QHostAddress::LocalHost, port)) return;
        m_listening = true;
        m_port = m_server->serverPort();
        if (mode == Mode::refuse) {
            m_server->close();
            return;
        }
        QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] { accept(); });
    }

    bool listening() const { return m_listening; }
    quint16 port() const { return m_port; }
    // Every byte received, all connections in the order they arrived.
    QByteArray received() const {
        QByteArray all;
        for (const auto &session : m_sessions) all += session->bytes;
        return all;
    }
    // The bytes of each connection.
    QList<QByteArray> sessions() const {
        QList<QByteArray> out;
        for (const auto &session : m_sessions) out << session->bytes;
        return out;
    }
    int connections() const { return static_cast<int>(m_sessions.size()); }
    // Connections that have ended (closed by the client, or dropped by the sink).
    int closedConnections() const {
        int closed = 0;
        for (const auto &session : m_sessions) closed += session->closed ? 1 : 0;
        return closed;
    }
    // Waits until `count` connections have ended.
    bool waitForClosed(int count = 1, std::chrono::milliseconds deadline = std::chrono::seconds(20)) const {
        return waitUntil([this, count] { return closedConnections() >= count; }, deadline);
    }

private:
    struct Session {
        QTcpSocket *socket = nullptr;
        QByteArray bytes;
        bool closed = false;
    };

    void accept() {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            auto session = std::make_shared<Session>();
            session->socket = socket;
            m_sessions.push_back(session);
            if (m_mode == Mode::stall) {
                // Take nothing from the system: its buffers fill and the client's writes stop.
                socket->setReadBufferSize(1);
                socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
                continue;
            }
            // A printer that hangs up midway leaves what it never read in the system's buffers (the
            // hang-up then resets the connection): take no more from the system than it reads.
            if (m_mode == Mode::closeEarly && m_closeAfterBytes > 0) socket->setReadBufferSize(m_closeAfterBytes);
            const auto drain = [this, session] {
                if (session->closed) return;
                session->bytes += session->socket->readAll();
                if (m_mode == Mode::closeEarly && session->bytes.size() >= m_closeAfterBytes) {
                    session->bytes.truncate(m_closeAfterBytes);
                    session->closed = true;
                    session->socket->abort();
                }
            };
            if (m_mode == Mode::printerPace) {
                socket->setReadBufferSize(4096);
                socket->write(QByteArray("\x14\x00\x00\x0f", 4));
                auto *pace = new QTimer(socket);
                // It answers every chunk it takes with its status, so a client that closes without
                // reading what the printer said always leaves unread bytes behind (which resets the
                // connection and loses what the printer had not taken yet).
                QObject::connect(pace, &QTimer::timeout, socket, [session] {
                    if (session->closed) return;
                    const QByteArray chunk = session->socket->read(4096);
                    if (chunk.isEmpty()) return;
                    session->bytes += chunk;
                    if (session->socket->state() == QAbstractSocket::ConnectedState)
                        session->socket->write(QByteArray("\x14\x00\x00\x0f", 4));
                });
                pace->start(1);
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [session] {
                    session->bytes += session->socket->readAll();
                    session->closed = true;
                });
                continue;
            }
            QObject::connect(socket, &QTcpSocket::readyRead, socket, drain);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [session, drain] {
                drain();
                session->closed = true;
            });
            if (m_mode == Mode::closeEarly && m_closeAfterBytes == 0) {
                session->closed = true;
                socket->abort();
            } else {
                drain();
            }
        }
    }

    Mode m_mode;
    qint64 m_closeAfterBytes;
    quint16 m_port = 0;
    bool m_listening = false;
    std::unique_ptr<QTcpServer> m_server;  // owns the accepted sockets
    QList<std::shared_ptr<Session>> m_sessions;
};

}  // namespace testsupport
