// The message box through which the device layer warns the operator. The UI
// installs its own service; tests install one that records, so they run
// headless.
#pragma once

enum class MessageBoxIcon { Warning, Error };

class I_MessageBoxService {
public:
    virtual void Show(const char* text, const char* caption, MessageBoxIcon icon) = 0;

protected:
    ~I_MessageBoxService() = default;
};

// Installs a service (not owned); null restores the default, which writes the
// text to the standard error. Returns the previous service (null: default).
I_MessageBoxService* SetMessageBoxService(I_MessageBoxService* service);

void ShowMessageBox(const char* text, const char* caption, MessageBoxIcon icon);
