#pragma once

#include <utility>

#include <QObject>
#include <QThread>

#include "core/threadretirement.h"

// Owns one worker thread the way std::unique_ptr owns an object, with the
// ending a window needs: letting go of the worker (destruction, reset(),
// assignment) disconnects it from the owner object, asks it to stop and hands
// it to retireThread(). Nothing here waits for the worker; its thread object
// is deleted, in the thread that owns it, once run() has returned.
//
// T is a QThread with `void stop()` that returns at once and makes run() end
// soon (within a wait slice). Create, use and let go of the owner in the
// thread that owns the worker object (the GUI thread for windows).
//
// Reports the worker had already queued to the owner are not withdrawn by
// the disconnect; they die with the owner object. An owner that lives on
// after reset() tells stale reports apart itself (by sender or generation).
template <class T>
class WorkerOwner
{
public:
    WorkerOwner() = default;
    // owner: the object the worker's signals go to (may be null).
    explicit WorkerOwner(T *worker, const QObject *owner = nullptr) noexcept
        : worker(worker)
        , owner(owner)
    {
    }
    ~WorkerOwner() { reset(); }

    WorkerOwner(const WorkerOwner &) = delete;
    WorkerOwner &operator=(const WorkerOwner &) = delete;
    WorkerOwner(WorkerOwner &&other) noexcept
        : worker(std::exchange(other.worker, nullptr))
        , owner(std::exchange(other.owner, nullptr))
    {
    }
    WorkerOwner &operator=(WorkerOwner &&other) noexcept
    {
        if (this != &other) {
            reset();
            worker = std::exchange(other.worker, nullptr);
            owner = std::exchange(other.owner, nullptr);
        }
        return *this;
    }

    T *get() const noexcept { return worker; }
    T *operator->() const noexcept { return worker; }
    T &operator*() const noexcept { return *worker; }
    explicit operator bool() const noexcept { return worker != nullptr; }
    const QObject *ownerObject() const noexcept { return owner; }

    // Lets go of the current worker (as the destructor does) and takes
    // next, whose signals go to the same owner object.
    void reset(T *next = nullptr) noexcept
    {
        T *old = std::exchange(worker, next);
        if (old && old != next)
            retire(old, owner);
    }

    // Gives the worker up without stopping it; the caller owns it then.
    [[nodiscard]] T *release() noexcept { return std::exchange(worker, nullptr); }

private:
    static void retire(T *w, const QObject *to)
    {
        // First the disconnect: whatever the worker emits while it stops
        // reaches no one.
        if (to)
            QObject::disconnect(w, nullptr, to, nullptr);
        w->stop();
        retireThread(w);
    }

    T *worker = nullptr;
    const QObject *owner = nullptr;
};
