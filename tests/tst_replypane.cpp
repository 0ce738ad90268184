// The reply pane on its own: the store's rules without a window (append, edit, decode, find,
// save), and the box's behaviour as a person uses it (typing, selecting, copying, wrapping,
// scrolling to what arrives, the find bar, the context menu), up to 300 000 lines.
#include "pane/FindBar.h"
#include "pane/ReplyPane.h"
#include "pane/ReplyStore.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

Q_DECLARE_METATYPE(TextPos)

namespace {

using ByteLines = QList<QByteArray>;

LineBatch batchOf(const ByteLines& lines)
{
    LineBatch batch;
    for (const QByteArray& line : lines)
        batch.add(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    return batch;
}

QByteArray allBytes(const ReplyStore& store)
{
    return QByteArray::fromStdString(store.bytes(TextPos{}, store.end()));
}

// Types as the keyboard does; '\n' is the Enter key.
void typeKeys(QWidget* widget, const QString& keys)
{
    for (const QChar c : keys) {
        if (c == QLatin1Char('\n'))
            QTest::keyClick(widget, Qt::Key_Return);
        else if (c.unicode() < 0x80)
            QTest::keyClicks(widget, QString(c));
        else
            for (const QTest::KeyAction action : {QTest::Press, QTest::Release})
                QTest::sendKeyEvent(action, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// A shown pane of a fixed size, as the window has it.
struct Pane {
    explicit Pane(QSize size = QSize(329, 313))
    {
        host.resize(size.width(), size.height() + 30);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        pane = new ReplyPane;
        pane->setObjectName(QStringLiteral("lBoxREsults"));
        pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        pane->setFixedSize(size);
        after = new QLineEdit;
        after->setObjectName(QStringLiteral("after"));
        layout->addWidget(pane);
        layout->addWidget(after);
        host.show();
        if (!QTest::qWaitForWindowExposed(&host))
            qFatal("the pane was never shown");
        pane->setFocus();
    }
    QWidget host;
    ReplyPane* pane;
    QLineEdit* after;
};

}  // namespace

class TestReplyPane : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    // The store, without a window.
    void appendRule_data();
    void appendRule();
    void editing_data();
    void editing();
    void decoding_data();
    void decoding();
    void find_data();
    void find();
    void saveExactBytes_data();
    void saveExactBytes();
    void saveFailureSaysWhyAndKeepsText();
    void replyTagsFollowTheirLines_data();
    void replyTagsFollowTheirLines();
    void programLinesAreNotSaved();
    void snapshotOutlivesTheText_data();
    void snapshotOutlivesTheText();

    // The box.
    void typing_data();
    void typing();
    void appendDropsSelectionAndMovesCaret();
    void receivedLinesAreNeverUndone();
    void keyboardSelection_data();
    void keyboardSelection();
    void mouseSelection();
    void copyAcrossLines_data();
    void copyAcrossLines();
    void wrapsAtTheEdge_data();
    void wrapsAtTheEdge();
    void scrollsToTheNewLine_data();
    void scrollsToTheNewLine();
    void controlBytesArePainted_data();
    void controlBytesArePainted();
    void tabMovesFocusOn();
    void findBar();
    void contextMenu();
    void clearLeavesNothing();
    void threeHundredThousandLines();
};

void TestReplyPane::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

// --- The store ---------------------------------------------------------------------------

void TestReplyPane::appendRule_data()
{
    QTest::addColumn<QByteArray>("typedBefore");  // inserted at the end before the append
    QTest::addColumn<ByteLines>("first");
    QTest::addColumn<ByteLines>("second");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty pane") << QByteArray() << ByteLines{} << ByteLines{"a"} << QByteArray("a\r\n");
    QTest::newRow("lines follow lines") << QByteArray() << ByteLines{"a"} << ByteLines{"b", "c"}
                                        << QByteArray("a\r\nb\r\nc\r\n");
    QTest::newRow("empty lines stay lines")
        << QByteArray() << ByteLines{"a"} << ByteLines{"", "c", ""} << QByteArray("a\r\n\r\nc\r\n\r\n");
    QTest::newRow("typed tail without break") << QByteArray("typed") << ByteLines{"a"} << ByteLines{"b", "", "c"}
                                              << QByteArray("a\r\ntyped\r\nb\r\n\r\nc\r\n");
    QTest::newRow("typed tail with break")
        << QByteArray("x\n") << ByteLines{"a"} << ByteLines{"b"} << QByteArray("a\r\nx\r\nb\r\n");
    QTest::newRow("typed into an empty pane")
        << QByteArray("hi") << ByteLines{} << ByteLines{"b"} << QByteArray("hi\r\nb\r\n");
    QTest::newRow("lone CR is no break") << QByteArray() << ByteLines{} << ByteLines{"x\ry"} << QByteArray("x\ry\r\n");
}

void TestReplyPane::appendRule()
{
    QFETCH(QByteArray, typedBefore);
    QFETCH(ByteLines, first);
    QFETCH(ByteLines, second);
    QFETCH(QByteArray, expected);

    ReplyStore store;
    store.appendLines(batchOf(first));
    store.insert(store.end(), typedBefore.toStdString());
    store.appendLines(batchOf(second));
    QCOMPARE(allBytes(store), expected);
    QCOMPARE(store.textSize(), static_cast<std::uint64_t>(expected.size()));
    // The text ends in a break: its last line is the empty place after it.
    QCOMPARE(store.lineBytes(store.lineCount() - 1), std::string_view());
}

void TestReplyPane::editing_data()
{
    QTest::addColumn<TextPos>("from");
    QTest::addColumn<TextPos>("to");
    QTest::addColumn<QByteArray>("inserted");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<TextPos>("after");

    // The text is "one\r\ntwo\r\nthree\r\n".
    QTest::newRow("insert in a line") << TextPos{1, 1} << TextPos{1, 1} << QByteArray("XY")
                                      << QByteArray("one\r\ntXYwo\r\nthree\r\n") << TextPos{1, 3};
    QTest::newRow("break splits a line") << TextPos{1, 1} << TextPos{1, 1} << QByteArray("\n")
                                         << QByteArray("one\r\nt\r\nwo\r\nthree\r\n") << TextPos{2, 0};
    QTest::newRow("several lines inside a line") << TextPos{1, 1} << TextPos{1, 1} << QByteArray("a\nb\nc")
                                                 << QByteArray("one\r\nta\r\nb\r\ncwo\r\nthree\r\n") << TextPos{3, 1};
    QTest::newRow("remove joins lines") << TextPos{0, 3} << TextPos{1, 0} << QByteArray()
                                        << QByteArray("onetwo\r\nthree\r\n") << TextPos{0, 3};
    QTest::newRow("remove backwards across lines")
        << TextPos{2, 2} << TextPos{0, 1} << QByteArray() << QByteArray("oree\r\n") << TextPos{0, 1};
    QTest::newRow("replace across lines")
        << TextPos{0, 1} << TextPos{2, 4} << QByteArray("-") << QByteArray("o-e\r\n") << TextPos{0, 2};
}

void TestReplyPane::editing()
{
    QFETCH(TextPos, from);
    QFETCH(TextPos, to);
    QFETCH(QByteArray, inserted);
    QFETCH(QByteArray, expected);
    QFETCH(TextPos, after);

    ReplyStore store;
    store.appendLines(batchOf({"one", "two", "three"}));
    TextPos at = store.remove(from, to);
    if (!inserted.isEmpty())
        at = store.insert(at, inserted.toStdString());
    QCOMPARE(allBytes(store), expected);
    QCOMPARE(at, after);
    QCOMPARE(store.textSize(), static_cast<std::uint64_t>(expected.size()));
}

void TestReplyPane::decoding_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    const int cp1251 = int(ReplyEncoding::Windows1251);
    const int utf8 = int(ReplyEncoding::Utf8);
    const int koi8 = int(ReplyEncoding::Koi8R);
    QTest::newRow("Windows-1251 Cyrillic")
        << cp1251 << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8 \xB9") << QStringLiteral("Привет Ёё №");
    QTest::newRow("Windows-1251 unassigned 98") << cp1251 << QByteArray("\x98") << QString(QChar(0x98));
    QTest::newRow("lone CR as its symbol") << cp1251 << QByteArray("a\rb") << QStringLiteral("a␍b");
    QTest::newRow("NUL and control bytes kept")
        << cp1251 << QByteArray("a\0b\tc\x01", 6) << QString("a") + QChar(0) + "b\tc" + QChar(1);
    QTest::newRow("empty line") << cp1251 << QByteArray() << QString();
    QTest::newRow("UTF-8 Cyrillic") << utf8 << QByteArray("\xD0\x9F\xD1\x80\xD0\xB8") << QStringLiteral("При");
    QTest::newRow("UTF-8 outside the BMP")
        << utf8 << QByteArray("\xF0\x9F\x98\x80!") << QString::fromUtf8("\xF0\x9F\x98\x80!");
    QTest::newRow("UTF-8 malformed bytes stay one mark each")
        << utf8 << QByteArray("a\xFF\xC3z\xE2\x82") << QString::fromUtf16(u"a\uFFFD\uFFFDz\uFFFD\uFFFD");
    QTest::newRow("UTF-8 overlong") << utf8 << QByteArray("\xC0\xAF") << QString::fromUtf16(u"\uFFFD\uFFFD");
    QTest::newRow("UTF-8 lone CR") << utf8 << QByteArray("\xD0\x9F\r") << QStringLiteral("П␍");
    QTest::newRow("KOI8-R Cyrillic") << koi8 << QByteArray("\xF0\xD2\xC9\xD7\xC5\xD4 \xB3\xA3")
                                     << QStringLiteral("Привет Ёё");
    QTest::newRow("KOI8-R box drawing") << koi8 << QByteArray("\x80\x9F\xBF") << QStringLiteral("─÷©");
}

void TestReplyPane::decoding()
{
    QFETCH(int, encoding);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);

    ReplyStore store;
    store.setEncoding(static_cast<ReplyEncoding>(encoding));
    store.appendLine(bytes.toStdString());
    const DecodedLine decoded = store.decodeLine(0);
    QCOMPARE(QString::fromStdU16String(decoded.text), shown);
    // Every unit maps back to a byte of the line, in order, and the end to the line's end.
    QCOMPARE(decoded.columnOfUnit(decoded.text.size()), static_cast<std::size_t>(bytes.size()));
    for (std::size_t u = 1; u < decoded.text.size(); ++u)
        QVERIFY(decoded.columnOfUnit(u - 1) <= decoded.columnOfUnit(u));
    // What is typed in the same encoding comes back as the same bytes (the symbol aside).
    if (!shown.contains(QChar(0x240D)) && !shown.contains(QChar(0xFFFD)))
        QCOMPARE(QByteArray::fromStdString(store.encode(decoded.text)), bytes);
}

void TestReplyPane::find_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<ByteLines>("lines");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<TextPos>("from");
    QTest::addColumn<bool>("backward");
    QTest::addColumn<int>("line");  // -1: none
    QTest::addColumn<int>("column");

