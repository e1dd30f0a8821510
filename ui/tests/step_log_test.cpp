// The track log view: the whole text, scrollable both ways, edits dropped.
#include "step_log.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <string>

#include "widget_test_support.h"

namespace {

TEST(TrackView, ShowsALongTextWholeAndDropsEdits) {
    // 1 MiB in lines of 64 characters, with one very long line.
    std::string text;
    const std::string line(63, 'x');
    while (text.size() < (1u << 20) - 4096) text += line + "\n";
    text += std::string(4096 - 1, 'L') + "\n";
    ASSERT_EQ(text.size(), 1u << 20);

    CZVUSBStepLog view;
    EXPECT_EQ(view.SetTrackText(text.c_str()), 1);
    view.show();
    EXPECT_EQ(view.windowTitle(), "Track Info");
    QPlainTextEdit& edit = view.Edit();
    EXPECT_EQ(edit.toPlainText().size(), qsizetype(text.size()));
    EXPECT_FALSE(edit.isReadOnly());
    EXPECT_EQ(edit.lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_GT(edit.verticalScrollBar()->maximum(), 0);
    EXPECT_GT(edit.horizontalScrollBar()->maximum(), 0);

    edit.setPlainText(QStringLiteral("typed"));
    view.hide();
    view.show();
    EXPECT_EQ(edit.toPlainText().size(), qsizetype(text.size())) << "the operator's edits are dropped";
    SaveArtefact(view, "track_info");
}

}  // namespace
