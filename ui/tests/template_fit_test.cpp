// Every text of every window fits its control with the program's font: each
// static text in the part of its control that later controls leave
// uncovered, each button text inside the button's frame and the style's
// margin; and every control with a text lies inside its window.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <functional>
#include <memory>
#include <string>

#include "fabrino_dlg.h"
#include "port_mapping_dlg.h"
#include "recording_prompts.h"
#include "step_add_list_dlg.h"
#include "step_log.h"
#include "step_setting_dlg.h"
#include "stop_dialog.h"
#include "widget_test_support.h"

namespace {

// The text a control shows: a mnemonic's "&" only when it is taken as one.
QString ShownText(const QString& text, bool mnemonic) {
    // A QLabel treats "&" as a mnemonic mark just when it has a buddy; otherwise the character is
    // drawn and needs its width.
    if (!mnemonic) return text;
    QString shown = text;
    // Doubled marks are set aside as a control character before single ones are removed, then come
    // back as one "&". "A && &B" becomes "A & B"; removing first would lose both.
    return shown.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove('&').replace('\x01', '&');
}

// The pixels from the label's left edge up to its right edge or the first
// later sibling that covers it (later siblings are drawn over it).
int UncoveredWidth(const QWidget& label) {
    // The label must have a parent. Those passed here come from findChildren() on a window, so
    // they do.
    const QWidget* parent = label.parentWidget();
    const QObjectList& siblings = parent->children();
    // QRect's right() is the last pixel inside, hence the + 1 at the end. A label at 10 with width
    // 100 ends at 109; a sibling starting at 60 moves that to 59 and leaves 50 pixels.
    int right = label.geometry().right();
    for (qsizetype i = siblings.indexOf(&label) + 1; i < siblings.size(); ++i) {
        auto sibling = qobject_cast<const QWidget*>(siblings[i]);
        // isHidden() is true for a control hidden itself, while a test of isVisible() would drop
        // every sibling as long as the window is not shown. Child windows are left out because
        // their geometry isn't in the parent's coordinates.
        if (sibling == nullptr || sibling->isHidden() || sibling->isWindow()) continue;
        const QRect other = sibling->geometry();
        // Both rectangles are in the parent's coordinates. A sibling that starts at or before the
        // label's left edge doesn't shorten it.
        if (other.intersects(label.geometry()) && other.left() > label.geometry().left())
            right = std::min(right, other.left() - 1);
    }
    return right - label.geometry().left() + 1;
}

void ExpectLabelFits(const QLabel& label, const std::string& window) {
    const QString shown = ShownText(label.text(), label.buddy() != nullptr);
    const QFontMetrics metrics(label.font());
    // The margin is taken from both sides, the indent from one. An indent of -1, QLabel's default,
    // counts as 0 and must not add room.
    const int room = UncoveredWidth(label) - 2 * label.margin() - std::max(label.indent(), 0);
    EXPECT_LE(metrics.horizontalAdvance(shown), room) << window << ": \"" << shown.toStdString() << "\"";
    EXPECT_LE(metrics.height(), label.height()) << window << ": \"" << shown.toStdString() << "\"";
}

void ExpectButtonFits(const QPushButton& button, const std::string& window) {
    const QString shown = ShownText(button.text(), true);
    // The option is filled as the button would fill it for painting, because a style may reserve
    // extra frame space for default and auto-default buttons.
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    if (button.autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
    if (button.isDefault()) option.features |= QStyleOptionButton::DefaultButton;
    const QRect contents = button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
    const int margin = button.style()->pixelMetric(QStyle::PM_ButtonMargin, &option, &button);
    const QFontMetrics metrics(button.font());
    // The style's margin is counted in full on top of the text, and the contents rectangle already
    // excludes the frame.
    EXPECT_LE(metrics.horizontalAdvance(shown) + margin, contents.width())
        << window << ": \"" << shown.toStdString() << "\"";
    EXPECT_LE(metrics.height(), contents.height()) << window << ": \"" << shown.toStdString() << "\"";
}

void ExpectInsideTheWindow(const QWidget& control, const QWidget& window, const std::string& name) {
    // A control may sit inside another one, so its corner is mapped to the window before the
    // comparison; its own geometry would be relative to its direct parent.
    const QRect inWindow(control.mapTo(&window, QPoint(0, 0)), control.size());
    EXPECT_TRUE(window.rect().contains(inWindow))
        << name << ": the control of \"" << control.property("text").toString().toStdString()
        << "\" lies outside the window";
}

// findChildren() goes through all levels and takes hidden controls too, so a text that is not on
// display yet is still measured.
void ExpectEveryTextFits(QWidget& window, const std::string& name) {
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        ExpectLabelFits(*label, name);
        ExpectInsideTheWindow(*label, window, name);
    }
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text().isEmpty()) continue;
        ExpectButtonFits(*button, name);
        ExpectInsideTheWindow(*button, window, name);
    }
}

