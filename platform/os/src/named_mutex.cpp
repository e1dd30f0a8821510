#include "os/named_mutex.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace os {

// A socket bound in the abstract namespace: the name is free again as soon
// as the socket is closed, also when its process is killed, so no stale
// file can keep a later process out.
std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, bool* already_existed) {
    *already_existed = false;
    const std::string bound = "fabrino-mutex." + std::to_string(::getuid()) + "." + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (bound.size() + 1 > sizeof address.sun_path) return nullptr;
    std::memcpy(address.sun_path + 1, bound.data(), bound.size());  // sun_path[0] = 0: abstract
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + bound.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
        return std::unique_ptr<NamedMutex>(new NamedMutex(fd));
    const int error = errno;
    ::close(fd);
    if (error != EADDRINUSE) return nullptr;
    *already_existed = true;
    return std::unique_ptr<NamedMutex>(new NamedMutex(-1));
}

NamedMutex::~NamedMutex() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace os