    const int cp1251 = int(ReplyEncoding::Windows1251);
    const ByteLines latin{"+OK 2 messages", "1 100", "Subject: Hello", "hello again", "."};
    QTest::newRow("Latin, any case") << cp1251 << latin << "HELLO" << TextPos{} << false << 2 << 9;
    QTest::newRow("next after a match") << cp1251 << latin << "hello" << TextPos{2, 14} << false << 3 << 0;
    QTest::newRow("round the end") << cp1251 << latin << "messages" << TextPos{3, 0} << false << 0 << 6;
    QTest::newRow("backward") << cp1251 << latin << "hello" << TextPos{3, 0} << true << 2 << 9;
    QTest::newRow("backward within the line")
        << cp1251 << ByteLines{"ab ab ab"} << "AB" << TextPos{0, 6} << true << 0 << 3;
    QTest::newRow("backward round the start") << cp1251 << latin << "again" << TextPos{0, 0} << true << 3 << 6;
    QTest::newRow("none") << cp1251 << latin << "xyzzy" << TextPos{} << false << -1 << 0;
    QTest::newRow("not across lines") << cp1251 << latin << "100Subject" << TextPos{} << false << -1 << 0;
    const ByteLines cyrillic{"\xEF\xF0\xE8\xE2\xE5\xF2", "\xCF\xD0\xC8\xC2\xC5\xD2 \xA8\xEB\xEA\xE0"};
    QTest::newRow("Cyrillic upper by lower")
        << cp1251 << cyrillic << QStringLiteral("привет") << TextPos{0, 1} << false << 1 << 0;
    QTest::newRow("Cyrillic lower by upper")
        << cp1251 << cyrillic << QStringLiteral("ПРИВЕТ") << TextPos{} << false << 0 << 0;
    QTest::newRow("Yo by yo") << cp1251 << cyrillic << QStringLiteral("ёлка") << TextPos{} << false << 1 << 7;
    QTest::newRow("a character the encoding lacks")
        << cp1251 << latin << QStringLiteral("中") << TextPos{} << false << -1 << 0;
    QTest::newRow("lone CR by its symbol")
        << cp1251 << ByteLines{"a\rb"} << QStringLiteral("␍b") << TextPos{} << false << 0 << 1;
    QTest::newRow("UTF-8 Cyrillic, byte columns") << int(ReplyEncoding::Utf8) << ByteLines{"x \xD0\x9F\xD0\xA0\xD0\x98"}
                                                  << QStringLiteral("ри") << TextPos{} << false << 0 << 4;
    QTest::newRow("KOI8-R Cyrillic") << int(ReplyEncoding::Koi8R) << ByteLines{"\xF0\xF2\xE9"} << QStringLiteral("при")
                                     << TextPos{} << false << 0 << 0;
}

