// The reply pane's habits of a desktop text box: what a screen reader reads through Qt's
// accessibility interfaces, what an input method is told and what it may do, whole
// characters and words for the caret, the editing keys, the selection by mouse and the X11
// PRIMARY selection, and colours that read on light and dark palettes.
#include "pane/view/PaneColours.h"
#include "pane/view/ReplyPane.h"
#include "pane/view/access/ReplyPaneAccessible.h"
#include "pane/layout/TextStops.h"
#include "pane/text/TextOffsets.h"
#include "window/ClientMain.h"
#include "window/Presets.h"

#include "support/PaneFixture.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

// Drives the reply pane with keys, mouse clicks, input method events and accessibility calls, and
// compares the result with the text, with Qt's own text classes or with painted pixels. A test
// fills a pane with raw bytes, places the caret with setSelection() and reads back through the
// pane's accessors. Two ways of counting run side by side: a TextPos column counts bytes of a
// line, while accessibility and input methods count UTF-16 units. Announcements go through the
// listener set in initTestCase() into one list shared by the tests, so it has to be cleared before
// the step under test. Arrived lines are flushed before rows, pixels or announcements are checked.
Q_DECLARE_METATYPE(TextPos)
Q_DECLARE_METATYPE(ReplyEncoding)
Q_DECLARE_METATYPE(QAccessible::TextBoundaryType)

namespace {

// The line as decoded text. Use lineBytes() where a TextPos column is to index it, since columns
// count bytes.
QString lineOf(const ReplyPane* pane, std::size_t i)
{
    return pane->shownLine(i);
}

// Null if the pane has no accessible interface or that one offers no text. Qt's accessibility
// cache owns the interface, so callers must not delete it.
QAccessibleTextInterface* textOf(ReplyPane* pane)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(pane);
    return iface != nullptr ? iface->textInterface() : nullptr;
}

// An announcement as a screen reader gets it.
struct Heard {
    // The defaults mean "not part of this event". Comparison covers every field, so an expected
    // value sets just those its kind of event carries and leaves the rest alone.
    QAccessible::Event type = QAccessible::InvalidEvent;
    int position = -1;  // where the text changed, or the selection's start
    int end = -1;       // the selection's end
    int caret = -1;
    QString inserted;
    QString removed;

    // Copies what is needed out of the event while the call lasts, so nothing in the list points
    // at an event that may be gone. The type decides the class to cast to, and must be read first.
    static Heard of(QAccessibleEvent* event)
    {
        Heard h;
        h.type = event->type();
        switch (event->type()) {
        case QAccessible::TextCaretMoved:
            h.caret = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
            break;
        // A selection event carries the caret too, so the caret is expected here as well as in the
        // caret event that follows it.
        case QAccessible::TextSelectionChanged: {
            auto* e = static_cast<QAccessibleTextSelectionEvent*>(event);
            h.position = e->selectionStart();
            h.end = e->selectionEnd();
            h.caret = e->cursorPosition();
            break;
        }
        case QAccessible::TextInserted: {
            auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
            h.position = e->changePosition();
            h.inserted = e->textInserted();
            break;
        }
        case QAccessible::TextRemoved: {
            auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
            h.position = e->changePosition();
            h.removed = e->textRemoved();
            break;
        }
        // An update is a removal and an insertion at one position, so both texts are filled.
        case QAccessible::TextUpdated: {
            auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
            h.position = e->changePosition();
            h.inserted = e->textInserted();
            h.removed = e->textRemoved();
            break;
        }
        // Other kinds are recorded with their type alone. They still take a place in the list, so
        // an unexpected announcement breaks a comparison of the whole list.
        default: break;
        }
        return h;
    }
    bool operator==(const Heard&) const = default;
};

// A local static, made on first use and kept for the whole run. What one test leaves here the next
// one finds, hence the clear() before each step that is checked.
QList<Heard>& heard()
{
    static QList<Heard> list;
    return list;
}

// The caret announcement expected after a step, for comparing with heard().
Heard caretAt(int caret)
{
    Heard h;
    h.type = QAccessible::TextCaretMoved;
    h.caret = caret;
    return h;
}

QPalette darkPalette()
{
    // A dark desktop theme: light text on a near-black base, a bright highlight under light
    // highlighted text (too close to each other as such themes often have them).
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x31, 0x36, 0x3b));
    p.setColor(QPalette::WindowText, QColor(0xef, 0xf0, 0xf1));
    p.setColor(QPalette::Base, QColor(0x23, 0x26, 0x29));
    p.setColor(QPalette::Text, QColor(0xef, 0xf0, 0xf1));
    // coloursRead() asks for a readable selection from this pair, so the pane's colour functions
    // cannot simply pass the two on.
    p.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    p.setColor(QPalette::HighlightedText, QColor(0xef, 0xf0, 0xf1));
    return p;
}

}  // namespace

class TestPaneHabits : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    // Whole characters and words.
    void clusterSteps_data();
    void clusterSteps();
    void wordStopsAsTheStandardBox_data();
    void wordStopsAsTheStandardBox();
    void wordDeletion_data();
    void wordDeletion();
    void homeEndKeepToTheRow();
    void homeEndOnAWrappedLine_data();
    void homeEndOnAWrappedLine();
    void endStopsWhereAPieceEnds();
    void doubleAndTripleClick();

    // Offsets over the whole text, never built whole.
    void offsetsMatchTheText_data();
    void offsetsMatchTheText();

    // A screen reader.
    void screenReaderReads();
    void screenReaderReadsPieces_data();
    void screenReaderReadsPieces();
    void screenReaderMovesAndEdits();
    void screenReaderIsTold();
    void screenReaderGetsABoundedPiece();
    void screenReaderNamesThePaneInTheWindow();

    // An input method.
    void inputMethodQueries();
    void inputMethodWindowInALongLine();
    void preeditDrawnThenCommitted();
    void inputMethodReplacesAroundTheCaret();

    // Colours.
    void coloursRead_data();
    void coloursRead();

    // X11 selection (a real X server; skipped, and saying so, elsewhere).
    void primaryOfferedOnEverySelection();
    void middleClickPastesPrimary();
};

void TestPaneHabits::initTestCase()
{
    // Only a platform bridge with a screen reader behind it makes Qt pass announcements
    // on; the tests record them where the pane hands them over.
    ReplyPaneAccessible::setListener([](QAccessibleEvent* event) { heard().append(Heard::of(event)); });
}

// Whole characters -----------------------------------------------------------------------

