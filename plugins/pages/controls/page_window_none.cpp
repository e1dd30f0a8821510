// Built without windows: pages keep and hand back their records, and
// CreateUI makes nothing.
#include "page_base.h"

namespace pagewindow {
QWidget* AsWidget(CPageWindow*) {
    return nullptr;
}
void StoreControls(CPageWindow*) {}
void ShowTitle(CPageWindow*) {}
void Detach(CPageWindow*) {}
}  // namespace pagewindow
