// Message boxes and file dialogs that a test answers: every box is recorded,
// questions take the queued answers (No when none is queued).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ui_prompts.h"

// Text and caption are held as strings, so a test can read them after the caller's buffers are
// gone. Posted tells a box from PostMessageBox, which waits for no answer, from a modal one.
struct S_RecordedBox {
    std::string Text;
    std::string Caption;
    PromptIcon Icon;
    PromptButtons Buttons;
    bool Posted;
};

// The mutex guards the recorded lists and the answer queue against calls from several threads.
// Tests that read the public fields directly do not take it, so they should do so when no call is
// under way.
class C_RecordingPrompts final : public I_UiPrompts {
public:
    PromptAnswer MessageBox(const char* text, const char* caption, PromptIcon icon,
                            PromptButtons buttons) override {
        // What a modal box lets happen meanwhile (events of the window).
        if (WhileShown) WhileShown(text);
        // Locked only after WhileShown has returned, so the hook may open another box or call
        // Texts() without a deadlock. A box opened by the hook is therefore recorded before this
        // one.
        std::lock_guard<std::mutex> hold(m_mutex);
        Boxes.push_back({text, caption, icon, buttons, false});
        // A box with just an Ok button takes nothing from the queue, so queued answers are left
        // for real questions.
        if (buttons == PromptButtons::Ok) return PromptAnswer::Ok;
        if (Answers.empty()) return PromptAnswer::No;
        const PromptAnswer answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    void PostMessageBox(const char* text, const char* caption, PromptIcon icon) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        Boxes.push_back({text, caption, icon, PromptButtons::Ok, true});
    }
    bool GetOpenFileName(const S_OpenFileRequest& request, std::string* path) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        FileRequests.push_back(request);
        // An empty ChosenFile plays a cancelled dialog: the request is recorded, but path is not
        // touched.
        if (ChosenFile.empty()) return false;
        *path = ChosenFile;
        return true;
    }
    bool GetSaveFileName(const S_OpenFileRequest& request, std::string* path) override {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            SaveRequests.push_back(request);
        }
        if (SaveFile.empty()) return false;
        *path = SaveFile;
        return true;
    }
    // Returns a copy made under the lock, in the order of recording.
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<std::string> texts;
        for (const S_RecordedBox& box : Boxes) texts.push_back(box.Text);
        return texts;
    }

    std::function<void(const std::string& text)> WhileShown;
    std::vector<S_RecordedBox> Boxes;
    std::deque<PromptAnswer> Answers;
    std::vector<S_OpenFileRequest> FileRequests;
    std::string ChosenFile;
    std::vector<S_OpenFileRequest> SaveRequests;
    std::string SaveFile;  // Save As: the file chosen, none when empty

private:
    std::mutex m_mutex;
};