void TestPaneHabits::clusterSteps_data()
{
    // Each row is one character to the reader but several code points or UTF-16 units. A caret
    // that steps by code point or by unit would stop inside it.
    QTest::addColumn<QByteArray>("cluster");

    QTest::newRow("e with a combining acute") << QByteArray("e\xCC\x81");
    QTest::newRow("a flag: two regional indicators") << QByteArray("\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA");
    // Three emoji of four bytes and two joiners of three make 18 bytes, which the caret must cross
    // in one step.
    QTest::newRow("a family joined by ZWJ")
        << QByteArray("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    QTest::newRow("a Hangul syllable in jamo") << QByteArray("\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB");
    QTest::newRow("a surrogate pair on its own") << QByteArray("\xF0\x9F\x98\x80");
}

void TestPaneHabits::clusterSteps()
{
    QFETCH(QByteArray, cluster);
    const QByteArray line = "a" + cluster + "b";
    // The column is in bytes. The "a" fills column 0 and the cluster starts at 1; for the three
    // bytes of the first row the caret must land on 4, for the family on 19.
    const std::size_t after = 1 + static_cast<std::size_t>(cluster.size());

    Pane p;
    // Without this the bytes would be read in the pane's starting encoding, one letter to a byte,
    // and there would be no clusters to test.
    p.pane->setEncoding(ReplyEncoding::Utf8);
    p.pane->appendLines(batchOf({line}));

    // Right steps over the whole character, Left back over it.
    p.pane->setSelection({0, 1}, {0, 1});
    QTest::keyClick(p.pane, Qt::Key_Right);
    QCOMPARE(p.pane->caret(), (TextPos{0, after}));
    QTest::keyClick(p.pane, Qt::Key_Left);
    QCOMPARE(p.pane->caret(), (TextPos{0, 1}));
    // Shift+Right selects all of it.
    QTest::keyClick(p.pane, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(p.pane->selectedText(), QString::fromUtf8(cluster));

    // Delete before it and Backspace after it take all of it, nothing more.
    p.pane->setSelection({0, 1}, {0, 1});
    QTest::keyClick(p.pane, Qt::Key_Delete);
    QCOMPARE(lineOf(p.pane, 0), QStringLiteral("ab"));
    // Delete has taken the cluster out, so it is put back for Backspace to remove. The caret check
    // after the insertion also shows that the text was turned back into the same number of bytes.
    p.pane->setSelection({0, 1}, {0, 1});
    p.pane->insertTyped(QString::fromUtf8(cluster));
    QCOMPARE(p.pane->caret(), (TextPos{0, after}));
    QTest::keyClick(p.pane, Qt::Key_Backspace);
    QCOMPARE(lineOf(p.pane, 0), QStringLiteral("ab"));
    QCOMPARE(p.pane->caret(), (TextPos{0, 1}));
}

// Words ----------------------------------------------------------------------------------

void TestPaneHabits::wordStopsAsTheStandardBox_data()
{
    QTest::addColumn<QString>("text");

    // The rows mix what decides a stop: blanks in runs and at the edges, punctuation next to
    // letters, a tab, and letters outside ASCII.
    QTest::newRow("two words") << QStringLiteral("hello world");
    QTest::newRow("punctuation runs") << QStringLiteral("a.b,,c  d-e");
    QTest::newRow("blanks around") << QStringLiteral("  x  ");
    QTest::newRow("a POP3 greeting") << QStringLiteral("+OK POP3 ready <1896.697170952@dbc.mtview.ca.us>");
    QTest::newRow("Cyrillic and tabs") << QStringLiteral("Сообщения\tот сервера: (2)");
    QTest::newRow("a combining accent") << QStringLiteral("e\u0301te\u0301 ab");
    QTest::newRow("empty") << QString();
}

void TestPaneHabits::wordStopsAsTheStandardBox()
{
    // Every position against Qt's own text document, which the standard box steps with.
    QFETCH(QString, text);
    QTextDocument doc(text);
    // The end is included, since the place after the last character is a valid caret position. The
    // empty row therefore still checks position 0.
    for (int pos = 0; pos <= text.size(); ++pos) {
        QTextCursor cursor(&doc);
        cursor.setPosition(pos);
        cursor.movePosition(QTextCursor::NextWord);
        QCOMPARE(textstops::nextWordStop(text, pos), cursor.position());
        // The cursor is put back each time because the move before it changed its position.
        cursor.setPosition(pos);
        cursor.movePosition(QTextCursor::PreviousWord);
        // At the very start or end Qt's cursor cannot move and stays where it is, so the two stop
        // functions must return the position they were given there.
        QCOMPARE(textstops::previousWordStop(text, pos), cursor.position());
        cursor.setPosition(pos);
        cursor.select(QTextCursor::WordUnderCursor);
        // The end is the position after the last character of the word, as in the cursor's
        // selection.
        const auto [start, end] = textstops::wordAt(text, pos);
        QCOMPARE(start, cursor.selectionStart());
        QCOMPARE(end, cursor.selectionEnd());
    }
}

void TestPaneHabits::wordDeletion_data()
{
    QTest::addColumn<std::size_t>("column");
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("left");

    const QKeySequence ctrlBackspace(Qt::ControlModifier | Qt::Key_Backspace);
    const QKeySequence ctrlDelete(Qt::ControlModifier | Qt::Key_Delete);
    QTest::newRow("Ctrl+Backspace at the end") << std::size_t(13) << ctrlBackspace << QStringLiteral("+OK 2 ");
    // Column 8 stands after "oc", so only these two letters go and "tets" stays.
    QTest::newRow("Ctrl+Backspace inside a word") << std::size_t(8) << ctrlBackspace << QStringLiteral("+OK 2 tets");
    // The plus sign is a word of its own: one Ctrl+Delete takes it and leaves "OK".
    QTest::newRow("Ctrl+Delete at the start") << std::size_t(0) << ctrlDelete << QStringLiteral("OK 2 octets");
    // The blank after a word goes with it: from column 4 the key removes "2 ", so one blank is
    // left between "+OK" and "octets".
    QTest::newRow("Ctrl+Delete before a word") << std::size_t(4) << ctrlDelete << QStringLiteral("+OK octets");
}

void TestPaneHabits::wordDeletion()
{
    QFETCH(std::size_t, column);
    QFETCH(QKeySequence, key);
    QFETCH(QString, left);

    Pane p;
    p.pane->appendLines(batchOf({"+OK 2 octets"}));
    p.pane->setSelection({0, column}, {0, column});
    QTest::keySequence(p.pane, key);
    QCOMPARE(lineOf(p.pane, 0), left);
    // The appended line ends in a break, which leaves an empty line after it. Still two lines
    // means the deletion did not eat the break.
    QCOMPARE(p.pane->lineCount(), std::size_t(2));
}

void TestPaneHabits::homeEndKeepToTheRow()
{
    // Narrow on purpose, so that one line of forty words wraps over at least three rows, as
    // checked below.
    Pane p(QSize(200, 200));
    QByteArray words;
    for (int i = 0; i < 40; ++i)
        words += "word" + QByteArray::number(i) + ' ';
    p.pane->appendLines(batchOf({words.trimmed()}));
    // The arrived line has to be in place before its rows are counted and measured.
    p.pane->flushPending();
    p.pane->verticalScrollBar()->setValue(0);
    QVERIFY(p.pane->rowsOf(0) >= 3);

    // The middle of the second row.
    const TextPos secondRow = p.pane->rowEnd({0, 0});
    // rowEnd() gives the column at which the next row starts, past the blank where the row wraps.
    // The End key stops one step earlier, before that blank, so the two must not be mixed up.
    QVERIFY(secondRow.column > 0);
    // Three columns into the row, so that Home and End both have some way to go.
    const TextPos inside{0, secondRow.column + 3};
    p.pane->setSelection(inside, inside);
    // The top of the caret's rectangle tells which row it is on; the column alone cannot.
    const qreal rowTop = p.pane->cursorRect(inside).top();
    QVERIFY(p.pane->cursorRect({0, 0}).top() < rowTop);

    QTest::keyClick(p.pane, Qt::Key_Home);
    QCOMPARE(p.pane->caret(), secondRow);
    QCOMPARE(p.pane->cursorRect(p.pane->caret()).top(), rowTop);

    QTest::keyClick(p.pane, Qt::Key_End);
    const TextPos end = p.pane->caret();
    QVERIFY(end.column > inside.column);
    // End must stop at the end of the row and not run on to the end of the logical line.
    QVERIFY(end.column < p.pane->lineBytes(0).size());
    // Still on the same row, before the blank at which the row wraps.
    QCOMPARE(p.pane->cursorRect(end).top(), rowTop);
    QCOMPARE(p.pane->lineBytes(0)[end.column], ' ');

    // Shift+Home selects back to the row's start only.
    QTest::keyClick(p.pane, Qt::Key_Home, Qt::ShiftModifier);
    QCOMPARE(p.pane->caret(), secondRow);
    // The anchor stays where End had put the caret, so the selection covers this row and no other.
    QCOMPARE(p.pane->anchor(), end);
}

namespace {

// A long line wrapped into rows: words, where each row ends in a blank, or a run without
// one (base64, a long address), where a row ends inside the run.
QByteArray wrappedLine(bool unbroken)
{
    QByteArray line;
    for (int i = 0; line.size() < 420; ++i)
        line += unbroken ? QByteArray("QUJDREVGR0g") : "word" + QByteArray::number(i % 10) + ' ';
    return line;
}

// Where the caret stands after the keys, as the eye sees it: on which row (from the one it
// started on) and where in it; and what is selected, as the row's text or nothing.
struct RowPlace {
    int row = 0;
    QString where;  // "start", "start+1", "end-1", "end" (the last place on the row), or "?"
    QString selected;
};

// `starts` are the rows' first positions, `ends` the last place the caret stands on each.
RowPlace placeOf(int row, int position, const QList<int>& starts, const QList<int>& ends, int startRow)
{
    RowPlace place;
    place.row = row - startRow;
    place.where = QStringLiteral("?");
    if (position == starts.at(row))
        place.where = QStringLiteral("start");
    else if (position == starts.at(row) + 1)
        place.where = QStringLiteral("start+1");
    else if (position == ends.at(row))
        place.where = QStringLiteral("end");
    else if (position == ends.at(row) - 1)
        place.where = QStringLiteral("end-1");
    return place;
}

}  // namespace

void TestPaneHabits::homeEndOnAWrappedLine_data()
{
    QTest::addColumn<bool>("unbroken");
    QTest::addColumn<QList<QKeySequence>>("keys");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("selectsRow");

    const QKeySequence end(Qt::Key_End);
    const QKeySequence home(Qt::Key_Home);
    const QKeySequence shiftHome(Qt::ShiftModifier | Qt::Key_Home);
    const QKeySequence shiftEnd(Qt::ShiftModifier | Qt::Key_End);
    for (const bool unbroken : {false, true}) {
        const char* kind = unbroken ? "a row cut inside a run" : "a row ending in a blank";
        const auto row = [&](const char* keys) -> QTestData& { return QTest::addRow("%s: %s", kind, keys); };
        row("End") << unbroken << QList{end} << 0 << "end" << false;
        row("End, End") << unbroken << QList{end, end} << 0 << "end" << false;
        row("End, Home") << unbroken << QList{end, home} << 0 << "start" << false;
        row("End, Shift+Home") << unbroken << QList{end, shiftHome} << 0 << "start" << true;
        row("Home, Shift+End") << unbroken << QList{home, shiftEnd} << 0 << "end" << true;
        row("End, Shift+End") << unbroken << QList{end, shiftEnd} << 0 << "end" << false;
        row("End, Left") << unbroken << QList{end, QKeySequence(Qt::Key_Left)} << 0 << "end-1" << false;
        // Past the blank is the next row's start; inside a run, one character into it.
        row("End, Right") << unbroken << QList{end, QKeySequence(Qt::Key_Right)} << 1
                          << (unbroken ? "start+1" : "start") << false;
        // Up and Down keep to the row the caret is drawn on; inside a run, where on the row
        // below or above depends on the characters' widths there.
        row("End, Down") << unbroken << QList{end, QKeySequence(Qt::Key_Down)} << 1 << (unbroken ? "" : "end") << false;
        row("End, Up") << unbroken << QList{end, QKeySequence(Qt::Key_Up)} << -1 << (unbroken ? "" : "end") << false;
        row("End, Up, End") << unbroken << QList{end, QKeySequence(Qt::Key_Up), end} << -1 << "end" << false;
    }
}

void TestPaneHabits::homeEndOnAWrappedLine()
{
    QFETCH(bool, unbroken);
    QFETCH(QList<QKeySequence>, keys);
    QFETCH(int, row);
    QFETCH(QString, where);
    QFETCH(bool, selectsRow);
    const QByteArray line = wrappedLine(unbroken);
    const int startRow = 1;

    Pane p(QSize(260, 300));
    p.pane->appendLines(batchOf({line}));
    p.pane->flushPending();
    p.pane->verticalScrollBar()->setValue(0);
    QList<int> starts;
    QList<int> ends;
    for (TextPos at{0, 0}; starts.isEmpty() || at.column < std::size_t(line.size());) {
        starts << int(at.column);
        const TextPos next = p.pane->rowEnd(at);
        ends << int(next.column) - (next.column < std::size_t(line.size()) && line[qsizetype(next.column) - 1] == ' ');
        at = next;
    }
    QVERIFY(starts.size() >= 4);
    // The caret where it is drawn (the input method's rectangle: the row before a break
    // when End left it there), and the rows' tops.
    const auto caretRect = [&] { return p.pane->inputMethodQuery(Qt::ImCursorRectangle).toRectF(); };
    const qreal viewportY = p.pane->viewport()->geometry().top();
    QList<qreal> tops;
    for (const int start : starts)
        tops << p.pane->cursorRect({0, std::size_t(start)}).top() + viewportY;

    const TextPos inside{0, std::size_t(starts.at(startRow) + 3)};
    p.pane->setSelection(inside, inside);
    for (const QKeySequence& key : keys)
        QTest::keySequence(p.pane, key);

    const int drawnRow = int(tops.indexOf(caretRect().top()));
    QVERIFY2(drawnRow >= 0, "the caret is not drawn on a row");
    const RowPlace seen = placeOf(drawnRow, int(p.pane->caret().column), starts, ends, startRow);
    QCOMPARE(seen.row, row);
    if (!where.isEmpty())
        QCOMPARE(seen.where, where);
    const int drawn = startRow + row;
    const QString rowText = QString::fromLatin1(line.mid(starts.at(drawn), ends.at(drawn) - starts.at(drawn)));
    QCOMPARE(p.pane->selectedText(), selectsRow ? rowText : QString());
    if (where == QStringLiteral("end")) {
        // At the row's right end, not at the next row's left edge.
        const QRectF before = p.pane->cursorRect({0, std::size_t(ends.at(drawn) - 1)});
        QVERIFY(caretRect().left() - p.pane->viewport()->geometry().left() > before.left());
    }

    // Where words end the rows, Qt's own plain text box does the same on the same text
    // (inside a run it does not: Qt 6.4's End there goes to the next row's start, and each
    // further End a row on, which is the fault this table was written for).
    if (unbroken)
        return;
    QPlainTextEdit reference;
    reference.setFont(p.pane->font());
    reference.setPlainText(QString::fromLatin1(line));
    reference.resize(260, 300);
    reference.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reference));
    const QTextLayout* layout = reference.document()->firstBlock().layout();
    QList<int> refStarts;
    QList<int> refEnds;
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine textLine = layout->lineAt(i);
        refStarts << textLine.textStart();
        const int next = textLine.textStart() + textLine.textLength();
        refEnds << next - (next < line.size() && line[next - 1] == ' ');
    }
    QTextCursor cursor = reference.textCursor();
    cursor.setPosition(refStarts.at(startRow) + 3);
    reference.setTextCursor(cursor);
    for (const QKeySequence& key : keys)
        QTest::keySequence(&reference, key);
    const int refRow = layout->lineForTextPosition(reference.textCursor().position()).lineNumber();
    const RowPlace standard = placeOf(refRow, reference.textCursor().position(), refStarts, refEnds, startRow);
    QCOMPARE(standard.row, row);
    QCOMPARE(standard.where, where);
    QCOMPARE(reference.textCursor().selectedText().isEmpty(), !selectsRow);
}

