// The message box through which the engine tells the operator of an error.
// The UI installs its own service; tests install one that records, so they
// run headless.
#pragma once

enum class MessageBoxIcon { Warning, Error };

class I_MessageBoxService {
public:
    // Shows the box and returns when the operator has closed it.
    virtual void Show(const char* text, const char* caption, MessageBoxIcon icon) = 0;
    // Shows the box and returns at once: for worker threads, which must
    // never wait for the operator.
    virtual void Post(const char* text, const char* caption, MessageBoxIcon icon) = 0;

protected:
    ~I_MessageBoxService() = default;
};

// Installs a service (not owned); null restores the default, which writes the
// text to the standard error. Returns the previous service (null: default).
I_MessageBoxService* SetMessageBoxService(I_MessageBoxService* service);

void ShowMessageBox(const char* text, const char* caption, MessageBoxIcon icon);
// The box of a worker thread: shown without waiting for the operator.
void PostMessageBox(const char* text, const char* caption, MessageBoxIcon icon);
