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

// What the batch run last printed of one device that takes part.
struct S_BatchDevice {
    std::uint16_t Hub = 0;
    std::uint16_t Port = 0;
    int Step = -1;  // the step index last reported; -1 before the first report
    bool Ended = false;
    std::uint32_t Position = 0;  // units of the step at the last progress line
    std::int64_t PositionAtMs = 0;
};

class C_BatchRun {
public:
    C_BatchRun(CFabrinoDlg& dialog, C_BatchPrompts& prompts, const S_ProgramOptions& options);
    // The exit code: 0 when every device that was ready at the start
    // finished, 1 otherwise.
    int Run();

private:
    bool Settled();
    bool WaitForDevices();
    void ReportSteps();
    void ReportProgress(std::int64_t nowMs);
    void ReportWaiting();
    std::string StepName(int index) const;
    void PrintRows();
    void SavePictures();

    CFabrinoDlg& m_dialog;
    C_BatchPrompts& m_prompts;
    S_ProgramOptions m_options;
    std::vector<S_BatchDevice> m_started;
    std::vector<std::string> m_stepNames;
};

// The row's status text on one line: line ends at its end dropped, other
// control characters shown as blanks.
std::string BatchRowText(const std::string& text);