void TestPaneHabits::endStopsWhereAPieceEnds()
{
    // A run longer than a piece: its first piece's last row breaks where the piece ends.
    Pane p(QSize(260, 300));
    p.pane->appendLines(batchOf({QByteArray(3 * int(RowLayout::kPieceBytes), 'Q')}));
    p.pane->flushPending();
    const TextPos boundary{0, p.pane->rows().pieceEnd(0, 0)};
    QVERIFY(boundary.column > 0 && boundary.column < p.pane->lineBytes(0).size());
    const TextPos inside{0, boundary.column - 3};
    p.pane->setSelection(inside, inside);
    const auto caretTop = [&] { return p.pane->inputMethodQuery(Qt::ImCursorRectangle).toRectF().top(); };
    const qreal rowTop = caretTop();
    const QRect view = p.pane->viewport()->geometry();
    QVERIFY(rowTop >= view.top() && rowTop < view.bottom());

    QTest::keyClick(p.pane, Qt::Key_End);
    QCOMPARE(p.pane->caret(), boundary);
    QCOMPARE(caretTop(), rowTop);
    QTest::keyClick(p.pane, Qt::Key_Home, Qt::ShiftModifier);
    QCOMPARE(p.pane->selectedText(), QString(int(boundary.column - p.pane->caret().column), QLatin1Char('Q')));
    QCOMPARE(p.pane->caret(), p.pane->rowStart(inside));
    QCOMPARE(caretTop(), rowTop);
}

