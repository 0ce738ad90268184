// The reply pane on its own: the store's rules without a window (append, edit, decode, find,
// save), and the box's behaviour as a person uses it (typing, selecting, copying, wrapping,
// scrolling by row through lines of any height, scrolling to what arrives, the find bar, the
// context menu), up to 300 000 lines.
#include "pane/layout/ControlPictures.h"
#include "pane/view/desktop/FindBar.h"
#include "pane/layout/LineDecoder.h"
#include "pane/view/ReplyPane.h"
#include "pane/text/ReplyStore.h"
#include "pane/text/ScrollUnits.h"
#include "pane/text/TextFind.h"

#include "support/PaneFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPaintEvent>
#include <QRawFont>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <random>
#include <set>

// Exercises the byte store, its search, decoding and scroll-unit helpers, and the pane widget on
// top of them. Most tests are table driven: a `_data` method fills rows, Qt Test runs the method
// of the same name once per row, and QFETCH takes the values out by column name. Store tests build
// a ReplyStore and compare its bytes, with CR LF for each break; box tests build a Pane, send it
// key, mouse and wheel events and read the result through the pane's accessors. Places are TextPos
// pairs of line and byte column, both from 0. Stores and panes are local to a test, but the
// clipboard and the cursor flash time belong to the application, so tests that rely on them set
// them first.
Q_DECLARE_METATYPE(TextPos)
Q_DECLARE_METATYPE(ReplyEncoding)

namespace QTest {
template <> char* toString(const TextPos& at)
{
    // Qt Test frees the returned string with delete[], so it must be a heap copy; the QByteArray
    // it is built from is gone when the function returns.
    return qstrdup(QByteArray::number(qulonglong(at.line)) + ":" + QByteArray::number(qulonglong(at.column)));
}
}  // namespace QTest

namespace {

using ByteLines = QList<QByteArray>;

// Goes through std::string with its length, so NUL bytes in the text survive. The empty place
// after a final break adds nothing: a store holding one line "a" gives "a\r\n".
QByteArray allBytes(const ReplyStore& store)
{
    return QByteArray::fromStdString(store.bytes(TextPos{}, store.end()));
}

// Types as the keyboard does; '\n' is the Enter key.
void typeKeys(QWidget* widget, const QString& keys)
{
    // Three routes, by character. Enter goes by its key code; keyClicks works from ASCII
    // characters; anything else is sent as a press and a release that carry the text itself, with
    // no key code. Each event carries one UTF-16 unit, so a character outside the BMP would arrive
    // as two halves; typedOutsideTheBmp therefore sends its own events.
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

}  // namespace

// Qt Test finds the tests by their private slots and runs them in the order declared here. A new
// test needs its slot in this list, and a table needs the exact name of its test followed by
// `_data`; the `_data` slots are not run as tests themselves.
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
    void decodesAnyRangeAsTheWholeLine_data();
    void decodesAnyRangeAsTheWholeLine();
    void scrollUnitsFollowTheText_data();
    void scrollUnitsFollowTheText();

    // The box.
    void typing_data();
    void typing();
    void typedOutsideTheBmp_data();
    void typedOutsideTheBmp();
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
    void controlPicturesComeFromTheBuiltInFont_data();
    void controlPicturesComeFromTheBuiltInFont();
    void tabMovesFocusOn();
    void findBar();
    void contextMenu();
    void clearLeavesNothing();
    void threeHundredThousandLines();

    // Lines taller than the view.
    void lastRowOfATallLine_data();
    void lastRowOfATallLine();
    void scrollBarDragThroughATallLine_data();
    void scrollBarDragThroughATallLine();
    void newLineAfterATallLineIsShown();
    void barForALineJustTallerThanTheView();
    void positionsAndRows();
    void findGoesOnAcrossArrivals_data();
    void findGoesOnAcrossArrivals();
    void pasteOfferedFromFormats_data();
    void pasteOfferedFromFormats();
    void contextMenuExtender();
    void caretBlinkRepaintsOnlyTheCaret();
};

void TestReplyPane::initTestCase()
{
    // Windows open and close from test to test. With Qt's default, closing the last one asks the
    // application to quit, while later tests still need its event loop.
    QApplication::setQuitOnLastWindowClosed(false);
}

// --- The store ---------------------------------------------------------------------------

void TestReplyPane::appendRule_data()
{
    // Each row goes in as first, then typedBefore at the end, then second. Together the rows pin
    // one rule: appended lines each end in a break, and text typed after the last break is closed
    // with a break of its own before anything is appended.
    QTest::addColumn<QByteArray>("typedBefore");  // inserted at the end before the append
    QTest::addColumn<ByteLines>("first");
    QTest::addColumn<ByteLines>("second");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty pane") << QByteArray() << ByteLines{} << ByteLines{"a"} << QByteArray("a\r\n");
    QTest::newRow("lines follow lines") << QByteArray() << ByteLines{"a"} << ByteLines{"b", "c"}
                                        << QByteArray("a\r\nb\r\nc\r\n");
    // An empty element is a line like another, so {"", "c", ""} adds "\r\n", "c\r\n" and "\r\n".
    QTest::newRow("empty lines stay lines")
        << QByteArray() << ByteLines{"a"} << ByteLines{"", "c", ""} << QByteArray("a\r\n\r\nc\r\n\r\n");
    // After "a\r\n" the typed text sits on the last line, which has no break yet. The second
    // append must add one first, or "b" would run on as "typedb".
    QTest::newRow("typed tail without break") << QByteArray("typed") << ByteLines{"a"} << ByteLines{"b", "", "c"}
                                              << QByteArray("a\r\ntyped\r\nb\r\n\r\nc\r\n");
    // The typed '\n' is stored as CR LF and leaves an empty last line, so the next append starts
    // right there and adds no second break.
    QTest::newRow("typed tail with break")
        << QByteArray("x\n") << ByteLines{"a"} << ByteLines{"b"} << QByteArray("a\r\nx\r\nb\r\n");
    QTest::newRow("typed into an empty pane")
        << QByteArray("hi") << ByteLines{} << ByteLines{"b"} << QByteArray("hi\r\nb\r\n");
    // A CR without LF is an ordinary byte of its line: "x\ry" stays one line and, with its break,
    // takes five bytes.
    QTest::newRow("lone CR is no break") << QByteArray() << ByteLines{} << ByteLines{"x\ry"} << QByteArray("x\ry\r\n");
}

void TestReplyPane::appendRule()
{
    QFETCH(QByteArray, typedBefore);
    QFETCH(ByteLines, first);
    QFETCH(ByteLines, second);
    QFETCH(QByteArray, expected);

    ReplyStore store;
    // In some rows this batch is empty. It must then add no line at all, or the expected text
    // would begin with a stray break.
    store.appendLines(batchOf(first));
    store.insert(store.end(), typedBefore.toStdString());
    store.appendLines(batchOf(second));
    QCOMPARE(allBytes(store), expected);
    // The size counts a break as its two bytes, CR and LF, so "a\r\n" is 3.
    QCOMPARE(store.textSize(), static_cast<std::uint64_t>(expected.size()));
    // The text ends in a break: its last line is the empty place after it.
    QCOMPARE(store.lineBytes(store.lineCount() - 1), std::string_view());
}

