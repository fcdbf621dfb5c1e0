#pragma once
// A pool of one worker thread whose queue a test stops and lets go: work sent to it waits behind
// the hold until `release`, so what happens in between is seen step by step, without sleeps.
#include <QSemaphore>
#include <QThreadPool>

namespace postest {

class HeldPool {
public:
    HeldPool() {
        pool.setMaxThreadCount(1);
        hold();
    }
    ~HeldPool() {
        while (m_held > 0) release();
        pool.waitForDone();
    }
    HeldPool(const HeldPool &) = delete;
    HeldPool &operator=(const HeldPool &) = delete;

    // Work sent from now on waits for the next `release`.
    void hold() {
        ++m_held;
        pool.start([this] { m_gate.acquire(); });
    }
    void release() {
        --m_held;
        m_gate.release();
    }

    QThreadPool pool;

private:
    QSemaphore m_gate;
    int m_held = 0;
};

}  // namespace postest
