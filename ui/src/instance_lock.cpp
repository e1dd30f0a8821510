/*
 * Holds a program folder for one running instance through an exclusive lock on a file inside it.
 * The lock lasts as long as the open descriptor, so a file left behind by an ended process blocks
 * nobody.
 */
#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cl/cl_string.h"

namespace {

std::string CannotLockText(const std::string& path, int error) {
    return CLFormatText("Fabrino cannot lock its program folder (%s: %s).", path.c_str(),
                        std::strerror(error))
        .c_str();
}

}  // namespace

C_InstanceLock::~C_InstanceLock() {
    if (m_fd >= 0) ::close(m_fd);
}

bool C_InstanceLock::Acquire(const std::string& folder, std::string* reason) {
    const std::string path = folder + kInstanceLockFile;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        *reason = CannotLockText(path, errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may overwrite errno before the message is chosen.
        const int error = errno;
        ::close(fd);
        *reason =
            error == EWOULDBLOCK
                ? CLFormatText("Fabrino is already running with the program folder %s; only one may run.",
                               folder.c_str())
                      .c_str()
                : CannotLockText(path, error);
        return false;
    }
    // An earlier lock is given up only once the new one is held, so a failed call leaves it in
    // place.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    return true;
}
