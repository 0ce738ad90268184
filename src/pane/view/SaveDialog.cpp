#include "pane/view/SaveDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace savedialog {

namespace {

Answer& answerHook()
{
    static Answer answer;
    return answer;
}

// The program's own settings file, as the window keeps its switches there.
QSettings settings()
{
    return QSettings(QStringLiteral("pop3client"), QStringLiteral("pop3client"));
}

}  // namespace

void setAnswer(Answer answer)
{
    answerHook() = std::move(answer);
}

QString caption(Kind kind)
{
    return kind == Kind::Message ? QStringLiteral("Сохранить письмо") : QStringLiteral("Сохранить ответы сервера");
}

QString filters(Kind kind)
{
    if (kind == Kind::Message)
        return QStringLiteral("Письма (*.eml);;Все файлы (*)");
    return QStringLiteral("Текстовые файлы (*.txt);;Все файлы (*)");
}

QString startFolder()
{
    const QString remembered = settings().value(QString::fromLatin1(kLastFolderKey)).toString();
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return remembered;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QString askSavePath(QWidget* parent, Kind kind, const QString& proposedName)
{
    const QString proposed = QDir(startFolder()).filePath(proposedName);
    QString path;
    if (answerHook()) {
        path = answerHook()(proposed, filters(kind));
    } else {
        // Qt's own dialog rather than the desktop's: its columns, texts and filters are the
        // same on every desktop, and it is translated with the rest of the window.
        path = QFileDialog::getSaveFileName(parent, caption(kind), proposed, filters(kind), nullptr,
                                            QFileDialog::DontUseNativeDialog);
    }
    if (!path.isEmpty())
        settings().setValue(QString::fromLatin1(kLastFolderKey), QFileInfo(path).absolutePath());
    return path;
}

}  // namespace savedialog