void TestPaneHabits::doubleAndTripleClick()
{
    Pane p;
    p.pane->appendLines(batchOf({"+OK first line", "second line.here", "third"}));
    QWidget* view = p.pane->viewport();
    const QFontMetrics metrics(p.pane->font());
    const int row = metrics.lineSpacing();
    // The text starts 4 pixels from the left and 2 from the top. One and a half rows down is the
    // middle of the second row: with rows of 16 pixels, y is 2 + 24 = 26.
    const QPoint onSecond(4 + metrics.horizontalAdvance(QStringLiteral("second li")), 2 + row * 3 / 2);

    QTest::mouseDClick(view, Qt::LeftButton, {}, onSecond);
    // The dot ends the word, so "here" is not taken along.
    QCOMPARE(p.pane->selectedText(), QStringLiteral("line"));
    // The third click selects the whole line, with its break.
    QTest::mouseClick(view, Qt::LeftButton, {}, onSecond);
    QCOMPARE(p.pane->selectedText(), QStringLiteral("second line.here\n"));
    // A click somewhere else is an ordinary click again.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(4, 2 + row / 2));
    QVERIFY(!p.pane->hasSelection());
}

// Offsets --------------------------------------------------------------------------------

void TestPaneHabits::offsetsMatchTheText_data()
{
    // The same bytes are used for each encoding. In the single-byte ones a byte is one unit; in
    // UTF-8 several bytes can make one unit or a pair, so the offsets of the same lines differ.
    QTest::addColumn<ReplyEncoding>("encoding");
    QTest::newRow("Windows-1251") << ReplyEncoding::Windows1251;
    QTest::newRow("UTF-8") << ReplyEncoding::Utf8;
    QTest::newRow("KOI8-R") << ReplyEncoding::Koi8R;
}

