/*
 * Hands message boxes to whichever service is installed, either to show or to post, and writes
 * them to stderr when there is none.
 */
#include "device/message_box.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<I_MessageBoxService*> g_service{nullptr};

}  // namespace

// Returns the service that was installed before, so a caller can put it back later.
I_MessageBoxService* SetMessageBoxService(I_MessageBoxService* service) {
    return g_service.exchange(service);
}

void ShowMessageBox(const char* text, const char* caption, MessageBoxIcon icon) {
    if (I_MessageBoxService* service = g_service.load()) {
        service->Show(text, caption, icon);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

void PostMessageBox(const char* text, const char* caption, MessageBoxIcon icon) {
    if (I_MessageBoxService* service = g_service.load()) {
        service->Post(text, caption, icon);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption, text);
}
