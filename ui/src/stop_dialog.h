// The "Stop Download" window shown while a stopped download winds down. It
// lives on the UI thread; the stop thread posts its texts to it.
#pragma once

#include <QDialog>

class QLabel;

inline constexpr const char* kStoppingText = "Stopping download, please wait";

class CStopDownloadDlg : public QDialog {
    Q_OBJECT

public:
    explicit CStopDownloadDlg(QWidget* parent = nullptr);
    void SetText(const QString& text);
    QString Text() const;

private:
    QLabel* m_icon;  // static 1021
    QLabel* m_text;  // static 1019
};
