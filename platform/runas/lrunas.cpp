// The run-as-administrator library. On Linux the program runs as the
// operator: device access comes from the udev rule the README describes, so
// the process always has the rights it needs and is never started again.
#include "runas/lrunas.h"

#define LRUNAS_EXPORT extern "C" __attribute__((visibility("default")))

LRUNAS_EXPORT int IsUserAdminPrivilege() {
    return 1;
}

LRUNAS_EXPORT int RunasUserA(void*, const char*, const char*, const char*, int, int, int) {
    return 0;
}
