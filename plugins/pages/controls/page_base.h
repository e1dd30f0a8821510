// The base of the settings pages: a plain object that keeps its step record
// and answers the page interface, made and released on any thread. Its
// window is made only in CreateUI, on the UI thread, and belongs to the host
// from then on; the page notices when the host destroys it.
#pragma once

#include <stepcontract/page_interface.h>
#include <stepcontract/step_record.h>

class CPageWindow;

class C_TorvikPageBase : public I_ZVUSBFabToolPlugInUI {
public:
    C_TorvikPageBase(const C_TorvikPageBase&) = delete;
    C_TorvikPageBase& operator=(const C_TorvikPageBase&) = delete;

    int Release() override;
    int CreateUI(QWidget** window) override;
    int GetSettings(S_USBSTEPCONTAIN* step, int* dataLength) override;
    int SetSettings(const S_USBSTEPCONTAIN* step, int size) override;
    int SetTitle(const char* title) override;

    S_USBSTEPCONTAIN& Record() { return m_record; }
    const S_USBSTEPCONTAIN& Record() const { return m_record; }

    // Called by the window as it is destroyed: the record goes back to the
    // defaults, so a new step on a kept step object starts from them.
    void WindowDestroyed();

protected:
    C_TorvikPageBase();
    virtual ~C_TorvikPageBase();

    // The page's window, filled from the record; null in builds without
    // windows.
    virtual CPageWindow* MakeWindow() = 0;
    // What the page keeps besides the record, back to its start.
    virtual void ResetPage() {}
    virtual void RecordGiven() {}

    CPageWindow* Window() const { return m_window; }

private:
    S_USBSTEPCONTAIN m_record;
    CPageWindow* m_window = nullptr;  // null until CreateUI and once destroyed
};

// Implemented by the window layer (nothing in builds without windows).
namespace pagewindow {
QWidget* AsWidget(CPageWindow* window);
// Reads the controls into the page.
void StoreControls(CPageWindow* window);
void ShowTitle(CPageWindow* window);
// The page goes first: the window forgets it.
void Detach(CPageWindow* window);
}  // namespace pagewindow
