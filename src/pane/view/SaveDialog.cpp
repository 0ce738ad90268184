#include "pane/view/SaveDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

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

// The file model writes sizes and dates in the system's locale (LANG), which on many
// desktops is English or C while the window is Russian; this view of it writes them in the
// program's own locale. Names, types and icons come through untouched (the types are
// already in the program's locale: the MIME comments follow QLocale's default).
class LocalDetails : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || files == nullptr || (index.column() != kSize && index.column() != kDate))
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == kDate)
            return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
        // A folder has no size of its own: the model's empty text stands.
        if (files->isDir(source))
            return QIdentityProxyModel::data(index, role);
        return sizeText(files->size(source));
    }

    // Qt's Russian data says "6 байты" and "KiB": bytes are counted here with the noun's
    // plural forms, larger sizes in the units a Russian desktop shows (кБ, МБ, base 1024).
    static QString sizeText(qint64 bytes)
    {
        const QLocale locale;
        if (bytes >= 1024 || locale.language() != QLocale::Russian)
            return locale.formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
        const qint64 ones = bytes % 10;
        const qint64 tens = bytes % 100;
        const bool few = ones >= 2 && ones <= 4 && (tens < 12 || tens > 14);
        return locale.toString(bytes) + (few ? QStringLiteral(" байта") : QStringLiteral(" байт"));
    }

    static constexpr int kSize = 1;
    static constexpr int kDate = 3;
};

// The widest a column's texts may be before any folder is read: Qt sizes the columns for
// English samples ("128.88 GB"), too narrow for the same in Russian.
int sampleWidth(const QFontMetrics& metrics, int column)
{
    const QLocale locale;
    QStringList samples;
    if (column == LocalDetails::kSize)
        samples << LocalDetails::sizeText(1023) << LocalDetails::sizeText(qint64(1023) * 1024 * 1024 + 999);
    else if (column == LocalDetails::kDate)
        samples << locale.toString(QDateTime(QDate(2027, 12, 28), QTime(23, 58)), QLocale::ShortFormat);
    int widest = 0;
    for (const QString& sample : samples)
        widest = std::max(widest, metrics.horizontalAdvance(sample));
    return widest;
}

// Size, type and date as wide as what they show (never narrower than their headings), the
// name taking the rest of the view. Only ever widens what the user or Qt set, so that a
// folder read later does not make columns jump back.
void fitColumns(QTreeView* view)
{
    QHeaderView* header = view->header();
    // QTreeView hides its override; the base class's is public and dispatches to it.
    const QAbstractItemView* items = view;
    if (header->count() < 4)
        return;
    // The margins of a cell around its text, as the view's own size hints reckon them.
    const int padding = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) * 2 + 8;
    int others = 0;
    for (int column = 1; column < 4; ++column) {
        const int wanted = std::max({items->sizeHintForColumn(column), header->sectionSizeHint(column),
                                     sampleWidth(view->fontMetrics(), column) + padding});
        if (header->sectionSize(column) < wanted)
            header->resizeSection(column, wanted);
        others += header->sectionSize(column);
    }
    // A long name may be cut rather than push the dialog off the screen.
    const int names = std::min(items->sizeHintForColumn(0), view->fontMetrics().averageCharWidth() * 40);
    const int name = std::max({view->viewport()->width() - others, names, header->sectionSizeHint(0)});
    header->resizeSection(0, name);
}

// Widens the dialog when its view cannot show every column whole, as far as the screen allows.
void widenToColumns(QFileDialog* dialog, QTreeView* view)
{
    const int hidden = view->horizontalScrollBar()->maximum();
    if (hidden <= 0)
        return;
    const QScreen* screen = dialog->screen();
    const int room = screen != nullptr ? screen->availableGeometry().width() : dialog->width() + hidden;
    dialog->resize(std::min(dialog->width() + hidden, room), dialog->height());
    fitColumns(view);
}

QString runDialog(QWidget* parent, Kind kind, const QString& proposed)
{
    // Qt's own dialog rather than the desktop's: its columns, texts and filters are the
    // same on every desktop, and it is translated with the rest of the window.
    QFileDialog dialog(parent, caption(kind), proposed, filters(kind));
    dialog.setObjectName(QStringLiteral("SaveDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setProxyModel(new LocalDetails(&dialog));
    dialog.selectFile(proposed);
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view != nullptr) {
        // Once shown (the view has its width), and again whenever entries come, change or
        // are filtered, gathered into one fitting per turn of the event loop.
        auto* fitting = new QTimer(&dialog);
        fitting->setSingleShot(true);
        fitting->setInterval(0);
        QObject::connect(fitting, &QTimer::timeout, view, [&dialog, view] {
            fitColumns(view);
            widenToColumns(&dialog, view);
        });
        const QAbstractItemModel* shown = view->model();
        const auto refit = [fitting] { fitting->start(); };
        QObject::connect(shown, &QAbstractItemModel::rowsInserted, fitting, refit);
        QObject::connect(shown, &QAbstractItemModel::dataChanged, fitting, refit);
        QObject::connect(shown, &QAbstractItemModel::layoutChanged, fitting, refit);
        QObject::connect(shown, &QAbstractItemModel::modelReset, fitting, refit);
        fitting->start();
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.constFirst();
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
        path = runDialog(parent, kind, proposed);
    }
    if (!path.isEmpty())
        settings().setValue(QString::fromLatin1(kLastFolderKey), QFileInfo(path).absolutePath());
    return path;
}

}  // namespace savedialog
