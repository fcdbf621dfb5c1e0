#pragma once
#include <QObject>

// One event after each drain that synced something: list screens and the store list reload on it.
// Any number of listeners connect to the signal.
class PostSyncUiRefresh : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Tells every listener once; does nothing after close().
    void notifyListsMayHaveChanged() {
        if (!m_closed) Q_EMIT listsMayHaveChanged();
    }
    void close() { m_closed = true; }
    bool isClosed() const { return m_closed; }

Q_SIGNALS:
    void listsMayHaveChanged();

private:
    bool m_closed = false;
};
