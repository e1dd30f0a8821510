/*
 * Takes the program from its start to its exit code: rights, instance lock, updater, then the
 * dialog or the batch run. The first two can end it early with a code of their own. One prompt
 * object, chosen at the top, serves the whole run.
 */
#include "app_shell.h"

#include <cstdio>
#include <memory>

#include "batch_run.h"
#include "fabrino_dlg.h"
#include "instance_lock.h"
#include "lrunas_binding.h"
#include "os/program_folder.h"
#include "run_process.h"
#include "ui_prompts.h"
#include "version_text.h"

CFabrinoApp::CFabrinoApp(const S_ProgramOptions& options, std::function<I_ZVUSBToolCore*()> makeToolCore)
    : m_options(options), m_makeToolCore(std::move(makeToolCore)) {}

int CFabrinoApp::InitInstance() {
    C_BatchPrompts batchPrompts(m_options.AnswerYes);
    C_QtUiPrompts windowPrompts;
    I_UiPrompts& prompts = m_options.Batch ? static_cast<I_UiPrompts&>(batchPrompts) : windowPrompts;
    // The engine's boxes go the same way, from the first one on.
    C_EngineMessageBoxes engineBoxes(prompts);

    CLRunas runas;
    int endCode = 0;
    if (!runas.ElevateIfNotAdmin(0, prompts, &endCode)) return endCode;

    // A local of this method, so it lives through the updater and the dialog or batch run.
    C_InstanceLock instance;
    std::string reason;
    if (!instance.Acquire(os::ProgramFolder(), &reason)) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        prompts.MessageBox(reason.c_str(), kBoxCaption, PromptIcon::Error, PromptButtons::Ok);
        return 1;
    }

    C_CLString version;
    GetProductVersionText(&version);
    LaunchOnlineUpdater(version.c_str(), kUpdaterAtStartUp);

    S_FabrinoDlgParts parts;
    parts.MakeToolCore = m_makeToolCore;
    CFabrinoDlg dialog(prompts, parts);
    // Run() initialises and shows the dialog itself, so DoModal is left to the other path.
    if (m_options.Batch) return C_BatchRun(dialog, batchPrompts, m_options).Run();
    dialog.DoModal();
    return 0;
}