void TestReplyPane::find()
{
    QFETCH(int, encoding);
    QFETCH(ByteLines, lines);
    QFETCH(QString, needle);
    QFETCH(TextPos, from);
    QFETCH(bool, backward);
    QFETCH(int, line);
    QFETCH(int, column);

    ReplyStore store;
    store.setEncoding(static_cast<ReplyEncoding>(encoding));
    store.appendLines(batchOf(lines));
    const std::optional<TextMatch> match = store.find(needle.toStdU16String(), from, backward);
    if (line < 0) {
        QVERIFY(!match);
        return;
    }
    QVERIFY(match);
    QCOMPARE(match->begin, (TextPos{std::size_t(line), std::size_t(column)}));
    QCOMPARE(match->end.line, match->begin.line);
    // The match is the needle, case aside.
    const QString found = QString::fromStdU16String(store.text(match->begin, match->end));
    QCOMPARE(found.toLower(), needle.toLower());
}

void TestReplyPane::saveExactBytes_data()
{
    QTest::addColumn<ByteLines>("lines");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("a reply, CR LF ends") << ByteLines{"+OK 5 octets", "Hi", "."} << QByteArray()
                                         << QByteArray("+OK 5 octets\r\nHi\r\n.\r\n");
    QTest::newRow("raw bytes kept") << ByteLines{QByteArray("a\0\xFF\rb", 5), "\xCF\xF0", ""} << QByteArray()
                                    << QByteArray("a\0\xFF\rb\r\n\xCF\xF0\r\n\r\n", 13);
    QTest::newRow("typed tail without break") << ByteLines{"a"} << QByteArray("tail") << QByteArray("a\r\ntail");
    QTest::newRow("empty pane") << ByteLines{} << QByteArray() << QByteArray();
}

