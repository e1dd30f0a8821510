/*
 * Keeps one error code per thread, starting at kErrorSuccess in each.
 */
#include "os/last_error.h"

namespace os {

namespace {
thread_local uint32_t t_last_error = kErrorSuccess;
}

uint32_t GetLastError() {
    return t_last_error;
}

void SetLastError(uint32_t code) {
    t_last_error = code;
}

}  // namespace os
