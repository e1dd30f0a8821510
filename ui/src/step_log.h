// "Track Info": the track log of one device, the text the engine collected
// for it while its script ran. The text can be scrolled both ways and edited;
// the edits are dropped when the view closes.
#pragma once

#include <QDialog>

#include "cl/cl_string.h"

class QPlainTextEdit;

class CZVUSBStepLog : public QDialog {
    Q_OBJECT

public:
    explicit CZVUSBStepLog(QWidget* parent = nullptr);

    // Keeps a copy of the text; 1.
    int SetTrackText(const char* text);

    QPlainTextEdit& Edit() { return *m_edit; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ShowTrackText();

    QPlainTextEdit* m_edit;  // 1054
    C_CLString m_track;
};
