/*
 * Shows message boxes and file dialogs with Qt and routes the engine's messages to them. An engine
 * message arrives through Show or Post; Show chooses by thread between a modal box, which holds
 * its caller until it is answered, and a posted one, which does not. Both kinds are built by
 * MakeBox, so they treat null texts, the code page and markup alike.
 */
#include "ui_prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include "ansi_text.h"
#include "os/path.h"

namespace {

bool OnUiThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

QMessageBox::Icon QtIcon(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::None:
            return QMessageBox::NoIcon;
        case PromptIcon::Information:
            return QMessageBox::Information;
        case PromptIcon::Warning:
            return QMessageBox::Warning;
        // Leaves the switch for the return below, which also serves a value outside the
        // enumeration.
        case PromptIcon::Error:
            break;
    }
    return QMessageBox::Critical;
}

PromptIcon FromEngineIcon(MessageBoxIcon icon) {
    return icon == MessageBoxIcon::Warning ? PromptIcon::Warning : PromptIcon::Error;
}

QMessageBox* MakeBox(const char* text, const char* caption, PromptIcon icon, PromptButtons buttons) {
    auto box = new QMessageBox(
        QtIcon(icon), FromAnsi(caption ? caption : ""), FromAnsi(text ? text : ""),
        buttons == PromptButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
        QApplication::activeWindow());
    // Device names and serial numbers come from the devices: never markup.
    box->setTextFormat(Qt::PlainText);
    return box;
}

}  // namespace

// The service replaced here is put back by the destructor, so two of these objects must end in the
// reverse order of their making.
C_EngineMessageBoxes::C_EngineMessageBoxes(I_UiPrompts& prompts)
    : m_prompts(prompts), m_previous(SetMessageBoxService(this)) {}

C_EngineMessageBoxes::~C_EngineMessageBoxes() {
    SetMessageBoxService(m_previous);
}

void C_EngineMessageBoxes::Show(const char* text, const char* caption, MessageBoxIcon icon) {
    if (OnUiThread())
        m_prompts.MessageBox(text, caption, FromEngineIcon(icon), PromptButtons::Ok);
    else
        m_prompts.PostMessageBox(text, caption, FromEngineIcon(icon));
}

void C_EngineMessageBoxes::Post(const char* text, const char* caption, MessageBoxIcon icon) {
    m_prompts.PostMessageBox(text, caption, FromEngineIcon(icon));
}

PromptAnswer C_QtUiPrompts::MessageBox(const char* text, const char* caption, PromptIcon icon,
                                       PromptButtons buttons) {
    QMessageBox* box = MakeBox(text, caption, icon, buttons);
    const int pressed = box->exec();
    delete box;
    // Whichever way a box with only an OK button is closed, the answer is Ok.
    if (buttons == PromptButtons::Ok) return PromptAnswer::Ok;
    // Anything but a press of Yes counts as No, closing the box included.
    return pressed == QMessageBox::Yes ? PromptAnswer::Yes : PromptAnswer::No;
}

void C_QtUiPrompts::PostMessageBox(const char* text, const char* caption, PromptIcon icon) {
    // The box is built after this call has returned, when the caller's buffers may be gone, so the
    // texts are copied.
    const std::string copiedText = text ? text : "";
    const std::string copiedCaption = caption ? caption : "";
    // Queued even when the caller is on the UI thread: the call returns before the box appears.
    // Widgets may only be made on that thread, so MakeBox runs inside the lambda.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [copiedText, copiedCaption, icon] {
            QMessageBox* box = MakeBox(copiedText.c_str(), copiedCaption.c_str(), icon, PromptButtons::Ok);
            // Nobody waits for this box or keeps its pointer, so it deletes itself when closed.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->show();
        },
        Qt::QueuedConnection);
}

namespace {

// Shared by opening and saving. The path is written only when a file was accepted; on cancel it
// keeps its old value and the result is false.
bool RunFileDialog(const S_OpenFileRequest& request, bool open, std::string* path) {
    QFileDialog dialog(QApplication::activeWindow(), FromAnsi(request.Title));
    dialog.setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setNameFilter(FromAnsi(request.Filter));
    dialog.setDefaultSuffix(FromAnsi(request.DefaultExtension));
    if (!request.InitialFile.empty())
        dialog.selectFile(QString::fromStdString(os::ToOsPath(request.InitialFile)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    *path = os::ToStoredPath(dialog.selectedFiles().first().toStdString());
    return true;
}

}  // namespace

bool C_QtUiPrompts::GetOpenFileName(const S_OpenFileRequest& request, std::string* path) {
    return RunFileDialog(request, true, path);
}

bool C_QtUiPrompts::GetSaveFileName(const S_OpenFileRequest& request, std::string* path) {
    return RunFileDialog(request, false, path);
}