// One entry of the table: how to build the window and, if needed, how to put in the texts it gets
// while running.
struct S_Window {
    std::string Name;
    // Receives the prompts even if the window has no use for them, so the test can build all
    // entries alike.
    std::function<std::unique_ptr<QWidget>(I_UiPrompts&)> Make;
    // Texts the window shows later in the same controls; none when empty.
    std::function<void(QWidget&)> ShowLaterTexts;
};

// Null when the window has no such button; the caller uses the result without a check, so the id
// must exist.
QPushButton* Button(QWidget& window, int id) {
    return window.findChild<QPushButton*>(QStringLiteral("IDC_%1").arg(id));
}

const S_Window kWindows[] = {
    {.Name = "main",
     .Make = [](I_UiPrompts& prompts) { return std::make_unique<CFabrinoDlg>(prompts); },
     .ShowLaterTexts =
         [](QWidget& window) { Button(window, 1085)->setText(QString::fromLatin1(kStopText)); }},
    {.Name = "step-settings",
     .Make = [](I_UiPrompts& prompts) { return std::make_unique<CZVUSBSTepSettingDlg>(prompts); },
     .ShowLaterTexts = nullptr},
    {.Name = "add-step",
     .Make = [](I_UiPrompts&) { return std::make_unique<CZVUSBStepAddListDlg>(); },
     .ShowLaterTexts = nullptr},
    {.Name = "port-mapping",
     .Make = [](I_UiPrompts&) { return std::make_unique<CZVUSBPortMapprDlg>(); },
     .ShowLaterTexts = nullptr},
    {.Name = "track-info",
     .Make = [](I_UiPrompts&) { return std::make_unique<CZVUSBStepLog>(); },
     .ShowLaterTexts = nullptr},
    {.Name = "stop",
     .Make = [](I_UiPrompts&) { return std::make_unique<CStopDownloadDlg>(); },
     .ShowLaterTexts =
         [](QWidget& window) {
             // The longest text: five dots after the first.
             static_cast<CStopDownloadDlg&>(window).SetText(QString::fromLatin1(kStoppingText) +
                                                            QStringLiteral("....."));
         }},
};

TEST(TemplateFit, EveryTextFitsItsControlInEveryWindow) {
    for (const S_Window& entry : kWindows) {
        // Declared before the window, so it is destroyed after it and stays usable by a window
        // that keeps a reference.
        C_RecordingPrompts prompts;
        std::unique_ptr<QWidget> window = entry.Make(prompts);
        ExpectEveryTextFits(*window, entry.Name);
        SaveArtefact(*window, "template-" + entry.Name);
        // An entry with nullptr gives an empty std::function, and calling that would throw.
        if (!entry.ShowLaterTexts) continue;
        entry.ShowLaterTexts(*window);
        // All controls are measured again, not just the changed one. The expectations don't stop
        // the test, so one run lists the misfits of all windows, told apart by this name.
        ExpectEveryTextFits(*window, entry.Name + " later");
        SaveArtefact(*window, "template-" + entry.Name + "-later");
    }
}

}  // namespace
