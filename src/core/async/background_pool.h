#pragma once
// Worker threads for work the UI thread does not wait on to answer the user: indexing a catalogue,
// comparing or freeing containers of tens of thousands of entries. Each job first lowers its
// thread's scheduling weight, so that where the UI thread and a job want the same core, the UI
// thread goes first and the job takes what is left.
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace asyncutil {

// Two worker threads, created on first use and kept for the life of the application.
QThreadPool *backgroundPool();

// Lowers the calling thread's scheduling weight, once per thread (on Linux a nice value is the
// thread's own). Never raised again: that needs a privilege. Every job of `backgroundPool()` calls
// it first; only jobs run there should.
void giveWayToTheUiThread();

// Runs `fn` on the background pool; its result comes with the future.
template <typename F>
auto runInBackground(F fn) {
    return QtConcurrent::run(backgroundPool(), [fn = std::move(fn)]() mutable {
        giveWayToTheUiThread();
        return fn();
    });
}

}  // namespace asyncutil
