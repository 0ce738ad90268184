// The real save dialog, opened as the user opens it and closed by the test: Russian in
// every text it shows (Qt's own included), sizes and dates in Russian, and columns wide
// enough to read at the size it opens with.
#include "pane/view/ReplyPane.h"
#include "pane/view/SaveDialog.h"
#include "window/desktop/Translation.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

namespace {

// What the dialog showed, gathered while it was open.
struct Seen {
    QString title;
    QString fileName;
    QStringList filters;
    QStringList texts;                // labels, buttons, tooltips, actions, headings
    QMap<QString, QStringList> rows;  // file name -> size, type, date as shown
    QList<int> widths;                // each column's width
    QList<int> wanted;                // what its texts (and heading) need
    int hiddenWidth = -1;             // how far the view scrolls sideways
    bool loaded = false;
};

QFileDialog* openDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog != nullptr && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

void look(QFileDialog* dialog, Seen& seen, const QStringList& files)
{
    seen = Seen{};
    seen.title = dialog->windowTitle();
    seen.fileName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
    seen.filters = dialog->nameFilters();
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        if (label->isVisible())
            seen.texts << label->text();
    for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        if (button->isVisible())
            seen.texts << button->text() << button->toolTip();
    for (const QAction* action : dialog->findChildren<QAction*>())
        seen.texts << action->text();
    QTreeView* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    // QTreeView hides its override; the base class's is public and dispatches to it.
    const QAbstractItemView* items = view;
    const QAbstractItemModel* model = view->model();
    const QModelIndex root = view->rootIndex();
    for (int column = 0; column < model->columnCount(root); ++column)
        seen.texts << model->headerData(column, Qt::Horizontal).toString();
    for (int row = 0; row < model->rowCount(root); ++row) {
        QStringList shown;
        for (int column = 1; column < 4; ++column)
            shown << model->index(row, column, root).data().toString();
        seen.rows.insert(model->index(row, 0, root).data().toString(), shown);
    }
    seen.loaded = QStringList(seen.rows.keys()) == files
        && std::all_of(seen.rows.cbegin(), seen.rows.cend(), [](const QStringList& r) { return !r.at(1).isEmpty(); });
    for (int column = 0; column < 4; ++column) {
        seen.widths << view->header()->sectionSize(column);
        seen.wanted << std::max(items->sizeHintForColumn(column), view->header()->sectionSizeHint(column));
    }
    seen.hiddenWidth = view->horizontalScrollBar()->maximum();
}

bool columnsFit(const Seen& seen)
{
    for (int column = 0; column < seen.widths.size(); ++column)
        if (seen.widths.at(column) < seen.wanted.at(column))
            return false;
    return seen.hiddenWidth == 0;
}

// Watches for the dialog; once its folder is read and its columns fitted (or after a few
// seconds), notes what it shows and closes it: Escape, or a file name and Save.
class DialogCloser : public QObject {
public:
    DialogCloser(Seen& seen, QStringList files, QString answer)
        : seen_(seen), files_(std::move(files)), answer_(std::move(answer))
    {
        connect(&timer_, &QTimer::timeout, this, &DialogCloser::poll);
        timer_.start(20);
        clock_.start();
    }

private:
    void poll()
    {
        QFileDialog* dialog = openDialog();
        if (dialog == nullptr)
            return;
        look(dialog, seen_, files_);
        if (!(seen_.loaded && columnsFit(seen_)) && clock_.elapsed() < 5000)
            return;
        timer_.stop();
        if (answer_.isEmpty()) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(answer_);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    }

    Seen& seen_;
    QStringList files_;
    QString answer_;
    QTimer timer_;
    QElapsedTimer clock_;
};

bool hasLatin(const QString& text)
{
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    return text.contains(latin);
}

void writeFile(const QString& path, qint64 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(QByteArray(size, 'x')) == size);
}

}  // namespace

class TestSaveDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void russianThroughoutWithReadableColumns_data();
    void russianThroughoutWithReadableColumns();

private:
    QTemporaryDir folder_;
};

void TestSaveDialog::initTestCase()
{
    QVERIFY2(installQtTranslation(*qApp),
             "qtbase_ru.qm not found: install qt6-translations-l10n (scripts/install-deps)");
    QVERIFY(folder_.isValid());
    // Sizes that take each of the noun's forms, and a longer one.
    writeFile(folder_.filePath(QStringLiteral("one.txt")), 1);
    writeFile(folder_.filePath(QStringLiteral("three.txt")), 3);
    writeFile(folder_.filePath(QStringLiteral("small.txt")), 543);
    writeFile(folder_.filePath(QStringLiteral("twelve.txt")), 12);
    writeFile(folder_.filePath(QStringLiteral("letter.eml")), 1536);
    QVERIFY(QDir(folder_.path()).mkdir(QStringLiteral("letters")));
}

