// Two block buffers passed back and forth between a worker thread and its
// user: one side fills block n while the other empties block n - 1, in turn,
// so that a file is read one block ahead of its user or written one block
// behind it. The two sides are never more than one block apart: block n's
// buffer is block n - 2's, and it is filled again only once emptied.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class C_BlockRelay {
public:
    C_BlockRelay() = default;
    ~C_BlockRelay() { Stop(); }
    C_BlockRelay(const C_BlockRelay&) = delete;
    C_BlockRelay& operator=(const C_BlockRelay&) = delete;

    // Makes both buffers (blockSize bytes each, empty) and runs worker on a
    // thread of its own; a worker still running from before is stopped first.
    void Start(std::size_t blockSize, std::function<void()> worker);
    // Wakes whoever waits and waits for the worker to end.
    void Stop();

    // The buffer of block n.
    std::uint8_t* Data(std::uint64_t n) { return Buffer(n).bytes.get(); }

    // The filling side: waits until block n's buffer is empty; false once stopped.
    bool WaitEmpty(std::uint64_t n);
    // Hands block n, size bytes of it, to the emptying side.
    void PassFull(std::uint64_t n, std::size_t size);
    // The emptying side: waits until block n is full and gives its size;
    // false once stopped.
    bool WaitFull(std::uint64_t n, std::size_t* size);
    // Hands block n's buffer back to the filling side.
    void PassEmpty(std::uint64_t n);

private:
    struct Slot {
        std::unique_ptr<std::uint8_t[]> bytes;  // the side that has the slot uses it without the lock
        std::size_t size = 0;
        bool full = false;
    };
    Slot& Buffer(std::uint64_t n) { return m_slots[n % 2]; }
    void Pass(std::uint64_t n, bool full, std::size_t size);

    std::mutex m_mutex;  // guards the slots' size and full flags, and m_stop
    std::condition_variable m_changed;
    Slot m_slots[2];
    bool m_stop = false;
    std::thread m_worker;
};