void TestReplyPane::editing_data()
{
    // The two ends may come in either order. `after` is the place the edit returns: the end of
    // what was inserted, or the point where the text closed up.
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
    // {0, 3} is the end of "one" and {1, 0} the start of "two". Only the break lies between them,
    // and it goes as one piece, both bytes together.
    QTest::newRow("remove joins lines") << TextPos{0, 3} << TextPos{1, 0} << QByteArray()
                                        << QByteArray("onetwo\r\nthree\r\n") << TextPos{0, 3};
    QTest::newRow("remove backwards across lines")
        << TextPos{2, 2} << TextPos{0, 1} << QByteArray() << QByteArray("oree\r\n") << TextPos{0, 1};
    // Column 4 of "three" leaves its last "e", so "o", "-" and "e" make one line, and the place
    // after the dash is {0, 2}.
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
    // Rows that only insert pass the same place twice; removing that empty range changes nothing
    // and gives the place back. The insert below must use the returned place, as `from` may no
    // longer exist: in a backward removal {2, 2} is gone together with its line.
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
    // Windows-1251 assigns no character to 0x98. It is shown as U+0098, so the byte can still be
    // told apart from the others and encoded back to itself.
    QTest::newRow("Windows-1251 unassigned 98") << cp1251 << QByteArray("\x98") << QString(QChar(0x98));
    QTest::newRow("lone CR as its symbol") << cp1251 << QByteArray("a\rb") << QStringLiteral("a␍b");
    // The length is given because the text holds a NUL, at which a plain literal would be cut: a,
    // NUL, b, tab, c and 0x01 make six bytes. Of the control bytes the store's decoding replaces
    // only CR; the others come through as they are.
    QTest::newRow("NUL and control bytes kept")
        << cp1251 << QByteArray("a\0b\tc\x01", 6) << QString("a") + QChar(0) + "b\tc" + QChar(1);
    QTest::newRow("empty line") << cp1251 << QByteArray() << QString();
    QTest::newRow("UTF-8 Cyrillic") << utf8 << QByteArray("\xD0\x9F\xD1\x80\xD0\xB8") << QStringLiteral("При");
    QTest::newRow("UTF-8 outside the BMP")
        << utf8 << QByteArray("\xF0\x9F\x98\x80!") << QString::fromUtf8("\xF0\x9F\x98\x80!");
    // Marks go by byte, not by broken sequence. FF gives one, C3 gives one because "z" cannot
    // continue it, and the unfinished E2 82 gives two, so six bytes make six units and the columns
    // stay exact.
    QTest::newRow("UTF-8 malformed bytes stay one mark each")
        << utf8 << QByteArray("a\xFF\xC3z\xE2\x82") << QString::fromUtf16(u"a\uFFFD\uFFFDz\uFFFD\uFFFD");
    // C0 AF is a two-byte spelling of "/", which UTF-8 forbids. It must not decode to the slash,
    // and gives a mark for each byte.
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
    // The test is <= and not <, so the two units of a surrogate pair, which come from one
    // character, may share a byte column.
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
    // {2, 14} is the end of the match in "Subject: Hello", nine bytes before it and five in it. A
    // search forward from there must not find the same match again.
    QTest::newRow("next after a match") << cp1251 << latin << "hello" << TextPos{2, 14} << false << 3 << 0;
    QTest::newRow("round the end") << cp1251 << latin << "messages" << TextPos{3, 0} << false << 0 << 6;
    QTest::newRow("backward") << cp1251 << latin << "hello" << TextPos{3, 0} << true << 2 << 9;
    // Matches stand at 0, 3 and 6. Backward from 6, the one that begins at 6 is left out and the
    // nearest before it is 3.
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
    // In Windows-1251 most Cyrillic letters lie 0x20 from their other case, but this pair is A8
    // and B8, 0x10 apart, so one fixed offset would miss it. Column 7 is six letters and a blank.
    QTest::newRow("Yo by yo") << cp1251 << cyrillic << QStringLiteral("ёлка") << TextPos{} << false << 1 << 7;
    // Windows-1251 has no byte for this character, so no line can hold it and the search has to
    // end without a match.
    QTest::newRow("a character the encoding lacks")
        << cp1251 << latin << QStringLiteral("中") << TextPos{} << false << -1 << 0;
    // The needle is compared with the text as shown, where the CR stands as its symbol. The match
    // begins at column 1, the CR byte itself.
    QTest::newRow("lone CR by its symbol")
        << cp1251 << ByteLines{"a\rb"} << QStringLiteral("␍b") << TextPos{} << false << 0 << 1;
    // Columns count bytes, not characters: "x" and the blank take 0 and 1, the first letter 2 and
    // 3, so the match begins at byte 4 though it is the fourth character.
    QTest::newRow("UTF-8 Cyrillic, byte columns") << int(ReplyEncoding::Utf8) << ByteLines{"x \xD0\x9F\xD0\xA0\xD0\x98"}
                                                  << QStringLiteral("ри") << TextPos{} << false << 0 << 4;
    // KOI8-R places its capitals above the small letters, the reverse of Windows-1251, so folding
    // the case has to follow the encoding in use.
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
    const std::optional<TextMatch> match = findText(store, needle.toStdU16String(), from, backward);
    if (line < 0) {
        QVERIFY(!match);
        return;
    }
    QVERIFY(match);
    // The extra parentheses are needed: the preprocessor splits macro arguments at commas inside
    // braces, so a bare TextPos{a, b} would be read as two arguments.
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
    // Both lengths are given because of the NUL. The lines are five, two and no bytes; with two
    // bytes for each of the three breaks the file has 13.
    QTest::newRow("raw bytes kept") << ByteLines{QByteArray("a\0\xFF\rb", 5), "\xCF\xF0", ""} << QByteArray()
                                    << QByteArray("a\0\xFF\rb\r\n\xCF\xF0\r\n\r\n", 13);
    // Typed text without a break is written as it stands. Saving does not close the last line, as
    // the next append would.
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
    // All rows type plain ASCII, so reading them as Latin-1 yields exactly the characters meant.
    // An empty string must leave the pane as it was.
    pane.insertTyped(QString::fromLatin1(typed));
    // What is shown does not change what is saved.
    pane.setEncoding(ReplyEncoding::Utf8);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("reply.eml"));
    QString error;
    QVERIFY2(pane.saveTo(path, &error), qPrintable(error));
    QFile saved(path);
    // Opened without QIODevice::Text, which on some platforms would turn CR LF into LF and hide a
    // difference in the line ends.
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
    // The break falls inside "1 2", and both halves keep tag 2, so the run grows from three lines
    // to four.
    QTest::newRow("a break typed inside a reply") << QByteArray("i 2 1 \n") << TagList{1, 2, 2, 2, 2, 0, 3, 0};
    QTest::newRow("two breaks typed before it") << QByteArray("i 0 0 \n\n") << TagList{1, 1, 1, 2, 2, 2, 0, 3, 0};
    // From {1, 1} to {3, 0} the three lines of one reply become a single line, which keeps their
    // tag.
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
    // Splitting an empty edit gives one empty word, so words[0] exists in every row. Blanks
    // separate the fields, so the text to insert must not contain one.
    const QList<QByteArray> words = edit.split(' ');
    if (words[0] == "i") {
        store.insert({words[1].toULong(), words[2].toULong()}, words[3].toStdString());
    } else if (words[0] == "r") {
        store.remove({words[1].toULong(), words[2].toULong()}, {words[3].toULong(), words[4].toULong()});
    }
    TagList seen;
    for (std::size_t i = 0; i < store.lineCount(); ++i)
        seen << store.lineTag(i);
    // Comparing whole lists checks the number of lines too, not only their tags.
    QCOMPARE(seen, tags);
    // A run is the whole stretch of lines around a line that carry its tag.
    for (std::size_t i = 0; i < store.lineCount(); ++i) {
        const TagRun run = store.tagRun(i);
        QVERIFY(run.first <= i && i < run.end);
        QCOMPARE(run.tag, tags[qsizetype(i)]);
        QVERIFY(run.first == 0 || tags[qsizetype(run.first - 1)] != run.tag);
        QVERIFY(run.end == store.lineCount() || tags[qsizetype(run.end)] != run.tag);
    }
    // Clearing must drop the tags with the text. The one empty line left has tag 0, and the next
    // append gives it a new tag instead of an old one.
    store.clear();
    QCOMPARE(store.lineTag(0), ReplyTag(0));
    store.appendLine("again", LineKind::Received, 7);
    QCOMPARE(store.lineTag(0), ReplyTag(7));
}

