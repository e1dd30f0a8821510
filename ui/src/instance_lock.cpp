#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

C_InstanceLock::~C_InstanceLock() {
    if (m_fd >= 0) ::close(m_fd);
}

bool C_InstanceLock::Acquire(const std::string& folder, std::string* reason) {
    const std::string path = folder + kInstanceLockFile;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        *reason = "Fabrino cannot lock its program folder (" + path + ": " + std::strerror(errno) + ").";
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        *reason =
            error == EWOULDBLOCK
                ? "Fabrino is already running with the program folder " + folder + "; only one may run."
                : "Fabrino cannot lock its program folder (" + path + ": " + std::strerror(error) + ").";
        return false;
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    return true;
}