void TestReplyPane::saveExactBytes()
{
    QFETCH(ByteLines, lines);
    QFETCH(QByteArray, typed);
    QFETCH(QByteArray, file);

    ReplyPane pane;
    pane.appendLines(batchOf(lines));
    pane.insertTyped(QString::fromLatin1(typed));
    // What is shown does not change what is saved.
    pane.setEncoding(ReplyEncoding::Utf8);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("reply.eml"));
    QString error;
    QVERIFY2(pane.saveTo(path, &error), qPrintable(error));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), file);
}

using TagList = QList<ReplyTag>;

void TestReplyPane::replyTagsFollowTheirLines_data()
{
    QTest::addColumn<QByteArray>("edit");  // empty: none; "i L C text": insert; "r L C L C": remove
    QTest::addColumn<TagList>("tags");     // one per line, the empty last line included

    // Appended: "g" (tag 1), "+OK", "1 2", "." (tag 2), "x" (no tag), "+OK 3" (tag 3).
    QTest::newRow("as appended") << QByteArray() << TagList{1, 2, 2, 2, 0, 3, 0};
    QTest::newRow("a break typed inside a reply") << QByteArray("i 2 1 \n") << TagList{1, 2, 2, 2, 2, 0, 3, 0};
    QTest::newRow("two breaks typed before it") << QByteArray("i 0 0 \n\n") << TagList{1, 1, 1, 2, 2, 2, 0, 3, 0};
    QTest::newRow("a reply's lines joined") << QByteArray("r 1 1 3 0") << TagList{1, 2, 0, 3, 0};
    QTest::newRow("two replies joined") << QByteArray("r 0 1 2 1") << TagList{1, 2, 0, 3, 0};
    QTest::newRow("everything after the first removed") << QByteArray("r 0 1 6 0") << TagList{1};
}

void TestReplyPane::replyTagsFollowTheirLines()
{
    QFETCH(QByteArray, edit);
    QFETCH(TagList, tags);

    ReplyStore store;
    store.appendLine("g", LineKind::Received, 1);
    store.appendLines(batchOf({"+OK", "1 2", "."}), LineKind::Received, 2);
    store.appendLine("x");
    store.appendLine("+OK 3", LineKind::Received, 3);
    const QList<QByteArray> words = edit.split(' ');
    if (words[0] == "i") {
        store.insert({words[1].toULong(), words[2].toULong()}, words[3].toStdString());
    } else if (words[0] == "r") {
        store.remove({words[1].toULong(), words[2].toULong()}, {words[3].toULong(), words[4].toULong()});
    }
    TagList seen;
    for (std::size_t i = 0; i < store.lineCount(); ++i)
        seen << store.lineTag(i);
    QCOMPARE(seen, tags);
    // A run is the whole stretch of lines around a line that carry its tag.
    for (std::size_t i = 0; i < store.lineCount(); ++i) {
        const TagRun run = store.tagRun(i);
        QVERIFY(run.first <= i && i < run.end);
        QCOMPARE(run.tag, tags[qsizetype(i)]);
        QVERIFY(run.first == 0 || tags[qsizetype(run.first - 1)] != run.tag);
        QVERIFY(run.end == store.lineCount() || tags[qsizetype(run.end)] != run.tag);
    }
    store.clear();
    QCOMPARE(store.lineTag(0), ReplyTag(0));
    store.appendLine("again", LineKind::Received, 7);
    QCOMPARE(store.lineTag(0), ReplyTag(7));
}

void TestReplyPane::programLinesAreNotSaved()
{
    ReplyPane pane;
    pane.appendLine("+OK Logged in.");
    pane.appendLine(" ", LineKind::Program);
    pane.appendLine("+OK 2 320");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("reply.txt"));
    QString error;
    QVERIFY2(pane.saveTo(path, &error), qPrintable(error));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("+OK Logged in.\r\n+OK 2 320\r\n"));
    // Shown as received text, though.
    QCOMPARE(pane.lineColour(1), pane.lineColour(0));
}

void TestReplyPane::saveFailureSaysWhyAndKeepsText()
{
    ReplyPane pane;
    pane.appendLines(batchOf({"+OK", "body", "."}));
    QTemporaryDir dir;
    QString error;
    QVERIFY(!pane.saveTo(dir.filePath(QStringLiteral("no/such/folder/reply.eml")), &error));
    QVERIFY2(error.contains(QStringLiteral("No such file")), qPrintable(error));
    QVERIFY(!pane.saveTo(dir.path(), &error));  // a folder is no file
    QVERIFY(!error.isEmpty());
    QCOMPARE(pane.toPlainText(), QStringLiteral("+OK\nbody\n.\n"));
    QCOMPARE(pane.lineCount(), std::size_t(4));
}

