/*
 * Runs a body on a thread that is created at once but held back until Start. Create returns after
 * the new thread has published its identifier; Run then waits for Start or for the destructor to
 * abandon it. One mutex guards the flags and the exit code, and one condition variable announces
 * their changes.
 */
#include "os/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "os/last_error.h"

namespace os {

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(::gettid());
}

std::unique_ptr<Thread> Thread::Create(Body body) {
    if (!body) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    std::unique_ptr<Thread> thread(new Thread());
    thread->body_ = std::move(body);
    try {
        thread->thread_ = std::thread(&Thread::Run, thread.get());
    } catch (const std::system_error&) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    // Callers name the thread by its identifier before they start it.
    std::unique_lock lock(thread->mutex_);
    thread->changed_.wait(lock, [&] { return thread->has_id_; });
    return thread;
}

Thread::~Thread() {
    {
        std::lock_guard lock(mutex_);
        if (!started_) abandoned_ = true;
    }
    changed_.notify_all();
    // For a started thread this waits until the body returns; one never started leaves Run without
    // calling its body.
    thread_.join();
}

void Thread::Run() {
    {
        std::unique_lock lock(mutex_);
        id_ = CurrentThreadId();
        has_id_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return started_ || abandoned_; });
        if (abandoned_) return;
    }
    // Called without the mutex, so that Join, IsFinished and ExitCode can be used while the body
    // runs.
    const uint32_t code = body_();
    {
        std::lock_guard lock(mutex_);
        exit_code_ = code;
        finished_ = true;
    }
    changed_.notify_all();
}

void Thread::Start() {
    {
        std::lock_guard lock(mutex_);
        started_ = true;
    }
    changed_.notify_all();
}

bool Thread::Join(uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    if (timeout_ms == kInfinite) {
        changed_.wait(lock, [&] { return finished_; });
        return true;
    }
    // False means the time ran out. This waits for the flag and does not join thread_, so it can
    // be called repeatedly.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return finished_; });
}

bool Thread::IsFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::optional<uint32_t> Thread::ExitCode() const {
    std::lock_guard lock(mutex_);
    if (!finished_) return std::nullopt;
    return exit_code_;
}

}  // namespace os
