// A /dev/hal_nand that answers as a test says and keeps every request it was
// sent: the descriptor, the code and the record's bytes as they arrived.
// Addresses inside a record are reached as the layer reaches them, through
// the caller-address registry.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "board_io/host.h"
#include "hal_nand_ioctl_records.h"
#include "kshim/user_memory.h"

namespace tools_test {

class RecordingNode : public board_io::Node {
public:
    struct Call {
        int fd;
        unsigned long code;
        std::vector<std::uint8_t> record;  // as sent
        template <typename T>
        T as() const {
            T r{};
            std::memcpy(&r, record.data(), std::min(sizeof r, record.size()));
            return r;
        }
    };
    // Changes the record in place (its ret, what the layer copies back) and
    // gives the system call's result: 0, or a negative errno.
    using Answer = std::function<int(unsigned long code, std::uint8_t* record)>;

    int open(int fd, int flags) override {
        std::lock_guard<std::mutex> hold(lock_);
        opens_.push_back(fd);
        return open_error_;
    }
    void release(int fd) override {
        std::lock_guard<std::mutex> hold(lock_);
        releases_.push_back(fd);
    }
    int ioctl(int fd, unsigned long code, void* arg) override {
        std::lock_guard<std::mutex> hold(lock_);
        std::uint32_t size = arg ? hal_nand_ioctl_record_size(static_cast<std::uint32_t>(code)) : 0;
        auto* bytes = static_cast<std::uint8_t*>(arg);
        calls_.push_back({fd, code, std::vector<std::uint8_t>(bytes, bytes + size)});
        return answer_ ? answer_(code, bytes) : 0;
    }

    void answer(Answer a) {
        std::lock_guard<std::mutex> hold(lock_);
        answer_ = std::move(a);
    }
    void refuse_opens(int error) { open_error_ = -error; }
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    std::vector<unsigned long> codes() const {
        std::vector<unsigned long> c;
        for (const Call& call : calls()) c.push_back(call.code);
        return c;
    }
    std::vector<int> opens() const {
        std::lock_guard<std::mutex> hold(lock_);
        return opens_;
    }
    std::vector<int> releases() const {
        std::lock_guard<std::mutex> hold(lock_);
        return releases_;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.clear();
    }

private:
    mutable std::mutex lock_;
    Answer answer_;
    int open_error_ = 0;
    std::vector<Call> calls_;
    std::vector<int> opens_, releases_;
};

// Bytes behind a caller address, as the layer would copy them in.
inline std::vector<std::uint8_t> user_bytes(std::uint32_t addr, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    if (!kshim::user_copy_in(bytes.data(), addr, n)) bytes.clear();
    return bytes;
}

}  // namespace tools_test
