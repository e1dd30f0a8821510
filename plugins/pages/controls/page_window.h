// The window of a settings page: made parentless by the page's CreateUI,
// then hosted (and at last destroyed) by the step settings dialog. It works
// on its page's record while both live.
#pragma once

#include <QWidget>

#include "page_base.h"

class CPageWindow : public QWidget {
public:
    explicit CPageWindow(C_TorvikPageBase* page);
    ~CPageWindow() override;

    // Reads the controls into the page (GetSettings).
    virtual void StoreControls() = 0;
    // The caption from the record's ActionName.
    void ShowTitle();
    void Detach() { m_page = nullptr; }

protected:
    // Null once the page was released before its window.
    C_TorvikPageBase* Page() const { return m_page; }

private:
    C_TorvikPageBase* m_page;
};
