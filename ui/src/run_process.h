// Running a helper program to its end while the calling window thread goes
// on handling its events, and the online updater that runs that way.
#pragma once

#include <string>
#include <vector>

// The online updater's program in the program's folder (programs carry no
// ".exe" here). It is absent on this platform: starting it fails at once and
// the start-up goes on.
inline constexpr const char* kOnlineUpdaterFile = "ZIDAVodeRevovuZadezaz";
inline constexpr int kUpdaterAtStartUp = 1;
inline constexpr int kUpdaterFromMenu = 0;

// Starts arguments[0] (an absolute path: no shell, no search path) with the
// arguments, its standard output and error on a pipe, in the working folder
// (empty: the current one), and waits for its end. Meanwhile the output is
// read and thrown away in pieces of at most 511 bytes, and the thread's Qt
// events run at least every 100 ms. 1 when the program was started and has
// ended; 0 when the pipe or the process could not be made.
int RunProcessAndWait(const std::vector<std::string>& arguments, const std::string& workingFolder);

// Runs the updater with the arguments "Fabrino", the version text and the
// mode, in the program's folder, and waits for it; RunProcessAndWait's
// result.
int LaunchOnlineUpdater(const char* versionText, int mode);