void TestReplyPane::programLinesAreNotSaved()
{
    ReplyPane pane;
    pane.appendLine("+OK Logged in.");
    // A line of kind Program counts as a line on the screen but is skipped with its break when
    // saving; otherwise the file would have " \r\n" between the two replies.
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
    // The reason comes from the operating system in its own words, so this check depends on the
    // English message for a missing path.
    QVERIFY2(error.contains(QStringLiteral("No such file")), qPrintable(error));
    QVERIFY(!pane.saveTo(dir.path(), &error));  // a folder is no file
    QVERIFY(!error.isEmpty());
    QCOMPARE(pane.toPlainText(), QStringLiteral("+OK\nbody\n.\n"));
    // Three lines and the empty place after the last break. A failed save must leave both the text
    // and this count alone.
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
    // Text and bytes are taken before any change, as the store they come from is cleared below.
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
    // The break typed after "two" puts the caret on a new empty line, and the break that was there
    // before now ends the "x".
    QTest::newRow("Enter then text") << TextPos{1, 3} << "\nx" << QByteArray("one\r\ntwo\r\nx\r\n");
    // At the start of a line Backspace takes the whole break, CR and LF together, in one press.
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
    // Both ends at the same place make a bare caret. It has to be set, because the append has left
    // the caret at the end of the text.
    p.pane->setSelection(caret, caret);
    // '<' and '>' stand for keys in these tables, so a row cannot type those two characters as
    // text.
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

void TestReplyPane::typedOutsideTheBmp_data()
{
    QTest::addColumn<ReplyEncoding>("encoding");
    QTest::addColumn<bool>("byInputMethod");
    QTest::addColumn<QByteArray>("expected");

    // U+1F600, two UTF-16 units: one character the code pages cannot hold (one "?"), and
    // in UTF-8 its four bytes.
    const QByteArray utf8("a\xF0\x9F\x98\x80"
                          "b");
    // A character can reach the widget as the text of a key event or as the commit string of an
    // input method. These are separate event handlers, so each encoding is tried through both.
    for (const bool byInputMethod : {false, true}) {
        const char* how = byInputMethod ? "committed by an input method" : "a key event";
        QTest::addRow("Windows-1251, %s", how) << ReplyEncoding::Windows1251 << byInputMethod << QByteArray("a?b");
        QTest::addRow("KOI8-R, %s", how) << ReplyEncoding::Koi8R << byInputMethod << QByteArray("a?b");
        QTest::addRow("UTF-8, %s", how) << ReplyEncoding::Utf8 << byInputMethod << utf8;
    }
}

void TestReplyPane::typedOutsideTheBmp()
{
    QFETCH(ReplyEncoding, encoding);
    QFETCH(bool, byInputMethod);
    QFETCH(QByteArray, expected);
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    // Guards the premise of the test: if the literal were not a surrogate pair, the rows would no
    // longer try what they are for.
    QCOMPARE(emoji.size(), 2);

    Pane p;
    p.pane->setEncoding(encoding);
    p.pane->appendLines(batchOf({"ab"}));
    p.pane->setSelection({0, 1}, {0, 1});
    if (byInputMethod) {
        QInputMethodEvent commit;
        commit.setCommitString(emoji);
        QApplication::sendEvent(p.pane, &commit);
    } else {
        // The key event carries the whole character and nothing else, as a keyboard layout
        // or a compose sequence sends it.
        for (const QTest::KeyAction action : {QTest::Press, QTest::Release})
            QTest::sendKeyEvent(action, p.pane, Qt::Key_unknown, emoji, Qt::NoModifier);
    }
    // Built from pointer and length, as a string view does not promise a closing NUL.
    QCOMPARE(QByteArray(p.pane->lineBytes(0).data(), qsizetype(p.pane->lineBytes(0).size())), expected);
    // The caret stands before the "b", the last byte. For "a?b" that is column 2; in UTF-8 the
    // line has six bytes and the column is 5.
    QCOMPARE(p.pane->caret(), (TextPos{0, std::size_t(expected.size() - 1)}));
    if (encoding == ReplyEncoding::Utf8)
        QCOMPARE(p.pane->shownLine(0), QStringLiteral("a") + emoji + QStringLiteral("b"));
    // Backspace takes it back whole.
    QTest::keyClick(p.pane, Qt::Key_Backspace);
    QCOMPARE(QByteArray(p.pane->lineBytes(0).data(), qsizetype(p.pane->lineBytes(0).size())), QByteArray("ab"));
}

void TestReplyPane::appendDropsSelectionAndMovesCaret()
{
    Pane p;
    p.pane->appendLines(batchOf({"one", "two"}));
    p.pane->setSelection(TextPos{0, 0}, TextPos{0, 2});
    typeKeys(p.pane, QStringLiteral("X"));  // replaces the selection
    QCOMPARE(p.pane->shownLine(0), QStringLiteral("Xe"));
    // The selection spans two lines, so the append has something to drop. Afterwards the caret is
    // at {3, 0}, the empty line behind three lines.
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
    // The text compared includes the typed word, so pressing Undo here has to change nothing at
    // all, received or typed.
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
    // From column 0 the caret goes down to {1, 0}, so the selection is the whole line with its
    // break, which counts as a single character.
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
    // The word step ends at the start of the next word, not at the end of this one, so the blank
    // between them is selected too.
    QTest::newRow("Ctrl+Shift+Right, a word")
        << TextPos{1, 0} << QList<QKeySequence>{QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Right)}
        << QStringLiteral("второй ");
    QTest::newRow("select all") << TextPos{1, 2} << QList<QKeySequence>{QKeySequence::SelectAll}
                                << QStringLiteral("first\nвторой слово\nthird\n");
    // A movement key without Shift ends the selection, whatever was selected before it.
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
    // Selected text has '\n' for a break, not the CR LF the store's bytes have.
    QCOMPARE(p.pane->selectedText(), selected);
}

void TestReplyPane::mouseSelection()
{
    Pane p;
    p.pane->appendLines(batchOf({"hello world", "second line"}));
    QWidget* view = p.pane->viewport();
    const QFontMetrics metrics(p.pane->font());
    const int row = metrics.lineSpacing();
    // The point lies two letters into "world", well away from the edges of the word. The heights
    // aim at the middle of a row: about half a row down for the first, one and a half for the
    // second.
    const int x = 4 + metrics.horizontalAdvance(QStringLiteral("hello wo"));
    // A double click selects the word under the pointer.
    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(x, 2 + row / 2));
    QCOMPARE(p.pane->selectedText(), QStringLiteral("world"));
    // A drag from the start of the first line into the second selects across the break.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(1, 2 + row / 2));
    // A move during a drag names no changed button but lists the left one as held. Without the
    // held button the event would be a plain hover and select nothing.
    QMouseEvent move(QEvent::MouseMove, QPointF(4 + metrics.horizontalAdvance(QStringLiteral("sec")), 2 + row * 3 / 2),
                     view->mapToGlobal(QPointF(0, 0)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    // Released at the very point the move reached, so the release itself cannot alter the
    // selection being checked.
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
    // {3, 0} is the empty last line, so this takes everything. The lone CR is copied as the symbol
    // the pane shows, not as a CR.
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
    // The clipboard outlives each test; without this, text left by an earlier row could let a copy
    // that does nothing pass.
    QApplication::clipboard()->clear();
    QTest::keySequence(p.pane, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), copied);
    // Cut takes the same text out; the rest closes up.
    const QString before = p.pane->toPlainText();
    // Copy has left the selection in place, so Cut works on the same range.
    QTest::keySequence(p.pane, QKeySequence::Cut);
    QCOMPARE(QApplication::clipboard()->text(), copied);
    // Both sizes count a break as one character, so they can be subtracted. The whole text is 17
    // characters; taking out "st", a break and two letters removes 5 and leaves 12.
    QCOMPARE(p.pane->toPlainText().size(), before.size() - copied.size());
}

