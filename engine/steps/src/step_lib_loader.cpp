/*
 * Keeps one plug-in library loaded together with the step object and factory that depend on it.
 * Loading goes from library to factory to kept object to action names, and a failure at any of
 * these stages undoes the earlier ones through Unload. Objects made by the factory must be
 * released before the loader goes, since their code lives in the library.
 */
#include "step_lib_loader.h"

C_ZVStepLibLoader::~C_ZVStepLibLoader() {
    Unload();
}

// The kept object is released before the library is freed, because its Release runs code inside
// that library. Works on a half-loaded loader too.
void C_ZVStepLibLoader::Unload() {
    m_actionNames.RemoveAll();
    if (m_keptStep != nullptr) m_keptStep->Release();
    m_keptStep = nullptr;
    m_factory = nullptr;
    if (m_module != nullptr) os::FreeLibrary(m_module);
    m_module = nullptr;
}

int C_ZVStepLibLoader::LoadStepLibrary(const std::string& path) {
    m_module = os::LoadLibrary(path);
    if (m_module == nullptr) return 0;
    auto factory = os::FindFunction<CreateStepInterFaceFunction>(m_module, kStepFactoryExport);
    if (factory == nullptr) {
        Unload();
        return 0;
    }
    // A plug-in that throws out of its factory or its names has failed like
    // one whose factory returns 0: skipped, and the next file is loaded.
    try {
        if (factory(&m_keptStep) == 0 || m_keptStep == nullptr) {
            // After a factory answer of 0 the pointer is not taken as an object, so Unload must
            // not release it.
            m_keptStep = nullptr;
            Unload();
            return 0;
        }
        m_factory = factory;
        m_keptStep->GetActionNames(&m_actionNames);
    } catch (...) {
        Unload();
        return 0;
    }
    return 1;
}

bool C_ZVStepLibLoader::HasAction(const char* actionName) const {
    return m_actionNames.Find(actionName) >= 0;
}

int C_ZVStepLibLoader::GetStepInstance(int fresh, I_ZVUSBStep** step) {
    *step = nullptr;
    // The kept object stays the loader's: callers must not release it.
    if (!fresh) {
        *step = m_keptStep;
        return *step != nullptr;
    }
    I_ZVUSBStep* made = nullptr;
    if (m_factory(&made) == 0 || made == nullptr) return 0;
    *step = made;
    return 1;
}

void C_ZVStepLibLoader::CopyActionNames(I_CLStringArray* names) const {
    for (int i = 0; i < m_actionNames.GetCount(); ++i) names->Add(m_actionNames.GetAt(i));
}
