// The file dialogs of gfileName::askUser: five file kinds (each with its filter and default
// extension) in three modes (open an existing file, open a file that may be created after
// asking, save with a question before overwriting), shown in the program's own file box,
// which never waits on the file system in the window's thread (app/controls/gfilebox.h).
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "app/controls/gfilebox.h"
#include "foundation/gstr.h"

class QWidget;
class gfileName;
class gguiOwner;

enum class gfileKind : int { station = 0, log = 1, imageLibrary = 2, program = 3, text = 4 };
inline constexpr int fileDialogModeCount = 3;
inline constexpr int fileKindCount = 5;

// The dialog's name filters from a filter text of pairs "description|patterns|...||"
// (patterns separated by ";"; "*.*" means every file).
QStringList qtNameFilters(const gstr& filter);
// The default extension of a kind.
const char* defaultExtensionOf(gfileKind kind);

// Builds the dialog for a mode and a kind, starting from the path (its folder, its name
// filled in; the working folder for an empty path), in the system's bytes, with the title
// when it is not empty. setup, when given, brings what tests put in (their file system, a
// shorter bound).
std::unique_ptr<gfileBox> makeFileDialog(gfileDialogMode mode, gfileKind kind, const QString& title,
                                         const std::string& initialPath, QWidget* parent,
                                         gfileBoxSetup setup = {});

// Runs the dialog (in the GUI thread; other threads wait for it, and the owner, which may be
// null, can take it away) and stores the choice in the record: 1 when the user chose a file,
// 0 when cancelled (the record unchanged). A mode or kind out of range answers 0.
int askFileNameFor(int mode, int kind, const gstr& title, gfileName& file, const std::shared_ptr<gguiOwner>& owner);