void TestReplyPane::wrapsAtTheEdge_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("wraps");

    QTest::newRow("words") << QByteArray("word ").repeated(60) << true;
    // There is no blank to break at here, so the line has to wrap inside the word; wrapping only
    // between words would leave it on one row, running past the edge.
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
    // The viewport gets its new width only when the resize has been handled, so the rows are
    // counted after that and not at once.
    QTRY_VERIFY(p.pane->viewport()->width() > 500);
    QVERIFY(p.pane->rowsOf(0) <= narrow);
    // Only a line that wrapped can lose rows. The short one has a single row at both widths, so
    // the strict comparison would fail for it.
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
    // Checks the starting point that the row's name promises. Unless the view has really left the
    // end in the "top" and "caret" rows, the check after the append would prove nothing.
    QTRY_COMPARE(p.pane->isLineVisible(299), before == QLatin1String("bottom"));
    p.pane->appendLines(batchOf({"the new line"}));
    // The line may come into view a little after the append returns, so this waits instead of
    // testing once.
    QTRY_VERIFY(p.pane->isLineVisible(300));
    QVERIFY(p.pane->topLine() > 250);
    QCOMPARE(p.pane->shownLine(300), QStringLiteral("the new line"));
    QVERIFY(!p.pane->hasSelection());
}

void TestReplyPane::controlBytesArePainted_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("inked");

    // With the length given, the single NUL makes a line of one byte; without it the literal would
    // be an empty line and the row would test something else.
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
    // Appended lines may still be waiting to be taken into view, so they are brought up to date
    // before the picture is taken.
    p.pane->flushPending();
    const QImage image = p.pane->viewport()->grab().toImage();
    const QColor base = p.pane->palette().color(QPalette::Base);
    const int rowHeight = QFontMetrics(p.pane->font()).lineSpacing() + 2;
    bool found = false;
    // Looks through the left 40 pixels of the first row and stops at the first one that is not the
    // background colour. The empty and blank rows show that nothing but the character's picture
    // would be found there.
    for (int y = 0; y < rowHeight && !found; ++y)
        for (int x = 0; x < 40 && !found; ++x)
            found = image.pixelColor(x, y) != base;
    QCOMPARE(found, inked);
}

void TestReplyPane::controlPicturesComeFromTheBuiltInFont_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("runs");  // start and length of each run drawn from the built-in font

    QTest::newRow("none") << QStringLiteral("+OK ready") << QList<int>{};
    QTest::newRow("NUL alone") << QString(QChar(0x2400)) << QList<int>{0, 1};
    QTest::newRow("CR amid text") << (QStringLiteral("ab") + QChar(0x240D) + QStringLiteral("c")) << QList<int>{2, 1};
    // Neighbouring pictures make one run, and other text ends it: two pictures, "x" and a picture
    // give start 0 with length 2, then start 3 with length 1.
    QTest::newRow("a run, then another") << (QString(QChar(0x2401)) + QChar(0x2421) + QStringLiteral("x")
                                             + QChar(0x2426))
                                         << QList<int>{0, 2, 3, 1};
    // The test asks the font only for 0x2400 to 0x2426, and the formats must claim no more than
    // that, so the next code point is left to the pane's own font.
    QTest::newRow("beyond the block") << QString(QChar(0x2427)) << QList<int>{};
}

void TestReplyPane::controlPicturesComeFromTheBuiltInFont()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, runs);

    const QString family = controlPictureFamily();
    QVERIFY(!family.isEmpty());
    // QRawFont answers for this one font file. A QFont could fall back to some other installed
    // font and hide a picture that is absent from the built-in one.
    const QRawFont raw = QRawFont::fromFont(QFont(family, 12));
    for (char32_t c = 0x2400; c <= 0x2426; ++c)
        QVERIFY2(raw.supportsCharacter(c), qPrintable(QString::number(c, 16)));

    QFont paneFont(QStringLiteral("Liberation Sans"), 11);
    // The formats change the family but keep the size of the font passed in. Having only one
    // family in the list means that no other font is tried ahead of it.
    const QList<QTextLayout::FormatRange> ranges = controlPictureFormats(text, paneFont);
    QList<int> got;
    for (const QTextLayout::FormatRange& range : ranges) {
        got << range.start << range.length;
        QCOMPARE(range.format.font().families(), QStringList{family});
        QCOMPARE(range.format.font().pointSizeF(), paneFont.pointSizeF());
    }
    QCOMPARE(got, runs);
}

void TestReplyPane::tabMovesFocusOn()
{
    Pane p;
    // Waits for the focus, as a window may become active some time after it is shown, and a Tab
    // sent earlier would not start from the pane.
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
    // The append has left the caret at the end. The search starts from the caret, so the first
    // match is only the expected one if the caret is at the top.
    p.pane->setSelection(TextPos{}, TextPos{});
    QTest::keySequence(p.pane, QKeySequence::Find);
    FindBar* bar = p.pane->findBar();
    QTRY_VERIFY(bar->isVisible());
    QTRY_VERIFY(bar->edit()->hasFocus());
    typeKeys(bar->edit(), QStringLiteral("привет"));
    QTest::keyClick(bar->edit(), Qt::Key_Return);
    // The anchor is where the match begins: "Subject: " takes nine bytes, so the word starts at
    // column 9. It is found although it was typed with a small first letter.
    QCOMPARE(p.pane->anchor(), (TextPos{1, 9}));
    QCOMPARE(p.pane->selectedText(), QStringLiteral("Привет"));
    // F3 is pressed in the bar's field, not in the pane, so the field has to pass the step on
    // while it keeps the focus.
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
    // These six bytes are three letters in UTF-8 and six other characters in Windows-1251, so a
    // change of encoding is plain to see in the shown text.
    p.pane->appendLines(batchOf({"\xD0\x9F\xD1\x80\xD0\xB8"}));
    // The caller owns the returned menu. The actions belong to it, so pointers such as `utf8` are
    // only good until the menu is reset.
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
        // The star marks the checked entry, so one comparison covers the names, their order and
        // the current choice.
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
    // Made anew after everything has been selected, so that whether Copy is enabled is judged by
    // the present selection and not by an earlier menu.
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
    // After a clear the first line needs no break in front of it. If the typed tail or an empty
    // line had been left behind, the text would not begin with "c".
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
    // 300 000 is 750 times 400, so the loop has already sent the last full batch and this one is
    // empty. It must add nothing, which the line count that follows confirms; with another kLines
    // it would carry the rest.
    p.pane->appendLines(batch);
    QCOMPARE(p.pane->lineCount(), std::size_t(kLines + 1));
    QCOMPARE(p.pane->shownLine(kLines - 1), QStringLiteral("300000 Привет 2100000"));
    QTRY_VERIFY(p.pane->isLineVisible(kLines - 1));
    QTest::keySequence(p.pane, QKeySequence::SelectAll);
    QTest::keySequence(p.pane, QKeySequence::Copy);
    const QString copied = QApplication::clipboard()->text();
    // The sizes are compared first, as two numbers say more than a bare mismatch. The contents go
    // through QVERIFY, so a failure does not print texts of millions of characters.
    QCOMPARE(copied.size(), expected.size());
    QVERIFY(copied == expected);
    // Ctrl+Home and Ctrl+End reach both ends.
    QTest::keyClick(p.pane, Qt::Key_Home, Qt::ControlModifier);
    QTRY_VERIFY(p.pane->isLineVisible(0));
    QTest::keyClick(p.pane, Qt::Key_End, Qt::ControlModifier);
    QTRY_VERIFY(p.pane->isLineVisible(kLines));
    // The search starts at the very top and the match is in the last line but one, so nearly the
    // whole text is gone through, with the case folded on the way.
    QVERIFY(findText(p.pane->store(), u"299999 привет", TextPos{}, false).has_value());
}