void TestReplyPane::snapshotOutlivesTheText_data()
{
    QTest::addColumn<TextPos>("from");
    QTest::addColumn<TextPos>("to");

    QTest::newRow("inside a line") << TextPos{1, 1} << TextPos{1, 3};
    QTest::newRow("across lines") << TextPos{0, 2} << TextPos{2, 1};
    QTest::newRow("backwards, all") << TextPos{3, 0} << TextPos{0, 0};
    QTest::newRow("nothing") << TextPos{1, 2} << TextPos{1, 2};
}

void TestReplyPane::snapshotOutlivesTheText()
{
    QFETCH(TextPos, from);
    QFETCH(TextPos, to);

    ReplyStore store;
    store.appendLines(batchOf({"one", "\xE4\xE2\xE0", "three"}));
    const std::u16string expected = store.text(from, to);
    const std::string expectedBytes = store.bytes(from, to);
    const std::shared_ptr<const ReplyStore> snapshot = store.snapshot(from, to);
    // Whatever happens to the text afterwards, the snapshot keeps what was selected.
    store.insert(TextPos{1, 1}, "typed\n");
    store.clear();
    store.appendLines(batchOf({"new"}));
    QCOMPARE(snapshot->text(TextPos{}, snapshot->end()), expected);
    QCOMPARE(snapshot->bytes(TextPos{}, snapshot->end()), expectedBytes);
    QCOMPARE(snapshot->textSize(), static_cast<std::uint64_t>(expectedBytes.size()));
}

// --- The box -------------------------------------------------------------------------------

void TestReplyPane::typing_data()
{
    QTest::addColumn<TextPos>("caret");
    QTest::addColumn<QString>("keys");  // '\n' is Enter, '<' Backspace, '>' Delete
    QTest::addColumn<QByteArray>("expected");

    // The text is "one\r\ntwo\r\n".
    QTest::newRow("characters at the end") << TextPos{2, 0} << "abc" << QByteArray("one\r\ntwo\r\nabc");
    QTest::newRow("Enter splits the line") << TextPos{0, 1} << "\n" << QByteArray("o\r\nne\r\ntwo\r\n");
    QTest::newRow("Enter then text") << TextPos{1, 3} << "\nx" << QByteArray("one\r\ntwo\r\nx\r\n");
    QTest::newRow("Backspace joins lines") << TextPos{1, 0} << "<" << QByteArray("onetwo\r\n");
    QTest::newRow("Backspace in a line") << TextPos{0, 2} << "<<" << QByteArray("e\r\ntwo\r\n");
    QTest::newRow("Delete joins lines") << TextPos{0, 3} << ">" << QByteArray("onetwo\r\n");
    QTest::newRow("Backspace at the start does nothing") << TextPos{0, 0} << "<" << QByteArray("one\r\ntwo\r\n");
    QTest::newRow("Cyrillic typed as Windows-1251")
        << TextPos{2, 0} << QStringLiteral("Ёж") << QByteArray("one\r\ntwo\r\n\xA8\xE6");
}

void TestReplyPane::typing()
{
    QFETCH(TextPos, caret);
    QFETCH(QString, keys);
    QFETCH(QByteArray, expected);

    Pane p;
    p.pane->appendLines(batchOf({"one", "two"}));
    p.pane->setSelection(caret, caret);
    for (const QChar c : keys) {
        if (c == QLatin1Char('<'))
            QTest::keyClick(p.pane, Qt::Key_Backspace);
        else if (c == QLatin1Char('>'))
            QTest::keyClick(p.pane, Qt::Key_Delete);
        else
            typeKeys(p.pane, QString(c));
    }
    QCOMPARE(allBytes(p.pane->store()), expected);
}

void TestReplyPane::appendDropsSelectionAndMovesCaret()
{
    Pane p;
    p.pane->appendLines(batchOf({"one", "two"}));
    p.pane->setSelection(TextPos{0, 0}, TextPos{0, 2});
    typeKeys(p.pane, QStringLiteral("X"));  // replaces the selection
    QCOMPARE(p.pane->shownLine(0), QStringLiteral("Xe"));
    p.pane->setSelection(TextPos{0, 0}, TextPos{1, 1});
    p.pane->appendLines(batchOf({"three"}));
    QVERIFY(!p.pane->hasSelection());
    QCOMPARE(p.pane->caret(), p.pane->store().end());
    QCOMPARE(p.pane->caret(), (TextPos{3, 0}));
}

void TestReplyPane::receivedLinesAreNeverUndone()
{
    Pane p;
    for (int i = 0; i < 7; ++i)
        p.pane->appendLines(batchOf({QByteArray("line ") + QByteArray::number(i)}));
    typeKeys(p.pane, QStringLiteral("typed"));
    const QString before = p.pane->toPlainText();
    QTest::keySequence(p.pane, QKeySequence::Undo);
    QTest::keySequence(p.pane, QKeySequence::Undo);
    QCOMPARE(p.pane->toPlainText(), before);
    QCOMPARE(p.pane->lineCount(), std::size_t(8));
}