void TestSaveDialog::cleanup()
{
    QSettings(QStringLiteral("pop3client"), QStringLiteral("pop3client"))
        .remove(QString::fromLatin1(savedialog::kLastFolderKey));
}

void TestSaveDialog::russianThroughoutWithReadableColumns_data()
{
    QTest::addColumn<bool>("message");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("the pane, cancelled") << false << "Сохранить ответы сервера"
                                         << "pop3-replies.txt"
                                         << "Текстовые файлы (*.txt)" << QString()
                                         << QStringList{"letters", "one.txt", "small.txt", "three.txt", "twelve.txt"};
    QTest::newRow("a message, saved") << true << "Сохранить письмо"
                                      << "message-3.eml"
                                      << "Письма (*.eml)"
                                      << "chosen.eml" << QStringList{"letter.eml", "letters"};
}

void TestSaveDialog::russianThroughoutWithReadableColumns()
{
    QFETCH(bool, message);
    QFETCH(QString, title);
    QFETCH(QString, proposed);
    QFETCH(QString, filter);
    QFETCH(QString, answer);
    QFETCH(QStringList, shown);
    QSettings(QStringLiteral("pop3client"), QStringLiteral("pop3client"))
        .setValue(QString::fromLatin1(savedialog::kLastFolderKey), folder_.path());

    Seen seen;
    DialogCloser closer(seen, shown, answer);
    ReplyPane pane;
    pane.resize(400, 300);
    pane.show();
    QString chosen;
    if (message) {
        chosen = savedialog::askSavePath(&pane, savedialog::Kind::Message, proposed);
    } else {
        pane.appendLine("+OK");
        pane.save();
    }
    QVERIFY(openDialog() == nullptr);

    QCOMPARE(seen.title, title);
    QCOMPARE(seen.fileName, proposed);
    QCOMPARE(seen.filters.value(0), filter);
    QCOMPARE(seen.filters.value(1), QStringLiteral("Все файлы (*)"));
    QVERIFY2(seen.loaded, "the folder's entries never showed");
    QStringList english;
    for (const QString& text : seen.texts)
        if (hasLatin(text))
            english << text;
    QVERIFY2(english.isEmpty(), qPrintable(english.join(QStringLiteral(" | "))));

    // Sizes with the noun's plural forms, dates as a Russian reads them; the types from the
    // MIME database in Russian.
    const QMap<QString, QString> sizes{{"one.txt", "1 байт"},      {"three.txt", "3 байта"}, {"twelve.txt", "12 байт"},
                                       {"small.txt", "543 байта"}, {"letter.eml", "1,5 кБ"}, {"letters", ""}};
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    for (auto row = seen.rows.cbegin(); row != seen.rows.cend(); ++row) {
        QCOMPARE(row.value().value(0), sizes.value(row.key()));
        const QDateTime modified = QFileInfo(folder_.filePath(row.key())).lastModified();
        QCOMPARE(row.value().value(2), russian.toString(modified, QLocale::ShortFormat));
    }
    for (auto row = seen.rows.cbegin(); row != seen.rows.cend(); ++row)
        QVERIFY2(!hasLatin(row.value().join(QLatin1Char(' '))), qPrintable(row.key() + ": " + row.value().join(" | ")));

    // Every column whole at the opening size: no text cut, nothing scrolled out of view.
    for (int column = 0; column < 4; ++column)
        QVERIFY2(seen.widths.at(column) >= seen.wanted.at(column),
                 qPrintable(QStringLiteral("column %1: %2 wide, its texts need %3")
                                .arg(column)
                                .arg(seen.widths.at(column))
                                .arg(seen.wanted.at(column))));
    QCOMPARE(seen.hiddenWidth, 0);

    // Escape saves nothing; a name typed and Save give the file, and its folder is remembered.
    if (message)
        QCOMPARE(chosen, QDir(folder_.path()).filePath(answer));
    else
        QVERIFY(!QFile::exists(QDir(folder_.path()).filePath(proposed)));
    QCOMPARE(savedialog::startFolder(), folder_.path());
}

QTEST_MAIN(TestSaveDialog)
#include "tst_savedialog.moc"