// --- Ranges of a line, scroll units --------------------------------------------------------

void TestReplyPane::decodesAnyRangeAsTheWholeLine_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QByteArray>("bytes");

    // Random bytes, rich in UTF-8 leads and continuation bytes, control bytes and CR.
    std::mt19937 random(14);
    QByteArray noise;
    // Room for the longest piece, four bytes, and its closing NUL. The pieces are appended up to
    // that NUL, so none of them may contain one.
    const char pieces[][5] = {"\xD0\x9F", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xC3", "\r", "\x01", "a",
                              " ",        "\xFF"};
    // The generator has a fixed seed, so every run tests the same bytes. Pieces are added whole
    // and the length ends between 600 and 603.
    while (noise.size() < 600)
        noise += pieces[random() % std::size(pieces)];
    for (const auto& [name, encoding] :
         {std::pair{"Windows-1251", ReplyEncoding::Windows1251}, std::pair{"UTF-8", ReplyEncoding::Utf8},
          std::pair{"KOI8-R", ReplyEncoding::Koi8R}}) {
        QTest::addRow("%s, mixed bytes", name) << int(encoding) << noise;
        // The length of 12 takes in the NUL in the middle as well as the one that closes the
        // literal, so the line ends in a control byte.
        QTest::addRow("%s, Cyrillic", name)
            << int(encoding) << QByteArray("\xD0\x9F\xD1\x80\xCF\xF0\xE8 \x7F\x00z", 12);
    }
}

void TestReplyPane::decodesAnyRangeAsTheWholeLine()
{
    QFETCH(int, encoding);
    QFETCH(QByteArray, bytes);

    ReplyStore store;
    store.setEncoding(ReplyEncoding(encoding));
    store.appendLine(bytes.toStdString());
    // A view into the store, valid as long as the store is not changed; nothing below changes it.
    const std::string_view line = store.lineBytes(0);
    const LineDecoder decoder{ReplyEncoding(encoding)};
    const DecodedRange whole = decoder.decode(line, 0, line.size());
    // The whole line is the store's text, with control bytes as their pictures.
    QString expected = QString::fromStdU16String(store.decodeLine(0).text);
    // Brings the store's text to the form the decoder gives: 0x01 becomes U+2401 and 0x7F becomes
    // U+2421, while a tab stays a tab. CR needs no case here, as the store has already put its
    // symbol in.
    for (QChar& c : expected) {
        if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            c = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7F)
            c = QChar(0x2421);
    }
    QCOMPARE(whole.text, expected);
    // Character boundaries found near a column are those of the whole line.
    std::set<std::size_t> boundaries(whole.unitColumn.begin(), whole.unitColumn.end());
    // Runs up to and including the length, as the end of the line is a valid place too.
    for (std::size_t column = 0; column <= line.size(); ++column) {
        const std::size_t at = decoder.boundaryAtOrBefore(line, column);
        // The three checks say that the result is a boundary, is not past the column, and is the
        // column itself where that is a boundary. For E2 82 AC alone in UTF-8, columns 1 and 2
        // both lead back to 0, and 3 stays 3.
        QVERIFY(boundaries.count(at));
        QVERIFY(at <= column);
        QVERIFY(at == column || !boundaries.count(column));
        // Any range decoded from a boundary is that part of the whole line.
        const DecodedRange part = decoder.decode(line, at, column + 7);
        // The end asked for, column + 7, may cut a character or lie beyond the line. The part is
        // therefore compared over its own length, and its end is checked to be a boundary wherever
        // the decoder stopped.
        const std::size_t from = whole.unitOfColumn(at);
        QCOMPARE(part.text, whole.text.mid(qsizetype(from), part.text.size()));
        QCOMPARE(part.columnOfUnit(0), at);
        QVERIFY(boundaries.count(part.end));
        // Only a place inside the line has a next boundary. For the last character that is the end
        // of the line, so the unit columns must include it, or upper_bound would find nothing to
        // point to.
        if (column < line.size()) {
            QCOMPARE(decoder.nextBoundary(line, at), *boundaries.upper_bound(at));
            QCOMPARE(decoder.previousBoundary(line, decoder.nextBoundary(line, at)), at);
        }
    }
}

void TestReplyPane::scrollUnitsFollowTheText_data()
{
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<QByteArray>("edit");  // "i L C n": n bytes with a break typed; "r L C L C": removed

    QTest::newRow("short lines") << QList<int>{3, 0, 80} << QByteArray();
    QTest::newRow("long lines among short") << QList<int>{10, 5000, 0, 511, 512, 100000, 7} << QByteArray();
    // One byte and a break go in at column 2600, which makes lines of 2601 and 2400 bytes out of
    // the one of 5000.
    QTest::newRow("a break typed into a long line") << QList<int>{10, 5000, 3, 2000} << QByteArray("i 1 2600 1");
    QTest::newRow("long lines joined") << QList<int>{10, 5000, 3, 2000, 9} << QByteArray("r 1 100 3 5");
    QTest::newRow("lines before a long one removed") << QList<int>{10, 20, 30, 4000} << QByteArray("r 0 1 2 0");
}

void TestReplyPane::scrollUnitsFollowTheText()
{
    QFETCH(QList<int>, lengths);
    QFETCH(QByteArray, edit);

    ReplyStore store;
    ScrollUnits units(store);
    for (const int length : lengths) {
        // An append fills the empty last line and puts a new one after it, so the first line to
        // change is the old last one. Its number must be taken before the append and reported
        // after it.
        const std::size_t changed = store.lineCount() - 1;
        store.appendLine(std::string(std::size_t(length), 'x'));
        units.linesChangedFrom(changed);
    }
    const QList<QByteArray> words = edit.split(' ');
    if (words[0] == "i") {
        const TextPos at{words[1].toULong(), words[2].toULong()};
        const std::size_t before = store.lineCount();
        store.insert(at, std::string(words[3].toULong(), 'y') + "\n");
        units.linesReplaced(at.line, at.line + 1, at.line + 1 + store.lineCount() - before);
    } else if (words[0] == "r") {
        const TextPos from{words[1].toULong(), words[2].toULong()};
        const TextPos to{words[3].toULong(), words[4].toULong()};
        const std::size_t before = store.lineCount();
        store.remove(from, to);
        units.linesReplaced(from.line, to.line + 1, to.line + 1 + store.lineCount() - before);
    }
    // Counted afresh, the same units.
    ScrollUnits fresh(store);
    // A new counter knows nothing of the store until told, so all lines are reported as changed.
    // It then serves as the measure for the one kept up to date step by step.
    fresh.linesChangedFrom(0);
    QCOMPARE(units.total(), fresh.total());
    std::uint64_t expectedTotal = 0;
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < store.lineCount(); ++i) {
        const std::size_t length = store.lineBytes(i).size();
        // Each line counts at least one unit, even an empty one, and one more for every full
        // kBytesPerUnit bytes, so a long line takes its share of the scroll bar.
        expectedTotal += 1 + length / ScrollUnits::kBytesPerUnit;
        // Columns are sampled every 97 bytes. `previous` is carried over from line to line, so the
        // units have to keep rising, or stay equal, across the breaks as well.
        for (std::size_t column = 0; column <= length; column += 97) {
            const TextPos at{i, column};
            const std::uint64_t u = units.unitsOf(at);
            QCOMPARE(u, fresh.unitsOf(at));
            QVERIFY(u >= previous);
            previous = u;
            // A unit leads back to the same line, at most a unit's bytes before the place.
            const TextPos back = units.positionOf(u);
            QCOMPARE(back.line, i);
            QVERIFY(back.column <= column && column - back.column < ScrollUnits::kBytesPerUnit);
        }
    }
    QCOMPARE(units.total(), expectedTotal);
    // A unit past the end must lead to the last line and not outside the text.
    QCOMPARE(units.positionOf(units.total() + 5).line, store.lineCount() - 1);
}

