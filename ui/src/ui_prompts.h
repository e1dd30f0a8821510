// Every message box and file dialog of the program goes through one service,
// so that tests answer them and a run without an operator takes its answers
// from the command line. Texts are narrow texts of the ANSI code page, shown
// as plain text (never as markup).
#pragma once

#include <string>

#include "device/message_box.h"

enum class PromptIcon { None, Information, Warning, Error };  // None: a box without an icon
enum class PromptButtons { Ok, YesNo };
enum class PromptAnswer { Ok, Yes, No };

struct S_OpenFileRequest {
    std::string DefaultExtension;  // without the dot
    std::string InitialFile;       // a stored path
    std::string Filter;            // "Name (*.a *.b)"
    std::string Title;
};

class I_UiPrompts {
public:
    virtual ~I_UiPrompts() = default;
    // A modal box on the UI thread, over the active window; the answer.
    virtual PromptAnswer MessageBox(const char* text, const char* caption, PromptIcon icon,
                                    PromptButtons buttons) = 0;
    // A box raised on another thread: shown on the UI thread later, never
    // waited for.
    virtual void PostMessageBox(const char* text, const char* caption, PromptIcon icon) = 0;
    // An existing file chosen by the operator: true and its stored path.
    virtual bool GetOpenFileName(const S_OpenFileRequest& request, std::string* path) = 0;
    // A file to write chosen by the operator, an existing one only after a
    // question: true and its stored path.
    virtual bool GetSaveFileName(const S_OpenFileRequest& request, std::string* path) = 0;
};

// The engine's message boxes shown through the service: modal on the UI
// thread, posted from any other. Installed before the tool core is made.
class C_EngineMessageBoxes final : public I_MessageBoxService {
public:
    explicit C_EngineMessageBoxes(I_UiPrompts& prompts);
    ~C_EngineMessageBoxes();  // puts the previous service back
    C_EngineMessageBoxes(const C_EngineMessageBoxes&) = delete;
    C_EngineMessageBoxes& operator=(const C_EngineMessageBoxes&) = delete;

    void Show(const char* text, const char* caption, MessageBoxIcon icon) override;
    void Post(const char* text, const char* caption, MessageBoxIcon icon) override;

private:
    I_UiPrompts& m_prompts;
    I_MessageBoxService* m_previous;
};

// The service of the program with a display: Qt message boxes and file
// dialogs.
class C_QtUiPrompts final : public I_UiPrompts {
public:
    PromptAnswer MessageBox(const char* text, const char* caption, PromptIcon icon,
                            PromptButtons buttons) override;
    void PostMessageBox(const char* text, const char* caption, PromptIcon icon) override;
    bool GetOpenFileName(const S_OpenFileRequest& request, std::string* path) override;
    bool GetSaveFileName(const S_OpenFileRequest& request, std::string* path) override;
};