void TestPaneHabits::offsetsMatchTheText()
{
    // Lines over several blocks of the offset index, with multi-byte characters, pairs of
    // units, malformed bytes, a CR, empty lines and one long line; every offset counted
    // lazily must agree with the text built whole.
    QFETCH(ReplyEncoding, encoding);
    Pane p;
    p.pane->setEncoding(encoding);
    QList<QByteArray> lines;
    for (int i = 0; i < 700; ++i) {
        QByteArray line = "line " + QByteArray::number(i);
        if (i % 3 == 0)
            line += " \xD0\xB2\xD1\x82\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB9";
        if (i % 5 == 0)
            line += " \xF0\x9F\x98\x80!";
        if (i % 7 == 0)
            line += " \xC3\x28 \xE2\x82 \xBF a\rb";
        if (i % 11 == 0)
            line.clear();
        // 70000 + 3 + 10 bytes make 70013 units in a single-byte encoding but 70011 in UTF-8,
        // where the three middle bytes are one unit.
        if (i == 350)
            line = QByteArray(70000, 'x') + "\xE2\x82\xAC" + QByteArray(10, 'y');
        lines.append(line);
    }
    p.pane->appendLines(batchOf(lines));
    // The same object is asked again after the edit below, so it has to keep up with the text by
    // itself.
    TextOffsets& offsets = p.pane->textOffsets();
    const QString whole = p.pane->toPlainText();
    QCOMPARE(offsets.total(), std::uint64_t(whole.size()));
    for (std::size_t i = 0; i < p.pane->lineCount(); i += 13) {
        const std::uint64_t start = offsets.lineStart(i);
        QCOMPARE(whole.mid(static_cast<qsizetype>(start), static_cast<qsizetype>(offsets.lineUnits(i))),
                 lineOf(p.pane, i));
        QCOMPARE(offsets.positionOf(start), (TextPos{i, 0}));
    }
    for (qsizetype o = 0; o < whole.size(); o += 97) {
        const TextPos at = offsets.positionOf(static_cast<std::uint64_t>(o));
        // An offset between the two halves of a pair has no byte column of its own. positionOf()
        // goes back to the start of the character, so the way back gives one less.
        if (whole.at(o).isLowSurrogate())
            QCOMPARE(offsets.offsetOf(at), std::uint64_t(o - 1));
        else
            QCOMPARE(offsets.offsetOf(at), std::uint64_t(o));
    }

    // An edit in the middle moves every later offset.
    p.pane->setSelection({100, 0}, {100, 0});
    p.pane->insertTyped(QStringLiteral("ё\n"));
    QCOMPARE(offsets.total(), std::uint64_t(p.pane->toPlainText().size()));
    const QStringList after = p.pane->toPlainText().split(QLatin1Char('\n'));
    std::uint64_t start600 = 0;
    for (int i = 0; i < 600; ++i)
        start600 += static_cast<std::uint64_t>(after.at(i).size()) + 1;
    QCOMPARE(offsets.lineStart(600), start600);
}

// A screen reader ------------------------------------------------------------------------

void TestPaneHabits::screenReaderReads()
{
    Pane p;
    p.pane->setEncoding(ReplyEncoding::Utf8);
    p.pane->appendLines(batchOf({"+OK ready", "a\xF0\x9F\x98\x80 \xD1\x91\xD0\xB6", "."}));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(p.pane);
    QVERIFY(iface != nullptr);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().editable);
    QVERIFY(iface->state().multiLine);
    QVERIFY(iface->editableTextInterface() != nullptr);
    QVERIFY(iface->valueInterface() != nullptr);
    QAccessibleTextInterface* text = iface->textInterface();
    QVERIFY(text != nullptr);

    const QString whole = QString::fromUtf8("+OK ready\na\xF0\x9F\x98\x80 \xD1\x91\xD0\xB6\n.\n");
    // 19 units in all: 10 for the first line with its break, 7 for the second, in which the emoji
    // counts as two, and 2 for the last.
    QCOMPARE(text->characterCount(), whole.size());
    QCOMPARE(text->text(0, text->characterCount()), whole);
    QCOMPARE(iface->valueInterface()->currentValue().toString(), whole);
    // Three units but two characters, as the emoji is a surrogate pair.
    QCOMPARE(text->text(10, 13), QString::fromUtf8("a\xF0\x9F\x98\x80"));

    // The caret is at the end after an arrival; a click elsewhere moves it.
    QCOMPARE(text->cursorPosition(), whole.size());
    p.pane->setSelection({1, 5}, {1, 5});
    // Column 5 is behind one byte of "a" and four of the emoji. In units that is 10 for the first
    // line, one for "a" and two for the pair: 13.
    QCOMPARE(text->cursorPosition(), 13);
    // A caret with nothing selected counts as no selection, not as one of zero length.
    QCOMPARE(text->selectionCount(), 0);
    p.pane->setSelection({0, 4}, {1, 1});
    QCOMPARE(text->selectionCount(), 1);
    // Starts at -1 so that a call which writes nothing is caught below.
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    // The first line gives 4 directly; the other end is 10 units of the first line plus the "a",
    // which is 11.
    QCOMPARE(start, 4);
    QCOMPARE(end, 11);
    QCOMPARE(text->text(start, end), QStringLiteral("ready\na"));
}

void TestPaneHabits::screenReaderReadsPieces_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QAccessible::TextBoundaryType>("boundary");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("after");

    // "+OK 2 messages\nsecond line here\nпоследняя\n"
    QTest::newRow("line at the second line") << 20 << QAccessible::LineBoundary << QStringLiteral("+OK 2 messages")
                                             << QStringLiteral("second line here") << QStringLiteral("последняя");
    // Offset 14 is the break itself and belongs to the line it ends. Nothing stands before the
    // first line, so the piece before is empty.
    QTest::newRow("line at a line's end") << 14 << QAccessible::LineBoundary << QString()
                                          << QStringLiteral("+OK 2 messages") << QStringLiteral("second line here");
    // The second line starts at 15 and "second " is seven long, so "line" covers 22 to 26 and 23
    // lies within it. The pieces around it are words, without the blanks between.
    QTest::newRow("word inside a word") << 23 << QAccessible::WordBoundary << QStringLiteral("second")
                                        << QStringLiteral("line") << QStringLiteral("here");
    // A break counts as a character: offset 15 is the first letter of the second line and the
    // break at 14 stands before it.
    QTest::newRow("a character") << 15 << QAccessible::CharBoundary << QStringLiteral("\n") << QStringLiteral("s")
                                 << QStringLiteral("e");
    QTest::newRow("a Cyrillic character")
        << 32 << QAccessible::CharBoundary << QStringLiteral("\n") << QStringLiteral("п") << QStringLiteral("о");
    // Offset 40 is the last letter of the third line, which runs from 32 to 41. Behind it is only
    // the empty line after the last break.
    QTest::newRow("paragraph is the logical line")
        << 40 << QAccessible::ParagraphBoundary << QStringLiteral("second line here") << QStringLiteral("последняя")
        << QString();
}

