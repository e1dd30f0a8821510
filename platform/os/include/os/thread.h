// A thread that is created suspended, started through its gate, ends with an
// exit code, and can be awaited with a time-out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace os {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// The kernel's identifier of the calling thread (gettid).
uint32_t CurrentThreadId();

class Thread {
public:
    // The body's result is the thread's exit code.
    using Body = std::function<uint32_t()>;

    // Creates the thread suspended: it exists (and has its identifier) but the
    // body runs only after Start(). Null for an empty body (last error
    // kErrorInvalidParameter) or when the system refuses a thread
    // (kErrorNotEnoughMemory).
    static std::unique_ptr<Thread> Create(Body body);

    // Waits for the thread to end. A thread never started ends without running
    // its body. Must not be called on the thread itself.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Opens the start gate; later calls do nothing.
    void Start();

    // Waits up to timeout_ms (kInfinite: no limit); true when the body has
    // returned. A thread that was never started does not end.
    bool Join(uint32_t timeout_ms);

    bool IsFinished() const;
    // The body's result once it has returned; empty while the thread runs.
    std::optional<uint32_t> ExitCode() const;
    uint32_t Id() const { return id_; }

private:
    Thread() = default;
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool has_id_ = false;
    bool started_ = false;
    bool abandoned_ = false;
    bool finished_ = false;
    uint32_t exit_code_ = 0;
    uint32_t id_ = 0;
    Body body_;
    std::thread thread_;
};

}  // namespace os
