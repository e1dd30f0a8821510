// A mutex that the processes of one user find by its name. It exists while a
// process holds it, and ends with that process, however the process ends.
#pragma once

#include <memory>
#include <string>

namespace os {

class NamedMutex {
public:
    // Creates the mutex, owned by the caller. When another process already
    // holds one of that name, *already_existed is set and the object owns
    // nothing. Null when the system refuses.
    static std::unique_ptr<NamedMutex> Create(const std::string& name, bool* already_existed);

    ~NamedMutex();  // releases it when owned
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool Owned() const { return fd_ >= 0; }

private:
    explicit NamedMutex(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace os