void TestPaneHabits::screenReaderReadsPieces()
{
    QFETCH(int, offset);
    QFETCH(QAccessible::TextBoundaryType, boundary);
    QFETCH(QString, before);
    QFETCH(QString, at);
    QFETCH(QString, after);

    Pane p;
    // The third line is nine single bytes; no encoding is set, so the pane's starting one has to
    // turn them into the nine letters the rows expect.
    p.pane->appendLines(batchOf({"+OK 2 messages", "second line here", "\xEF\xEE\xF1\xEB\xE5\xE4\xED\xFF\xFF"}));
    QAccessibleTextInterface* text = textOf(p.pane);
    QVERIFY(text != nullptr);
    int start = -1;
    int end = -1;
    QCOMPARE(text->textAtOffset(offset, boundary, &start, &end), at);
    // The returned range must give the same piece when it is read again.
    QCOMPARE(text->text(start, end), at);
    // The end is allowed to equal the offset for the row at offset 14, where the line's range is 0
    // to 14.
    QVERIFY(start <= offset && offset <= end);
    QCOMPARE(text->textBeforeOffset(offset, boundary, &start, &end), before);
    QCOMPARE(text->textAfterOffset(offset, boundary, &start, &end), after);
}

void TestPaneHabits::screenReaderMovesAndEdits()
{
    Pane p;
    p.pane->appendLines(batchOf({"first", "second"}));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(p.pane);
    QAccessibleTextInterface* text = iface->textInterface();

    // "first" and its break are 6 units, so offset 8 is two into the second line.
    text->setCursorPosition(8);
    QCOMPARE(p.pane->caret(), (TextPos{1, 2}));
    // The first argument is the number of the selection, and the pane has just one. The range 1 to
    // 4 leaves out the character at 4.
    text->setSelection(0, 1, 4);
    QCOMPARE(p.pane->selectedText(), QStringLiteral("irs"));

    // The character under a point and the point of a character agree.
    const QRect rect = text->characterRect(7);
    QVERIFY(rect.width() > 0 && rect.height() > 0);
    // One pixel in from the left edge keeps the point on this character; at its right side the
    // nearest offset could be the next one.
    QCOMPARE(text->offsetAtPoint(QPoint(rect.left() + 1, rect.center().y())), 7);
    // A point outside the pane must give -1 and not the nearest character.
    QCOMPARE(text->offsetAtPoint(QPoint(-1000, -1000)), -1);

    QAccessibleEditableTextInterface* edit = iface->editableTextInterface();
    edit->insertText(5, QStringLiteral(" line"));
    QCOMPARE(lineOf(p.pane, 0), QStringLiteral("first line"));
    edit->replaceText(0, 5, QStringLiteral("1st"));
    QCOMPARE(lineOf(p.pane, 0), QStringLiteral("1st line"));
    // "1st line" is 8 long, so the range 3 to 8 reaches the end of the line but not the break, and
    // the lines stay two.
    edit->deleteText(3, 8);
    QCOMPARE(p.pane->toPlainText(), QStringLiteral("1st\nsecond\n"));
    // Replaces the whole text as given: no break is added at the end, unlike after appended lines.
    iface->valueInterface()->setCurrentValue(QStringLiteral("all new"));
    QCOMPARE(p.pane->toPlainText(), QStringLiteral("all new"));
}

void TestPaneHabits::screenReaderIsTold()
{
    Pane p;
    p.pane->appendLines(batchOf({"first"}));
    p.pane->flushPending();
    // Drops what the arrival of the first line announced, so that the list starts with the typing.
    heard().clear();

    // Typing is an insertion where the caret was, and the caret moves on.
    QTest::keyClicks(p.pane, QStringLiteral("x"));
    Heard typed;
    typed.type = QAccessible::TextInserted;
    // "first" and its break take 6 units, so the caret stood at 6 on the empty last line.
    typed.position = 6;
    typed.inserted = QStringLiteral("x");
    QCOMPARE(heard(), (QList<Heard>{typed, caretAt(7)}));

    // Shift+Home selects: the selection is announced, with the caret at its start.
    heard().clear();
    QTest::keyClick(p.pane, Qt::Key_Home, Qt::ShiftModifier);
    Heard selected;
    selected.type = QAccessible::TextSelectionChanged;
    selected.position = 6;
    selected.end = 7;
    selected.caret = 6;
    // The order counts too: the selection is announced before the caret.
    QCOMPARE(heard(), (QList<Heard>{selected, caretAt(6)}));

    // Backspace removes it (blanks of its length stand for the text that is gone, as in
    // Qt's own boxes), and the selection is announced empty.
    heard().clear();
    QTest::keyClick(p.pane, Qt::Key_Backspace);
    Heard removed;
    removed.type = QAccessible::TextRemoved;
    removed.position = 6;
    removed.removed = QStringLiteral(" ");
    QVERIFY(!heard().isEmpty());
    // Only the first and the last announcement are fixed here; what comes between them may change
    // without failing the test.
    QCOMPARE(heard().first(), removed);
    QCOMPARE(heard().last(), caretAt(6));

    // A line from the server is inserted at the end, where the caret goes.
    heard().clear();
    p.pane->appendLines(batchOf({"+OK"}));
    p.pane->flushPending();
    Heard arrived;
    arrived.type = QAccessible::TextInserted;
    // Backspace has left the last line empty again, so the arrival starts at 6; its four units,
    // break included, put the caret at 10.
    arrived.position = 6;
    arrived.inserted = QStringLiteral("+OK\n");
    QCOMPARE(heard(), (QList<Heard>{arrived, caretAt(10)}));

    // Nothing moved, nothing said.
    heard().clear();
    p.pane->flushPending();
    QVERIFY(heard().isEmpty());
}

void TestPaneHabits::screenReaderGetsABoundedPiece()
{
    // A question for the whole of a large text gets the first part of it, not the whole.
    Pane p;
    const QByteArray line(4096, 'z');
    QList<QByteArray> lines;
    for (int i = 0; i < 400; ++i)
        lines.append(line);
    p.pane->appendLines(batchOf(lines));
    QAccessibleTextInterface* text = textOf(p.pane);
    // 400 lines of 4096 letters and a break are 1638800 units, well over the limit checked below,
    // so the answer really has to be cut.
    QCOMPARE(text->characterCount(), 400 * 4097);
    const QString served = text->text(0, text->characterCount());
    // The cut is at 1048576 units. characterCount() above still tells the full length, so a reader
    // can ask for the rest in pieces.
    QCOMPARE(served.size(), 1 << 20);
    QCOMPARE(served.left(4097), QString::fromLatin1(line) + QLatin1Char('\n'));
    // The last line is read from wherever the screen reader is.
    int start = -1;
    int end = -1;
    // The very last unit is the break, so two before the end is the last letter of the last line.
    // This lies beyond the limit and must still be readable, with the end of the line at the
    // break.
    QCOMPARE(text->textAtOffset(text->characterCount() - 2, QAccessible::ParagraphBoundary, &start, &end),
             QString::fromLatin1(line));
    QCOMPARE(end, text->characterCount() - 1);
}