// --- Lines taller than the view ------------------------------------------------------------

namespace {

// "w00001 w00002 ...": a line of about `rows` rows in the pane, its last word "w<count>".
QByteArray tallLine(const ReplyPane* pane, int rows, int* wordCount)
{
    const QFontMetricsF metrics(pane->font());
    // An estimate from the width of one word with its blank: 400 usable pixels and words 50 wide
    // give eight to a row. It is at least 1, so a very narrow pane still gets some text.
    const int perRow = std::max(1, int((pane->viewport()->width() - 8) / metrics.horizontalAdvance("w00000 ")));
    // For a single row one word is left out, so the line fits even if the estimate is a little
    // high. Otherwise 50 rows of eight words make 400 words.
    const int words = rows == 1 ? std::max(1, perRow - 1) : rows * perRow;
    QByteArray line;
    // Padding to five digits keeps the words equally wide, up to 99999 of them; for 5000 rows that
    // allows 19 words to a row. The last word has no blank after it, so the line ends exactly in
    // that word.
    for (int w = 1; w <= words; ++w)
        line += QByteArray("w") + QByteArray::number(w).rightJustified(5, '0') + (w < words ? " " : "");
    *wordCount = words;
    return line;
}

// "+OK", a tall line of about `rows` rows and ".", shown in the pane; returns the number
// of words in the tall line (line 1).
int showTallLine(ReplyPane* pane, int rows)
{
    int words = 0;
    pane->appendLines(batchOf({"+OK", tallLine(pane, rows, &words), "."}));
    pane->flushPending();
    return words;
}

// Whether the row that ends the tall line (line 1) is in view and shows its last word.
void verifyEndOfTallLineShown(ReplyPane* pane, int words)
{
    // A failed check in here returns from this function only: the test is marked as failed, but
    // the caller goes on with its next statement.
    const TextPos end{1, pane->lineBytes(1).size()};
    const QRectF caret = pane->cursorRect(end);
    QVERIFY2(caret.top() >= 0 && caret.bottom() <= pane->viewport()->height(),
             qPrintable(QStringLiteral("end of the line at y %1").arg(caret.top())));
    // Goes from the position to the screen and back: the point in the middle of the caret must
    // lead to a place in the row that ends the line. The row's bytes are then read to see that
    // they end in the last word.
    const TextPos shown = pane->positionAt(caret.center().toPoint());
    QCOMPARE(pane->rowEnd(shown), end);
    const std::string row = pane->store().bytes(pane->rowStart(shown), end);
    const std::string last = "w" + QByteArray::number(words).rightJustified(5, '0').toStdString();
    QVERIFY2(row.size() >= last.size() && row.substr(row.size() - last.size()) == last, row.c_str());
}

void wheel(QWidget* target, int delta)
{
    // The event is built by hand, with a position that has to lie in the viewport. A vertical
    // angle of 120 is one notch of a common wheel, and a negative one scrolls down.
    const QPointF at(20, 20);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

}  // namespace

void TestReplyPane::lastRowOfATallLine_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("way");

    for (const int rows : {1, 50, 5000})
        for (const char* way : {"wheel", "Down", "Page Down", "End", "Ctrl+End", "scroll bar"})
            QTest::addRow("%d rows, %s", rows, way) << rows << QString::fromLatin1(way);
}

