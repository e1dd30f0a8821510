// Built without windows: the provider still keeps and hands back records and
// answers memory-type codes.
#include "settings_window.h"

namespace stepui {

struct SettingsWindowLink::Impl {};

SettingsWindowLink::SettingsWindowLink() = default;
SettingsWindowLink::~SettingsWindowLink() = default;

QWidget* SettingsWindowLink::Create(const std::vector<FieldSpec>&, const S_USBSTEPCONTAIN&) {
    return nullptr;
}
void SettingsWindowLink::Store(S_USBSTEPCONTAIN*) const {}
void SettingsWindowLink::SetTitle(const char*) {}

}  // namespace stepui