void TestPaneHabits::screenReaderNamesThePaneInTheWindow()
{
    TFormMain form(Presets::make({}, {}, {}, {}));
    // Found by its object name, so the name must stay as it is for this test to reach the pane.
    auto* pane = form.findChild<ReplyPane*>(QStringLiteral("lBoxREsults"));
    QVERIFY(pane != nullptr);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(pane);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    // The pane has to take its name from the label beside it in the window. Blanks around the text
    // are cut off, so they do not matter here.
    QCOMPARE(iface->text(QAccessible::Name).trimmed(), QStringLiteral("Сообщения от сервера:"));
}

// An input method ------------------------------------------------------------------------

void TestPaneHabits::inputMethodQueries()
{
    Pane p;
    p.pane->appendLines(batchOf({"+OK first", "second line", "third"}));
    // The anchor is given first and the caret second, so the caret stands at 6 and the anchor at
    // 2.
    p.pane->setSelection({1, 2}, {1, 6});

    QVERIFY(p.pane->inputMethodQuery(Qt::ImEnabled).toBool());
    QCOMPARE(p.pane->inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("second line"));
    // Counted from the start of the surrounding text, which is the caret's line here; the absolute
    // position below counts from the start of the whole text.
    QCOMPARE(p.pane->inputMethodQuery(Qt::ImCursorPosition).toInt(), 6);
    QCOMPARE(p.pane->inputMethodQuery(Qt::ImAnchorPosition).toInt(), 2);
    QCOMPARE(p.pane->inputMethodQuery(Qt::ImCurrentSelection).toString(), QStringLiteral("cond"));
    QCOMPARE(p.pane->inputMethodQuery(Qt::ImTextBeforeCursor).toString(), QStringLiteral("second"));
    QCOMPARE(p.pane->inputMethodQuery(Qt::ImTextAfterCursor).toString(), QStringLiteral(" line"));
    // The first line with its break takes 10 units and the caret is 6 into the second: 16.
    QCOMPARE(p.pane->inputMethodQuery(Qt::ImAbsolutePosition).toLongLong(), 16);
    QVERIFY(Qt::InputMethodHints(p.pane->inputMethodQuery(Qt::ImHints).toInt()) & Qt::ImhMultiLine);

    // The caret's own rectangle: second row, after "second", one row high.
    const QFontMetrics metrics(p.pane->font());
    const QRect rect = p.pane->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QPoint viewport = p.pane->viewport()->geometry().topLeft();
    // The query answers in the pane's own coordinates, so the place of the viewport and the 4
    // pixel margin are taken off first. One pixel is allowed for rounding.
    QVERIFY(qAbs(rect.left() - viewport.x() - 4 - metrics.horizontalAdvance(QStringLiteral("second"))) <= 1);
    QVERIFY(qAbs(rect.top() - viewport.y() - 2 - metrics.lineSpacing()) <= 1);
    QVERIFY(rect.height() >= metrics.height() && rect.height() <= 2 * metrics.lineSpacing());
    // It follows the caret.
    p.pane->setSelection({2, 0}, {2, 0});
    QVERIFY(p.pane->inputMethodQuery(Qt::ImCursorRectangle).toRect().top() > rect.top());
    // An anchor on another line stands at the surrounding text's edge.
    p.pane->setSelection({0, 3}, {2, 2});
    // The caret is on the third line and the anchor on the first, so the anchor is shown at the
    // near edge, the start.
    QCOMPARE(p.pane->inputMethodQuery(Qt::ImAnchorPosition).toInt(), 0);
}

void TestPaneHabits::inputMethodWindowInALongLine()
{
    Pane p;
    QByteArray line;
    // The digit at position n is n modulo 10, so any piece of the line tells whether it was cut at
    // the right place.
    for (int i = 0; i < 20000; ++i)
        line += QByteArray::number(i % 10);
    p.pane->appendLines(batchOf({line}));
    p.pane->setSelection({0, 10000}, {0, 10000});
    const QString around = p.pane->inputMethodQuery(Qt::ImSurroundingText).toString();
    const int caret = p.pane->inputMethodQuery(Qt::ImCursorPosition).toInt();
    // The input method gets a window around the caret, not all 20000 characters, and the caret
    // position must count from that window's start.
    QVERIFY(around.size() < 2000);
    QVERIFY(caret > 0 && caret < around.size());
    // Position 10000 carries the digit 0. If the window and the caret position did not belong
    // together, the digits would start elsewhere.
    QCOMPARE(around.mid(caret, 10), QStringLiteral("0123456789"));
    QCOMPARE(p.pane->inputMethodQuery(Qt::ImTextBeforeCursor).toString().right(3), QStringLiteral("789"));
}

void TestPaneHabits::preeditDrawnThenCommitted()
{
    Pane p;
    p.pane->appendLines(batchOf({"abc"}));
    p.pane->setSelection({0, 1}, {0, 1});
    // Lets waiting events run first, so that the picture taken next differs from the later one by
    // the composed text alone.
    QApplication::processEvents();
    const QImage before = p.pane->viewport()->grab().toImage();

    // Composing: shown at the caret, nothing in the text yet.
    QInputMethodEvent compose(QStringLiteral("WWW"),
                              {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 2, 1, QVariant())});
    QApplication::sendEvent(p.pane, &compose);
    QCOMPARE(p.pane->preeditText(), QStringLiteral("WWW"));
    QCOMPARE(lineOf(p.pane, 0), QStringLiteral("abc"));
    const QImage composing = p.pane->viewport()->grab().toImage();
    QVERIFY(composing != before);
    // The input method is told where its cursor inside the composed text stands.
    const QFontMetrics metrics(p.pane->font());
    // The composed text starts after "a" and its cursor is two letters in, so the caret is as far
    // right as "aWW" is wide.
    const QRect caret = p.pane->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    QVERIFY(qAbs(caret.left() - p.pane->viewport()->geometry().left() - 4
                 - metrics.horizontalAdvance(QStringLiteral("aWW")))
            <= 1);
    // Underlined: a row of text-coloured pixels below the composed letters, none below "a".
    const QRectF at = p.pane->cursorRect({0, 1});
    // Just above the bottom edge of the row, where the line under the composed text runs; x is the
    // middle of its first two letters.
    const int underline = static_cast<int>(at.bottom() - 1.5);
    const int x = static_cast<int>(at.left()) + metrics.horizontalAdvance(QStringLiteral("WW")) / 2;
    QCOMPARE(composing.pixelColor(x, underline), p.pane->palette().color(QPalette::Text));
    // The same pixel had another colour before composing, so the colour found above comes from the
    // underline.
    QVERIFY(before.pixelColor(x, underline) != p.pane->palette().color(QPalette::Text));

    // Committed: goes in as typed, and the composing is over.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("ж"));
    QApplication::sendEvent(p.pane, &commit);
    QCOMPARE(lineOf(p.pane, 0), QStringLiteral("aжbc"));
    QVERIFY(p.pane->preeditText().isEmpty());
    // "aж" is two units, so the caret is behind the committed letter.
    QCOMPARE(p.pane->inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
}

