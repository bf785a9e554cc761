#pragma once

#include <atomic>

// Asked from one thread, seen by a worker in another: every wait of the
// engine and the synopsis worker checks it between short slices, so a stop
// takes effect within one slice whatever a server does.
class StopFlag
{
public:
    // Longest a wait runs before it looks at the flag again, in ms.
    static constexpr int SliceMs = 50;

    void request() { flag.store(true, std::memory_order_release); }
    void clear() { flag.store(false, std::memory_order_release); }
    bool isSet() const { return flag.load(std::memory_order_acquire); }

private:
    std::atomic<bool> flag{false};
};