void TestReplyPane::keyboardSelection_data()
{
    QTest::addColumn<TextPos>("caret");
    QTest::addColumn<QList<QKeySequence>>("keys");
    QTest::addColumn<QString>("selected");

    const QKeySequence shiftRight(Qt::ShiftModifier | Qt::Key_Right);
    QTest::newRow("Shift+Right twice") << TextPos{0, 0} << QList<QKeySequence>{shiftRight, shiftRight}
                                       << QStringLiteral("fi");
    QTest::newRow("Shift+End") << TextPos{0, 1} << QList<QKeySequence>{QKeySequence(Qt::ShiftModifier | Qt::Key_End)}
                               << QStringLiteral("irst");
    QTest::newRow("Shift+Down takes the break")
        << TextPos{0, 0} << QList<QKeySequence>{QKeySequence(Qt::ShiftModifier | Qt::Key_Down)}
        << QStringLiteral("first\n");
    QTest::newRow("Shift+Left over the break")
        << TextPos{1, 0} << QList<QKeySequence>{QKeySequence(Qt::ShiftModifier | Qt::Key_Left)} << QStringLiteral("\n");
    QTest::newRow("Ctrl+Shift+End") << TextPos{1, 3}
                                    << QList<QKeySequence>{QKeySequence(Qt::ControlModifier | Qt::ShiftModifier
                                                                        | Qt::Key_End)}
                                    << QStringLiteral("рой слово\nthird\n");
    QTest::newRow("Ctrl+Shift+Home") << TextPos{1, 3}
                                     << QList<QKeySequence>{QKeySequence(Qt::ControlModifier | Qt::ShiftModifier
                                                                         | Qt::Key_Home)}
                                     << QStringLiteral("first\nвто");
    QTest::newRow("Ctrl+Shift+Right, a word")
        << TextPos{1, 0} << QList<QKeySequence>{QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Right)}
        << QStringLiteral("второй ");
    QTest::newRow("select all") << TextPos{1, 2} << QList<QKeySequence>{QKeySequence::SelectAll}
                                << QStringLiteral("first\nвторой слово\nthird\n");
    QTest::newRow("a plain key drops it")
        << TextPos{0, 0} << QList<QKeySequence>{shiftRight, QKeySequence(Qt::Key_Right)} << QString();
}

void TestReplyPane::keyboardSelection()
{
    QFETCH(TextPos, caret);
    QFETCH(QList<QKeySequence>, keys);
    QFETCH(QString, selected);

    Pane p;
    p.pane->appendLines(batchOf({"first", "\xE2\xF2\xEE\xF0\xEE\xE9 \xF1\xEB\xEE\xE2\xEE", "third"}));
    p.pane->setSelection(caret, caret);
    for (const QKeySequence& key : keys)
        QTest::keySequence(p.pane, key);
    QCOMPARE(p.pane->selectedText(), selected);
}

void TestReplyPane::mouseSelection()
{
    Pane p;
    p.pane->appendLines(batchOf({"hello world", "second line"}));
    QWidget* view = p.pane->viewport();
    const QFontMetrics metrics(p.pane->font());
    const int row = metrics.lineSpacing();
    const int x = 4 + metrics.horizontalAdvance(QStringLiteral("hello wo"));
    // A double click selects the word under the pointer.
    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(x, 2 + row / 2));
    QCOMPARE(p.pane->selectedText(), QStringLiteral("world"));
    // A drag from the start of the first line into the second selects across the break.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(1, 2 + row / 2));
    QMouseEvent move(QEvent::MouseMove, QPointF(4 + metrics.horizontalAdvance(QStringLiteral("sec")), 2 + row * 3 / 2),
                     view->mapToGlobal(QPointF(0, 0)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, {},
                        QPoint(4 + metrics.horizontalAdvance(QStringLiteral("sec")), 2 + row * 3 / 2));
    QCOMPARE(p.pane->selectedText(), QStringLiteral("hello world\nsec"));
}

void TestReplyPane::copyAcrossLines_data()
{
    QTest::addColumn<TextPos>("anchor");
    QTest::addColumn<TextPos>("caret");
    QTest::addColumn<QString>("copied");

    QTest::newRow("inside a line") << TextPos{1, 2} << TextPos{1, 4} << QStringLiteral("ор");
    QTest::newRow("across two lines") << TextPos{0, 3} << TextPos{1, 2} << QStringLiteral("st\nвт");
    QTest::newRow("backwards over all") << TextPos{3, 0} << TextPos{0, 0} << QStringLiteral("first\nвторой\na␍b\n");
    QTest::newRow("only a break") << TextPos{0, 5} << TextPos{1, 0} << QStringLiteral("\n");
}

void TestReplyPane::copyAcrossLines()
{
    QFETCH(TextPos, anchor);
    QFETCH(TextPos, caret);
    QFETCH(QString, copied);

    Pane p;
    p.pane->appendLines(batchOf({"first", "\xE2\xF2\xEE\xF0\xEE\xE9", "a\rb"}));
    p.pane->setSelection(anchor, caret);
    QApplication::clipboard()->clear();
    QTest::keySequence(p.pane, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), copied);
    // Cut takes the same text out; the rest closes up.
    const QString before = p.pane->toPlainText();
    QTest::keySequence(p.pane, QKeySequence::Cut);
    QCOMPARE(QApplication::clipboard()->text(), copied);
    QCOMPARE(p.pane->toPlainText().size(), before.size() - copied.size());
}

