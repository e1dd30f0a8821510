// The application object of Fabrino: it checks the operator's rights through
// LRunas, makes sure no other Fabrino runs on the program folder, builds the
// version text, runs the online updater and waits for it, then shows the
// main window until it ends.
#pragma once

#include <functional>

#include "core/tool_core_interface.h"
#include "program_options.h"

class CFabrinoApp {
public:
    CFabrinoApp(const S_ProgramOptions& options, std::function<I_ZVUSBToolCore*()> makeToolCore);

    // The process's exit code: 0 when the window was closed (in a batch run,
    // when every device finished); else the failure's code.
    int InitInstance();

private:
    S_ProgramOptions m_options;
    std::function<I_ZVUSBToolCore*()> m_makeToolCore;
};
