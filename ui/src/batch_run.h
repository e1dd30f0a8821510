// The run of --batch: the main window without an operator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "program_options.h"
#include "ui_prompts.h"

class CFabrinoDlg;

// Prints every box to the standard output and answers questions with the
// answer of the command line; no file is ever chosen.
class C_BatchPrompts final : public I_UiPrompts {
public:
    explicit C_BatchPrompts(bool answerYes) : m_answerYes(answerYes) {}
    PromptAnswer MessageBox(const char* text, const char* caption, PromptIcon icon,
                            PromptButtons buttons) override;
    void PostMessageBox(const char* text, const char* caption, PromptIcon icon) override;
    bool GetOpenFileName(const S_OpenFileRequest& request, std::string* path) override;
    bool GetSaveFileName(const S_OpenFileRequest& request, std::string* path) override;
    // The next question gets this answer whatever the command line says.
    void AnswerNextWith(PromptAnswer answer) { m_next = answer; }

private:
    bool m_answerYes;
    std::optional<PromptAnswer> m_next;
};

class C_BatchRun {
public:
    C_BatchRun(CFabrinoDlg& dialog, C_BatchPrompts& prompts, const S_ProgramOptions& options);
    // The exit code: 0 when every device that was ready at the start
    // finished, 1 otherwise.
    int Run();

private:
    bool Settled();
    void PrintRows();
    void SavePictures();

    CFabrinoDlg& m_dialog;
    C_BatchPrompts& m_prompts;
    S_ProgramOptions m_options;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> m_started;  // hub, port
};