void TestPaneHabits::inputMethodReplacesAroundTheCaret()
{
    // As a Korean method or a correction does: the commit replaces text before the caret.
    Pane p;
    p.pane->appendLines(batchOf({"teh cat"}));
    p.pane->setSelection({0, 3}, {0, 3});
    QInputMethodEvent fix;
    // The start counts from the caret: at 3, -3 with a length of 3 is the range 0 to 3, which
    // holds "teh".
    fix.setCommitString(QStringLiteral("the"), -3, 3);
    QApplication::sendEvent(p.pane, &fix);
    QCOMPARE(lineOf(p.pane, 0), QStringLiteral("the cat"));
    QCOMPARE(p.pane->caret(), (TextPos{0, 3}));
    // The method may select in the surrounding text.
    QInputMethodEvent select(QString(), {QInputMethodEvent::Attribute(QInputMethodEvent::Selection, 4, 3, QVariant())});
    QApplication::sendEvent(p.pane, &select);
    QCOMPARE(p.pane->selectedText(), QStringLiteral("cat"));
}

// Colours --------------------------------------------------------------------------------

void TestPaneHabits::coloursRead_data()
{
    QTest::addColumn<QPalette>("palette");
    // On the light palette the sent colour must also be used unchanged; on the dark one it may
    // differ, as long as it can be read.
    QTest::addColumn<bool>("light");
    QTest::newRow("the light default") << QApplication::palette() << true;
    QTest::newRow("a dark palette") << darkPalette() << false;
}

void TestPaneHabits::coloursRead()
{
    QFETCH(QPalette, palette);
    QFETCH(bool, light);

    Pane p;
    p.pane->setPalette(palette);
    p.pane->appendLines(batchOf({"+OK"}));
    p.pane->appendSent("LIST");
    const QColor base = palette.color(QPalette::Base);
    QVERIFY(panecolours::contrast(p.pane->lineColour(1), base) >= panecolours::kReadable);
    QVERIFY(panecolours::contrast(p.pane->lineColour(0), base) >= panecolours::kReadable);
    // Still told apart from the server's lines.
    QVERIFY(p.pane->lineColour(1) != p.pane->lineColour(0));
    // A find shows its match as the selection.
    QVERIFY(panecolours::contrast(panecolours::selectionText(palette), panecolours::selectionBackground(palette))
            >= panecolours::kReadable);
    if (light)
        QCOMPARE(p.pane->lineColour(1), ReplyPane::sentColour());

    // What is painted: the echoed line's pixels are in the readable colour.
    p.pane->flushPending();
    p.pane->verticalScrollBar()->setValue(0);
    const QImage image = p.pane->viewport()->grab().toImage();
    const QRectF row = p.pane->cursorRect({1, 0});
    int inColour = 0;
    for (int y = static_cast<int>(row.top()); y < static_cast<int>(row.bottom()); ++y)
        for (int x = 0; x < image.width(); ++x)
            inColour += image.pixelColor(x, y) == p.pane->lineColour(1) ? 1 : 0;
    QVERIFY(inColour > 5);
}

// X11 selection --------------------------------------------------------------------------

void TestPaneHabits::primaryOfferedOnEverySelection()
{
    if (!QGuiApplication::clipboard()->supportsSelection())
        QSKIP("skipped: this platform has no PRIMARY selection (the X11 run of this test checks it)");
    Pane p;
    p.pane->appendLines(batchOf({"first line", "second line"}));
    QClipboard* clipboard = QGuiApplication::clipboard();

    // After an arrival the caret is at the end, so it is brought to the start before selecting.
    QTest::keyClick(p.pane, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(p.pane, Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
    // The word is taken with the blank after it, as the word steps do. The text is polled for
    // because the selection may go through the X server.
    QTRY_COMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("first "));

    QTest::keySequence(p.pane, QKeySequence::SelectAll);
    QTRY_COMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("first line\nsecond line\n"));

    const QFontMetrics metrics(p.pane->font());
    // Inside "second", in the middle of the second row, so that the double click finds a word and
    // the next click the line.
    const QPoint onSecond(4 + metrics.horizontalAdvance(QStringLiteral("sec")), 2 + metrics.lineSpacing() * 3 / 2);
    QTest::mouseDClick(p.pane->viewport(), Qt::LeftButton, {}, onSecond);
    QTRY_COMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("second"));
    // The third click on the same spot, which has to follow the double click closely to count as
    // one.
    QTest::mouseClick(p.pane->viewport(), Qt::LeftButton, {}, onSecond);
    QTRY_COMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("second line\n"));

    // Dropping the selection leaves PRIMARY as it was, as X11 programs do.
    QTest::keyClick(p.pane, Qt::Key_Right);
    QCOMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("second line\n"));
}

void TestPaneHabits::middleClickPastesPrimary()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        QSKIP("skipped: this platform has no PRIMARY selection (the X11 run of this test checks it)");
    Pane p;
    p.pane->appendLines(batchOf({"abc def"}));
    clipboard->setText(QStringLiteral("XY"), QClipboard::Selection);
    // The text must have reached PRIMARY before the click asks for it.
    QTRY_COMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("XY"));
    const QFontMetrics metrics(p.pane->font());
    // On the border between "abc" and the blank. The caret is at the end of the text after the
    // arrival, so text in this place shows that the paste goes where the click is.
    const QPoint afterAbc(4 + metrics.horizontalAdvance(QStringLiteral("abc")), 2 + metrics.lineSpacing() / 2);
    QTest::mouseClick(p.pane->viewport(), Qt::MiddleButton, {}, afterAbc);
    QCOMPARE(lineOf(p.pane, 0), QStringLiteral("abcXY def"));
    // The click put the caret at column 3 and the two pasted letters moved it to 5.
    QCOMPARE(p.pane->caret(), (TextPos{0, 5}));
}

QTEST_MAIN(TestPaneHabits)
#include "tst_panehabits.moc"