void TestReplyPane::wrapsAtTheEdge_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("wraps");

    QTest::newRow("words") << QByteArray("word ").repeated(60) << true;
    QTest::newRow("no blanks") << QByteArray(400, 'x') << true;
    QTest::newRow("short") << QByteArray("+OK 2 messages") << false;
}

void TestReplyPane::wrapsAtTheEdge()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, wraps);

    Pane p(QSize(200, 150));
    p.pane->appendLines(batchOf({line}));
    const int narrow = p.pane->rowsOf(0);
    QCOMPARE(narrow > 1, wraps);
    QVERIFY(!p.pane->horizontalScrollBar()->isVisible());
    // Every character is still there, and a wider box needs fewer rows.
    QCOMPARE(p.pane->shownLine(0), QString::fromLatin1(line));
    p.pane->setFixedSize(600, 150);
    QTRY_VERIFY(p.pane->viewport()->width() > 500);
    QVERIFY(p.pane->rowsOf(0) <= narrow);
    if (wraps)
        QVERIFY(p.pane->rowsOf(0) < narrow);
}

void TestReplyPane::scrollsToTheNewLine_data()
{
    QTest::addColumn<QString>("before");

    QTest::newRow("at the bottom") << "bottom";
    QTest::newRow("scrolled away to the top") << "top";
    QTest::newRow("caret and selection at the top") << "caret";
}

void TestReplyPane::scrollsToTheNewLine()
{
    QFETCH(QString, before);

    Pane p;
    LineBatch batch;
    for (int i = 0; i < 300; ++i)
        batch.add("line " + std::to_string(i));
    p.pane->appendLines(batch);
    QTRY_VERIFY(p.pane->isLineVisible(299));
    if (before == QLatin1String("top"))
        p.pane->verticalScrollBar()->setValue(0);
    if (before == QLatin1String("caret"))
        p.pane->setSelection(TextPos{0, 0}, TextPos{0, 3});
    QTRY_COMPARE(p.pane->isLineVisible(299), before == QLatin1String("bottom"));
    p.pane->appendLines(batchOf({"the new line"}));
    QTRY_VERIFY(p.pane->isLineVisible(300));
    QVERIFY(p.pane->topLine() > 250);
    QCOMPARE(p.pane->shownLine(300), QStringLiteral("the new line"));
    QVERIFY(!p.pane->hasSelection());
}

void TestReplyPane::controlBytesArePainted_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("inked");

    QTest::newRow("NUL") << QByteArray("\0", 1) << true;
    QTest::newRow("SOH") << QByteArray("\x01") << true;
    QTest::newRow("lone CR") << QByteArray("\r") << true;
    QTest::newRow("DEL") << QByteArray("\x7F") << true;
    QTest::newRow("empty line") << QByteArray() << false;
    QTest::newRow("blank") << QByteArray(" ") << false;
}

void TestReplyPane::controlBytesArePainted()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, inked);

    Pane p;
    p.after->setFocus();  // no caret to paint
    QTRY_VERIFY(!p.pane->hasFocus());
    p.pane->appendLines(batchOf({line}));
    p.pane->flushPending();
    const QImage image = p.pane->viewport()->grab().toImage();
    const QColor base = p.pane->palette().color(QPalette::Base);
    const int rowHeight = QFontMetrics(p.pane->font()).lineSpacing() + 2;
    bool found = false;
    for (int y = 0; y < rowHeight && !found; ++y)
        for (int x = 0; x < 40 && !found; ++x)
            found = image.pixelColor(x, y) != base;
    QCOMPARE(found, inked);
}

void TestReplyPane::tabMovesFocusOn()
{
    Pane p;
    QTRY_VERIFY(p.pane->hasFocus());
    QTest::keyClick(p.pane, Qt::Key_Tab);
    QTRY_VERIFY(p.after->hasFocus());
    QCOMPARE(p.pane->toPlainText(), QString());
}

