// The one Save dialog of the reply pane, for the pane's bytes and for a single message:
// it proposes a file name, opens in the folder used last (at first the user's documents)
// and remembers the folder chosen.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace savedialog {

// The file filter of what is saved.
enum class Kind { Replies, Message };

// Asks for a file to save to, proposing `proposedName`; empty when the user cancelled.
// The folder of the answer is remembered for the next time.
QString askSavePath(QWidget* parent, Kind kind, const QString& proposedName);

// Where the dialog opens and what it offers: the remembered folder, else the documents folder.
QString startFolder();
// The settings key of the remembered folder.
inline constexpr const char* kLastFolderKey = "save/lastFolder";
// The dialog's caption and Russian filter list for a kind.
QString caption(Kind kind);
QString filters(Kind kind);

// Tests answer in place of the user: the function gets the proposed path (folder and name)
// and the filters, and returns the chosen path (empty: cancelled). Null restores the dialog.
using Answer = std::function<QString(const QString& proposedPath, const QString& filters)>;
void setAnswer(Answer answer);

}  // namespace savedialog