void TestReplyPane::lastRowOfATallLine()
{
    QFETCH(int, rows);
    QFETCH(QString, way);

    Pane p;
    ReplyPane* pane = p.pane;
    const int words = showTallLine(pane, rows);
    const int laidRows = pane->rowsOf(1);
    // The number of words is only estimated, so the rows may differ from those asked for: for 50,
    // anything from 45 to 65 is accepted. A single row has to be exact.
    if (rows == 1)
        QCOMPARE(laidRows, 1);
    else
        QVERIFY2(laidRows >= rows * 9 / 10 && laidRows <= rows * 13 / 10, qPrintable(QString::number(laidRows)));
    QTest::keyClick(pane, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(pane->topRow(), TextPos{});

    // An upper limit for the loops below. Each step should go on by at least a row, so a view that
    // stops moving ends in a failed check and not in an endless loop.
    const int limit = laidRows + 50;
    std::set<int> barValuesInLine;
    std::set<TextPos> rowsPassed;
    if (way == QLatin1String("wheel")) {
        TextPos before;
        // Sends one notch after another until the top row no longer changes, which means that the
        // lowest position has been reached.
        for (int k = 0; k < limit; ++k) {
            before = pane->topRow();
            wheel(pane->viewport(), -120);
            if (pane->topRow().line == 1)
                barValuesInLine.insert(pane->verticalScrollBar()->value());
            if (pane->topRow() == before)
                break;
            // The wheel moves a few rows at a time, never past one.
            QVERIFY(before < pane->topRow());
        }
        // Tells the two ways out of the loop apart: if the limit had ended it, the top row would
        // still have moved in the last step.
        QCOMPARE(pane->topRow(), before);
        // The thumb moves while the view passes through a tall line.
        if (rows >= 50)
            QVERIFY(barValuesInLine.size() > 2);
    } else if (way == QLatin1String("Down") || way == QLatin1String("Page Down")) {
        const bool page = way == QLatin1String("Page Down");
        for (int k = 0; k < limit && pane->caret().line < 2; ++k) {
            QTest::keyClick(pane, page ? Qt::Key_PageDown : Qt::Key_Down);
            // The set keeps the start of each row the caret stood in, so several stops in one row
            // count once.
            if (pane->caret().line == 1)
                rowsPassed.insert(pane->rowStart(pane->caret()));
            // Down stops in the last row; Page Down may go on to the end.
            if (!page && pane->rowEnd(pane->caret()) == TextPos{1, pane->lineBytes(1).size()})
                break;
        }
        // Down stops on every row of the line; Page Down on some.
        if (!page) {
            QCOMPARE(int(rowsPassed.size()), laidRows);
            QCOMPARE(pane->caret().line, std::size_t(1));
        } else if (rows == 5000) {
            QVERIFY(rowsPassed.size() > 100);
        }
    } else if (way == QLatin1String("End")) {
        // End keeps to its row, as in the standard box: from the line's start it stays in
        // the first row; in the last row it goes to the line's end.
        pane->setSelection(TextPos{1, 0}, TextPos{1, 0});
        QTest::keyClick(pane, Qt::Key_End);
        QCOMPARE(pane->rowStart(pane->caret()), (TextPos{1, 0}));
        // The end of the line belongs to its last row, so asking for that position's row start
        // gives the place where the last row begins.
        const TextPos lastRow = pane->rowStart(TextPos{1, pane->lineBytes(1).size()});
        pane->setSelection(lastRow, lastRow);
        QTest::keyClick(pane, Qt::Key_End);
        QCOMPARE(pane->caret(), (TextPos{1, pane->lineBytes(1).size()}));
        const QRectF caret = pane->cursorRect(pane->caret());
        QVERIFY(caret.top() >= 0 && caret.bottom() <= pane->viewport()->height());
    } else if (way == QLatin1String("Ctrl+End")) {
        QTest::keyClick(pane, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(pane->caret(), pane->store().end());
        QVERIFY(pane->isLineVisible(3));
    } else {
        pane->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        QVERIFY(pane->isLineVisible(3));
    }
    // Whichever way was taken, the view must now show the end of the tall line; the rows differ
    // only in how they get there.
    verifyEndOfTallLineShown(pane, words);
    // And back to the top: the first row again.
    QTest::keyClick(pane, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(pane->topRow(), TextPos{});
    QCOMPARE(pane->verticalScrollBar()->value(), 0);
}

void TestReplyPane::scrollBarDragThroughATallLine_data()
{
    QTest::addColumn<int>("rows");

    QTest::newRow("50 rows") << 50;
    QTest::newRow("5000 rows") << 5000;
}

void TestReplyPane::scrollBarDragThroughATallLine()
{
    QFETCH(int, rows);

    Pane p;
    ReplyPane* pane = p.pane;
    const int words = showTallLine(pane, rows);
    QScrollBar* bar = pane->verticalScrollBar();
    QVERIFY(bar->maximum() > 2);
    // Dragged from top to bottom: the view goes down through every part of the line.
    bar->setSliderDown(true);
    TextPos last;
    std::size_t widestGap = 0;
    // Stops at each value the bar can take, so a single step that skipped part of the line would
    // show up.
    for (int value = 0; value <= bar->maximum(); ++value) {
        bar->setSliderPosition(value);
        const TextPos top = pane->topRow();
        QVERIFY(last <= top);
        // Columns can only be subtracted within one line, so a gap is measured when both the old
        // and the new top lie in the tall line.
        if (top.line == 1 && last.line == 1)
            widestGap = std::max(widestGap, top.column - last.column);
        last = top;
        // The thumb stays where it is dragged.
        QCOMPARE(bar->value(), value);
    }
    bar->setSliderDown(false);
    // Each step of the thumb moves the view by at most about a unit's bytes (two near the
    // end, where the lowest top stands), and the top snaps to a row's start, which may add
    // a row's bytes: less than the pane shows, so nothing is skipped.
    const std::size_t rowBytes = pane->rowEnd(TextPos{1, 0}).column;
    QVERIFY2(widestGap <= 2 * ScrollUnits::kBytesPerUnit + rowBytes,
             qPrintable(QStringLiteral("%1 (a row is %2 bytes)").arg(widestGap).arg(rowBytes)));
    verifyEndOfTallLineShown(pane, words);
    // With 5000 rows the short lines around the tall one and the height of the view hardly count,
    // so the middle of the bar can be held to the middle third of the line. With 50 rows they
    // weigh too much for that.
    if (rows < 5000)
        return;
    // Half way down the bar is half way through the line.
    bar->setValue(bar->maximum() / 2);
    QCOMPARE(pane->topRow().line, std::size_t(1));
    QVERIFY(pane->topRow().column > pane->lineBytes(1).size() / 3);
    QVERIFY(pane->topRow().column < pane->lineBytes(1).size() * 2 / 3);
}

void TestReplyPane::newLineAfterATallLineIsShown()
{
    Pane p;
    ReplyPane* pane = p.pane;
    showTallLine(pane, 500);
    // Scrolled into the middle of the tall line, caret at the top.
    pane->setSelection(TextPos{0, 0}, TextPos{0, 1});
    // Half the length is a column somewhere inside a row. From there neither end of the tall line
    // is near, so the line below it is out of view, as the check that follows confirms.
    pane->scrollToRow(TextPos{1, pane->lineBytes(1).size() / 2});
    QCOMPARE(pane->topRow().line, std::size_t(1));
    QVERIFY(!pane->isLineVisible(2));
    pane->appendLines(batchOf({"the new line"}));
    QTRY_VERIFY(pane->isLineVisible(3));
    QVERIFY(!pane->hasSelection());
    QCOMPARE(pane->caret(), pane->store().end());
    const QRectF caret = pane->cursorRect(pane->caret());
    QVERIFY(caret.top() >= 0 && caret.bottom() <= pane->viewport()->height());
}

void TestReplyPane::barForALineJustTallerThanTheView()
{
    Pane p;
    ReplyPane* pane = p.pane;
    int words = 0;
    pane->appendLines(batchOf({tallLine(pane, 25, &words)}));
    pane->flushPending();
    QScrollBar* bar = pane->verticalScrollBar();
    bar->setValue(bar->maximum());
    // The lowest top lies within the line's first unit of bytes, and yet the bar moves.
    QVERIFY(pane->topRow().line == 0 && pane->topRow().column < ScrollUnits::kBytesPerUnit);
    QVERIFY(TextPos{} < pane->topRow());
    // The bar has just one step here: 0 shows the first row and 1 the lowest top, although both
    // lie within the same kBytesPerUnit bytes.
    QCOMPARE(bar->maximum(), 1);
    QVERIFY(pane->isLineVisible(1));
    bar->setValue(0);
    QCOMPARE(pane->topRow(), TextPos{});
}

void TestReplyPane::positionsAndRows()
{
    Pane p;
    ReplyPane* pane = p.pane;
    int words = 0;
    pane->appendLines(batchOf({"+OK", tallLine(pane, 5, &words), "\xCF\xF0\xE8\xE2\xE5\xF2"}));
    pane->flushPending();
    QCOMPARE(pane->rowsOf(1), 5);
    QCOMPARE(pane->rowsOf(2), 1);
    // Each row: its start is the end of the row before, and a click on a position's caret
    // lands on that position.
    TextPos rowBegin{1, 0};
    for (int row = 0; row < 5; ++row) {
        QCOMPARE(pane->rowStart(rowBegin), rowBegin);
        // A row's end is exclusive: the same position is the start of the next row. The loop below
        // therefore stops before it, as asking for its row start would give that next row.
        const TextPos rowEnd = pane->rowEnd(rowBegin);
        QVERIFY(rowBegin < rowEnd);
        const QRectF first = pane->cursorRect(rowBegin);
        for (TextPos at = rowBegin; at < rowEnd; ++at.column) {
            QCOMPARE(pane->rowStart(at), rowBegin);
            const QRectF caret = pane->cursorRect(at);
            QCOMPARE(caret.top(), first.top());
            // Going to the screen and back must not lose a byte: every column of the row is tried,
            // not only its ends.
            QCOMPARE(pane->positionAt(caret.center().toPoint()), at);
        }
        rowBegin = rowEnd;
    }
    // Five rows, each begun where the last one ended, must reach exactly the end of the line, so
    // no byte lies between rows or is left over.
    QCOMPARE(rowBegin, (TextPos{1, pane->lineBytes(1).size()}));
    // Rows lie one below the other; a line's own row follows.
    QVERIFY(pane->cursorRect(TextPos{2, 0}).top() > pane->cursorRect(TextPos{1, 0}).top());
    // The word is six bytes in Windows-1251 and fits in one row, so the row's end is the line's
    // end.
    QCOMPARE(pane->rowEnd(TextPos{2, 3}), (TextPos{2, 6}));
}

void TestReplyPane::findGoesOnAcrossArrivals_data()
{
    QTest::addColumn<bool>("backward");
    QTest::addColumn<QList<TextPos>>("matches");

    QTest::newRow("F3") << false << QList<TextPos>{{1, 0}, {3, 4}, {5, 0}};
    QTest::newRow("Shift+F3") << true << QList<TextPos>{{5, 0}, {3, 4}, {1, 0}};
}

void TestReplyPane::findGoesOnAcrossArrivals()
{
    QFETCH(bool, backward);
    QFETCH(QList<TextPos>, matches);

    Pane p;
    ReplyPane* pane = p.pane;
    pane->appendLines(batchOf({"+OK", "needle one", "x", "two needle", "y", "needle three"}));
    pane->findBar()->edit()->setText(QStringLiteral("needle"));
    // Starts at the end for a backward search and at the top for a forward one, so that no step
    // has to go round the text to give the listed order.
    pane->setSelection(backward ? pane->store().end() : TextPos{}, backward ? pane->store().end() : TextPos{});
    for (const TextPos& expected : matches) {
        QTest::keyClick(pane, Qt::Key_F3, backward ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(pane->anchor(), expected);
        // Lines arrive between the steps: the caret goes to the end, find keeps its place.
        pane->appendLines(batchOf({"arrived"}));
        // The caret is now at the end, but the next step must not start there: forward it would go
        // round and give {1, 0} each time, backward {5, 0}. The place of the last match is kept
        // apart from the caret.
        QCOMPARE(pane->caret(), pane->store().end());
    }
    // Once the user puts the caret somewhere, find goes on from there.
    pane->setSelection(TextPos{2, 0}, TextPos{2, 0});
    // From {2, 0} the next match forward is {3, 4} and the next one backward is {1, 0}; the
    // remembered place from the loop no longer counts.
    QTest::keyClick(pane, Qt::Key_F3, backward ? Qt::ShiftModifier : Qt::NoModifier);
    QCOMPARE(pane->anchor(), backward ? (TextPos{1, 0}) : (TextPos{3, 4}));
}

namespace {

// Offers text without making it until asked, and counts how often it was asked.
class LazyText : public QMimeData {
public:
    explicit LazyText(int* made) : made_(made) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    // Answers from the format's name alone, so asking whether there is text does not make any.
    bool hasFormat(const QString& type) const override { return type == QLatin1String("text/plain"); }

protected:
    // Called when someone wants the data itself. The method is const, as in the base class, so the
    // count is kept outside the object and raised through the pointer.
    QVariant retrieveData(const QString&, QMetaType) const override
    {
        ++*made_;
        return QStringLiteral("lazy");
    }

private:
    int* made_;
};

}  // namespace

void TestReplyPane::pasteOfferedFromFormats_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("nothing") << "nothing" << false;
    QTest::newRow("text") << "text" << true;
    QTest::newRow("an image only") << "image" << false;
    QTest::newRow("text made when pasted") << "lazy" << true;
}

void TestReplyPane::pasteOfferedFromFormats()
{
    QFETCH(QString, offered);
    QFETCH(bool, enabled);

    Pane p;
    int made = 0;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    if (offered == QLatin1String("text")) {
        clipboard->setText(QStringLiteral("abc"));
    } else if (offered == QLatin1String("image")) {
        // The clipboard takes ownership of the data it is given, so there is no delete here.
        auto* data = new QMimeData;
        data->setImageData(QImage(2, 2, QImage::Format_RGB32));
        clipboard->setMimeData(data);
    } else if (offered == QLatin1String("lazy")) {
        clipboard->setMimeData(new LazyText(&made));
    }
    std::unique_ptr<QMenu> menu(p.pane->createContextMenu());
    QAction* paste = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Вставить"))
            paste = action;
    QVERIFY(paste != nullptr);
    QCOMPARE(paste->isEnabled(), enabled);
    // The menu never made the text.
    QCOMPARE(made, 0);
    // Triggered only after the count has been checked, because pasting does ask for the text and
    // would raise it.
    if (enabled) {
        paste->trigger();
        QVERIFY(!p.pane->toPlainText().isEmpty());
    }
}

void TestReplyPane::contextMenuExtender()
{
    Pane p;
    p.pane->appendLines(batchOf({"+OK 2 messages", "1 120"}));
    // Empty until the extender has run, so the comparison also shows that it was called, not only
    // which place it was given.
    std::optional<TextPos> seen;
    // Runs while the menu is being made, after the pane's own entries have been added: its action
    // is the last one in the finished menu.
    p.pane->setContextMenuExtender([&](QMenu* menu, TextPos clicked) {
        seen = clicked;
        menu->addAction(QStringLiteral("extra"));
    });
    std::unique_ptr<QMenu> menu(p.pane->createContextMenu(TextPos{1, 2}));
    QCOMPARE(seen, std::optional<TextPos>(TextPos{1, 2}));
    QCOMPARE(menu->actions().last()->text(), QStringLiteral("extra"));
    // From the keyboard: the caret.
    menu.reset(p.pane->createContextMenu());
    // Called without a place, the menu uses the caret, which the append has left at {2, 0}.
    QCOMPARE(seen, std::optional<TextPos>(p.pane->caret()));
}

namespace {

// The areas the viewport was asked to paint.
class PaintWatch : public QObject {
public:
    // Watches from outside by an event filter, so the pane needs no hook for the test. Qt takes
    // the filter off by itself when this object is destroyed.
    explicit PaintWatch(QWidget* target) { target->installEventFilter(this); }
    QList<QRect> rects;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            rects << static_cast<QPaintEvent*>(event)->rect();
        // Passing the event on lets the viewport paint as usual; returning true would swallow it.
        return false;
    }
};

}  // namespace

void TestReplyPane::caretBlinkRepaintsOnlyTheCaret()
{
    // The flash time holds for the whole application, so the old value is kept to be put back. A
    // cycle of 60 ms makes the caret blink several times within the wait below.
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(60);
    Pane p;
    int words = 0;
    p.pane->appendLines(batchOf({"+OK", tallLine(p.pane, 50, &words)}));
    p.pane->flushPending();
    p.pane->setSelection(TextPos{1, 30}, TextPos{1, 30});
    QTRY_VERIFY(p.pane->hasFocus());
    // Gets the full painting and any updates still waiting out of the way first. The watch is set
    // up after that, so what it records comes from the blinking.
    p.pane->viewport()->repaint();
    QCoreApplication::processEvents();
    PaintWatch watch(p.pane->viewport());
    // Two paints cover both halves of a blink, the caret going and coming back.
    QTRY_VERIFY(watch.rects.size() >= 2);
    // Put back before the checks below, as a failed one returns from the test at once.
    QApplication::setCursorFlashTime(flash);
    const QRectF caret = p.pane->cursorRect(p.pane->caret());
    for (const QRect& rect : watch.rects) {
        // A few pixels more than the caret itself are allowed. A repaint of the row, or of the
        // tall line around it, would be far wider or higher than this.
        QVERIFY(rect.width() <= 8);
        QVERIFY(rect.height() <= caret.height() + 4);
        QVERIFY(rect.intersects(caret.toAlignedRect()));
    }
}

// Provides main() with a QApplication, which widgets need, and runs the slots. The generated moc
// code is included after the class, as it needs the full declaration, which exists only in this
// source file.
QTEST_MAIN(TestReplyPane)
#include "tst_replypane.moc"