void TestReplyPane::findBar()
{
    Pane p;
    p.pane->appendLines(
        batchOf({"+OK", "Subject: \xCF\xF0\xE8\xE2\xE5\xF2", "body", "\xEF\xF0\xE8\xE2\xE5\xF2 again", "."}));
    p.pane->setSelection(TextPos{}, TextPos{});
    QTest::keySequence(p.pane, QKeySequence::Find);
    FindBar* bar = p.pane->findBar();
    QTRY_VERIFY(bar->isVisible());
    QTRY_VERIFY(bar->edit()->hasFocus());
    typeKeys(bar->edit(), QStringLiteral("привет"));
    QTest::keyClick(bar->edit(), Qt::Key_Return);
    QCOMPARE(p.pane->anchor(), (TextPos{1, 9}));
    QCOMPARE(p.pane->selectedText(), QStringLiteral("Привет"));
    QTest::keyClick(bar->edit(), Qt::Key_F3);
    QCOMPARE(p.pane->anchor(), (TextPos{3, 0}));
    QTest::keyClick(bar->edit(), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(p.pane->anchor(), (TextPos{1, 9}));
    // Nothing found: the selection stays and the bar says so.
    bar->edit()->setText(QStringLiteral("xyzzy"));
    QTest::keyClick(bar->edit(), Qt::Key_Return);
    QCOMPARE(p.pane->anchor(), (TextPos{1, 9}));
    QVERIFY(bar->findChild<QWidget*>(QStringLiteral("FindBarNotFound"))->isVisible());
    QTest::keyClick(bar->edit(), Qt::Key_Escape);
    QTRY_VERIFY(!bar->isVisible());
    QTRY_VERIFY(p.pane->hasFocus());
    // F3 in the pane goes on with the bar's text.
    bar->edit()->setText(QStringLiteral("BODY"));
    QTest::keyClick(p.pane, Qt::Key_F3);
    QCOMPARE(p.pane->selectedText(), QStringLiteral("body"));
}

void TestReplyPane::contextMenu()
{
    Pane p;
    p.pane->appendLines(batchOf({"\xD0\x9F\xD1\x80\xD0\xB8"}));
    std::unique_ptr<QMenu> menu(p.pane->createContextMenu());
    QStringList texts;
    QMenu* encodings = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->menu())
            encodings = action->menu();
        if (!action->isSeparator())
            texts << action->text();
    }
    QCOMPARE(texts,
             QStringList({"Вырезать", "Копировать", "Вставить", "Удалить", "Выделить всё", "Найти...", "Сохранить...",
                          "Кодировка", "Показывать отправленные команды"}));
    QVERIFY(encodings != nullptr);
    QStringList choices;
    QAction* utf8 = nullptr;
    for (QAction* action : encodings->actions()) {
        choices << action->text() + (action->isChecked() ? "*" : "");
        if (action->text() == QLatin1String("UTF-8"))
            utf8 = action;
    }
    QCOMPARE(choices, QStringList({"Windows-1251*", "UTF-8", "KOI8-R"}));
    // The choice applies to the whole pane at once.
    utf8->trigger();
    QCOMPARE(p.pane->encoding(), ReplyEncoding::Utf8);
    QCOMPARE(p.pane->shownLine(0), QStringLiteral("При"));
    // Select all and copy through the menu.
    menu.reset(p.pane->createContextMenu());
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Выделить всё"))
            action->trigger();
    menu.reset(p.pane->createContextMenu());
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Копировать")) {
            QVERIFY(action->isEnabled());
            action->trigger();
        }
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("При\n"));
}

void TestReplyPane::clearLeavesNothing()
{
    Pane p;
    p.pane->appendLines(batchOf({"a", "b"}));
    typeKeys(p.pane, QStringLiteral("typed"));
    p.pane->clear();
    QCOMPARE(p.pane->toPlainText(), QString());
    QCOMPARE(p.pane->caret(), TextPos{});
    QVERIFY(!p.pane->hasSelection());
    QCOMPARE(p.pane->byteSize(), std::uint64_t(0));
    p.pane->appendLines(batchOf({"c"}));
    QCOMPARE(allBytes(p.pane->store()), QByteArray("c\r\n"));
}

void TestReplyPane::threeHundredThousandLines()
{
    Pane p;
    constexpr int kLines = 300000;
    QString expected;
    // Fed as the window feeds it: batches of a receive's worth of lines.
    LineBatch batch;
    for (int i = 1; i <= kLines; ++i) {
        const std::string line = std::to_string(i) + " \xCF\xF0\xE8\xE2\xE5\xF2 " + std::to_string(i * 7);
        batch.add(line);
        expected += QString::number(i) + QStringLiteral(" Привет ") + QString::number(i * 7) + QLatin1Char('\n');
        if (batch.size() == 400) {
            p.pane->appendLines(batch);
            batch.clear();
        }
    }
    p.pane->appendLines(batch);
    QCOMPARE(p.pane->lineCount(), std::size_t(kLines + 1));
    QCOMPARE(p.pane->shownLine(kLines - 1), QStringLiteral("300000 Привет 2100000"));
    QTRY_VERIFY(p.pane->isLineVisible(kLines - 1));
    QTest::keySequence(p.pane, QKeySequence::SelectAll);
    QTest::keySequence(p.pane, QKeySequence::Copy);
    const QString copied = QApplication::clipboard()->text();
    QCOMPARE(copied.size(), expected.size());
    QVERIFY(copied == expected);
    // Ctrl+Home and Ctrl+End reach both ends.
    QTest::keyClick(p.pane, Qt::Key_Home, Qt::ControlModifier);
    QTRY_VERIFY(p.pane->isLineVisible(0));
    QTest::keyClick(p.pane, Qt::Key_End, Qt::ControlModifier);
    QTRY_VERIFY(p.pane->isLineVisible(kLines));
    QVERIFY(p.pane->store().find(u"299999 привет", TextPos{}, false).has_value());
}

QTEST_MAIN(TestReplyPane)
#include "tst_replypane.moc"
