// Where the player keeps its files. Run from a folder the user can write (the build folder, a
// portable copy), it keeps its settings beside itself; installed where it cannot write (/usr/bin),
// it keeps them in the user's configuration folder, under the same name and in the same format.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Whether the current user may create and replace files in a folder.
using FolderTest = std::function<bool(const QString& folder)>;

// The system's own answer for this user (so root passes anywhere but on a read-only mount).
bool IsWritableFolder(const QString& folder);

// Whether the settings may live beside the program in `folder`: the user can write it, owns it and
// no one else can write it (a build folder, a portable copy), and it is not an installed program's
// folder (a bin/ with the installed data folder beside it, or the configured install folder), which
// even root must leave alone.
bool IsOwnProgramFolder(const QString& folder);

// $XDG_CONFIG_HOME/korvane/, or ~/.config/korvane/ when that is unset or not absolute.
QString UserConfigFolder();

// The folder of the settings file, with a trailing separator: `exeDir` when the test passes for
// it, else UserConfigFolder(). An empty test means IsOwnProgramFolder. Creates nothing.
QString SettingsFolder(const QString& exeDir, const FolderTest& writable = {});

// Creates `folder` and any missing parent with user-only permissions (0700); an existing folder
// is left as it is. True when the folder exists afterwards.
bool MakePrivateFolder(const QString& folder);

// Where the help page is looked for, in order, each with a trailing separator: beside the
// program when `besideProgram`, then the data folder of an installed copy (share/korvane/ beside
// its bin/).
QStringList HelpFolders(const QString& exeDir, bool besideProgram = true);
