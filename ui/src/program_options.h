// The command line of Fabrino. Without options the main window runs for the
// operator. With --batch it runs without one (on Qt's offscreen platform,
// "-platform offscreen", when there is no display): the download is started
// once after start-up, awaited (or given up after the time-out) and stopped,
// every row is printed, a picture of the window is saved, and the exit code
// says whether every device finished. Questions take the answer given.
#pragma once

#include <QStringList>
#include <string>

struct S_ProgramOptions {
    bool Batch = false;
    int TimeoutSeconds = 600;
    std::string WindowPng;  // empty: "Fabrino.png" next to the program folder
    std::string ScreenPng;  // empty: none
    bool AnswerYes = true;
};

// False with a reason for an option it does not know or a bad value. Qt's
// own options (-platform ...) are taken out by QApplication before this.
bool ParseProgramOptions(const QStringList& arguments, S_ProgramOptions* options, std::string* error);

// The text of --help.
const char* ProgramUsage();

// The command line without options of one dash (Qt's own, such as
// "-platform offscreen", with their values), so that the program's options
// are checked before Qt starts, which needs a display. What Qt does not take
// is refused once it has started.
QStringList ProgramArguments(int argc, char** argv);

// Whether Qt has a platform to start on: "-platform" on the command line,
// QT_QPA_PLATFORM, or a display (DISPLAY, WAYLAND_DISPLAY).
bool HasQtPlatform(int argc, char** argv);

// What the program says when it has none.
const char* NoDisplayText();

// Leaves out two warnings of Qt that say nothing to the operator: the
// missing XDG_RUNTIME_DIR and the offscreen platform's size hints.
void QuietQtNoise();
