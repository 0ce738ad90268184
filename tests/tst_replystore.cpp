// The reply store without a window: its index of lines and its blocks of bytes checked
// against a plain list of strings, typing in long lines, what a save keeps, snapshots.
#include "pane/text/ReplyStore.h"
#include "pane/text/TextFind.h"
#include "pane/text/TextSave.h"

#include <QTemporaryDir>
#include <QTest>

#include <random>
#include <string>
#include <vector>

// Drives the store and a deliberately simple model through the same edits and compares the two,
// then pins single rules with small hand-made cases: shared batch memory, run seams, held bytes,
// saved kinds, snapshots, search and tags. Each test builds its own stores, so no state passes
// from one test to the next. Where a test has a _data partner, that function fills a table and the
// test fetches one row per run. LineKind is registered as a metatype because one of those tables
// has a column of that type.
Q_DECLARE_METATYPE(LineKind)

namespace {

// The text as a list of lines, edited by the rules the store follows.
struct Model {
    struct Line {
        std::string bytes;
        LineKind kind = LineKind::Received;
    };
    // Holds at least one line at all times: append ends with an empty open line and remove keeps
    // its head line. lines.back() and size() - 1 depend on that.
    std::vector<Line> lines{Line{}};

    // Kinds that become Typed once text lands in their line. The save test below shows the effect:
    // an untouched Sent line is left out of the file, a Typed one is written.
    static bool echoed(LineKind kind) { return kind == LineKind::Sent || kind == LineKind::Program; }

    // An empty batch changes nothing. Otherwise the batch is followed by a fresh empty line, so
    // appending "a", "b" to a new model gives three lines: "a", "b" and "".
    void append(const std::vector<std::string>& batch, LineKind kind)
    {
        if (batch.empty())
            return;
        // The empty open line gives way to the batch, or each append would leave a blank line
        // behind. A last line that has text stays, and the batch starts below it.
        if (lines.back().bytes.empty())
            lines.pop_back();
        for (const std::string& b : batch)
            lines.push_back({b, kind});
        lines.push_back({});
    }
    TextPos insert(TextPos at, const std::string& bytes)
    {
        Line& line = lines[at.line];
        const std::string tail = line.bytes.substr(at.column);
        std::vector<std::string> pieces;
        std::size_t start = 0;
        for (std::size_t lf; (lf = bytes.find('\n', start)) != std::string::npos; start = lf + 1)
            pieces.push_back(bytes.substr(start, lf - start));
        pieces.push_back(bytes.substr(start));
        // Only text put into the line itself changes its kind. A break typed at the end of a
        // command has an empty first piece, so the command stays an echoed line.
        if (!pieces[0].empty() && echoed(line.kind))
            line.kind = LineKind::Typed;
        if (pieces.size() == 1) {
            line.bytes.insert(at.column, pieces[0]);
            return {at.line, at.column + pieces[0].size()};
        }
        line.bytes = line.bytes.substr(0, at.column) + pieces[0];
        std::vector<Line> added;
        // The text that stood after the caret moves behind the last piece; the pieces between
        // become whole lines.
        for (std::size_t k = 1; k < pieces.size(); ++k)
            added.push_back({pieces[k] + (k + 1 == pieces.size() ? tail : std::string()), LineKind::Typed});
        // This may move the vector's storage, so the reference taken to the edited line must not
        // be used after it.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at.line) + 1, added.begin(), added.end());
        return {at.line + added.size(), pieces.back().size()};
    }
    // Needs from at or before to. Within one line the kind stays as it was; across lines the rest
    // of the last line joins the first, and the lines between go.
    void remove(TextPos from, TextPos to)
    {
        if (from.line == to.line) {
            lines[from.line].bytes.erase(from.column, to.column - from.column);
            return;
        }
        const std::string tail = lines[to.line].bytes.substr(to.column);
        Line& head = lines[from.line];
        head.bytes = head.bytes.substr(0, from.column) + tail;
        // The joined line counts as typed only if text really came up from below. Deleting whole
        // lines after a command leaves its kind alone.
        if (!tail.empty() && echoed(head.kind))
            head.kind = LineKind::Typed;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from.line) + 1,
                    lines.begin() + static_cast<std::ptrdiff_t>(to.line) + 1);
    }
    // Breaks come out as CR LF although insert takes a bare '\n', so each one counts two bytes.
    // With from equal to to the result is empty.
    std::string between(TextPos from, TextPos to) const
    {
        std::string out;
        for (std::size_t i = from.line; i <= to.line; ++i) {
            const std::string& b = lines[i].bytes;
            const std::size_t end = i == to.line ? to.column : b.size();
            const std::size_t begin = i == from.line ? from.column : 0;
            out += b.substr(begin, end - begin);
            if (i != to.line)
                out += "\r\n";
        }
        return out;
    }
};

std::string allBytes(const ReplyStore& store)
{
    return store.bytes(TextPos{}, store.end());
}

// Saves to a temporary directory that is deleted on return, so the content is read back first. The
// file object is declared after the directory and therefore closes before the directory goes.
QByteArray savedBytes(const ReplyStore& store)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("saved.txt")).toStdString();
    std::string error;
    // The error text is returned in place of the content, so a failed save shows its cause in the
    // caller's comparison.
    if (!saveText(store, path, error))
        return QByteArray("save failed: ") + error.c_str();
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return "cannot read";
    return file.readAll();
}

// Stops at the first difference and describes it in why, with at most 40 bytes of each line so
// that very long lines stay readable. The line counts are compared first because the loop uses the
// model's indexes on the store.
bool sameAsModel(const ReplyStore& store, const Model& model, QString& why)
{
    if (store.lineCount() != model.lines.size()) {
        why = QStringLiteral("%1 lines, expected %2").arg(store.lineCount()).arg(model.lines.size());
        return false;
    }
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < model.lines.size(); ++i) {
        if (store.lineBytes(i) != model.lines[i].bytes || store.lineKind(i) != model.lines[i].kind) {
            why = QStringLiteral("line %1 differs: \"%2\" kind %3, expected \"%4\" kind %5")
                      .arg(i)
                      .arg(QString::fromStdString(std::string(store.lineBytes(i).substr(0, 40))))
                      .arg(int(store.lineKind(i)))
                      .arg(QString::fromStdString(model.lines[i].bytes.substr(0, 40)))
                      .arg(int(model.lines[i].kind));
            return false;
        }
        // Two bytes for the break after each line but the last: "ab" followed by the empty open
        // line makes 4.
        size += model.lines[i].bytes.size() + (i + 1 < model.lines.size() ? 2 : 0);
    }
    if (store.textSize() != size) {
        why = QStringLiteral("text size %1, expected %2").arg(store.textSize()).arg(size);
        return false;
    }
    return true;
}

}  // namespace

// Qt Test runs the private slots in order of declaration and calls a slot's _data partner, if
// there is one, to fill its rows first. A new test has to be declared here as a private slot to
// run.
class TestReplyStore : public QObject {
    Q_OBJECT

private slots:
    void editsFollowThePlainModel_data();
    void editsFollowThePlainModel();
    void batchBlocksAreSharedNotOverwritten();
    void largeBatchesFillRunAfterRun_data();
    void largeBatchesFillRunAfterRun();
    void typingInALongLineHoldsAboutTheText_data();
    void typingInALongLineHoldsAboutTheText();
    void typedTextInAnEchoedLineIsSaved_data();
    void typedTextInAnEchoedLineIsSaved();
    void snapshotOutlivesEditsAndClear_data();
    void snapshotOutlivesEditsAndClear();
    void findAcrossBlocksAndEdits();
    void tagsFollowTheirLinesThroughEdits();
};

// Random appends, typing, pastes, deletions, snapshots and clears, checked line by line
// against the list of strings after every step. The seeds make each row the same run
// every time; the line lengths decide which block boundaries the text crosses.
void TestReplyStore::editsFollowThePlainModel_data()
{
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("maxLine");
    QTest::addColumn<int>("steps");
    QTest::newRow("short lines, many runs") << 1u << 12 << 600;
    QTest::newRow("empty and one-byte lines") << 2u << 1 << 600;
    QTest::newRow("lines across block boundaries") << 3u << 300000 << 120;
    QTest::newRow("lines of a few hundred bytes") << 4u << 700 << 400;
}

void TestReplyStore::editsFollowThePlainModel()
{
    QFETCH(unsigned, seed);
    QFETCH(int, maxLine);
    QFETCH(int, steps);
    std::mt19937 random(seed);
    // Gives 0 to n, both included. The plain remainder keeps a seed's run the same everywhere: the
    // standard fixes the generator's numbers but not those of its distributions.
    auto upTo = [&](std::size_t n) { return static_cast<std::size_t>(random() % (n + 1)); };
    auto someBytes = [&](std::size_t n, bool breaks) {
        std::string s(n, 'a');
        for (char& c : s)
            c = breaks && random() % 8 == 0 ? '\n' : static_cast<char>('a' + random() % 26);
        return s;
    };
    // The column may equal the line's length, so positions at the very end of a line and of the
    // text are drawn too.
    auto somePos = [&](const Model& m) {
        const std::size_t line = upTo(m.lines.size() - 1);
        return TextPos{line, upTo(m.lines[line].bytes.size())};
    };
    // Received stands twice and so takes half the draws. Typed is left out: in these runs it
    // arises only from edits.
    const LineKind kinds[] = {LineKind::Received, LineKind::Sent, LineKind::Program, LineKind::Received};

    ReplyStore store;
    Model model;
    LineBatch batch;  // one batch for the whole run, as the window keeps one
    struct Kept {
        std::shared_ptr<const ReplyStore> snapshot;
        std::string bytes;
    };
    std::vector<Kept> kept;
    for (int step = 0; step < steps; ++step) {
        // One of 20 values: 0 to 6 append, 7 to 12 insert, 13 to 16 remove, 17 takes a snapshot.
        // 18 clears, but only on every fifth step; otherwise it sets a line's kind, as 19 does.
        const std::size_t what = upTo(19);
        if (what < 7) {
            // May be zero lines, which has to leave the store as it was. One draw in twenty allows
            // up to 40 lines, the others up to 5.
            std::vector<std::string> lines(upTo(what == 0 ? 40 : 5));
            batch.clear();
            for (std::string& l : lines) {
                l = someBytes(upTo(static_cast<std::size_t>(maxLine)), false);
                batch.add(l);
            }
            const LineKind kind = kinds[upTo(3)];
            store.appendLines(batch, kind);
            model.append(lines, kind);
        } else if (what < 13) {
            const TextPos at = somePos(model);
            const std::string typed = someBytes(upTo(what == 7 ? 30 : 3), what == 7);
            const TextPos after = store.insert(at, typed);
            // The model's own edit happens inside this check. Without it the two texts would drift
            // apart at the next step.
            QCOMPARE(after, model.insert(at, typed));
        } else if (what < 17) {
            TextPos from = somePos(model);
            // Only 16 picks a second position anywhere in the text and can join lines; 13 to 15
            // stay within one line.
            TextPos to = what == 16 ? somePos(model) : TextPos{from.line, upTo(model.lines[from.line].bytes.size())};
            if (to < from)
                std::swap(from, to);
            QCOMPARE(store.remove(from, to), from);
            model.remove(from, to);
        } else if (what == 17) {
            TextPos from = somePos(model);
            TextPos to = somePos(model);
            if (to < from)
                std::swap(from, to);
            kept.push_back({store.snapshot(from, to), model.between(from, to)});
        } else if (what == 18 && step % 5 == 0) {
            store.clear();
            model = Model();
        } else {
            const std::size_t line = upTo(model.lines.size() - 1);
            const LineKind kind = kinds[upTo(3)];
            store.setLineKind(line, kind);
            model.lines[line].kind = kind;
        }
        QString why;
        QVERIFY2(sameAsModel(store, model, why), qPrintable(QStringLiteral("step %1: %2").arg(step).arg(why)));
        // Nothing the store keeps runs far ahead of the text: stale bytes are at most the
        // blocks the typing left behind.
        QVERIFY(store.heldTextSize() >= store.textSize());
    }
    // Compared only after the last step, so each snapshot has lived through all the edits, appends
    // and clears that came after it.
    for (const Kept& k : kept)
        QCOMPARE(allBytes(*k.snapshot), k.bytes);
}

// The window keeps one batch and clears it after each paint. Bytes a store took from it
// must survive the batch's next lines.
void TestReplyStore::batchBlocksAreSharedNotOverwritten()
{
    ReplyStore store;
    LineBatch batch;
    batch.add("+OK first");
    batch.add("");
    batch.add(std::string(5000, 'x'));  // past the first block
    QCOMPARE(batch.line(2), std::string_view(std::string(5000, 'x')));
    store.appendLines(batch);
    batch.clear();
    batch.add("second");
    batch.add(".");
    store.appendLines(batch);
    batch.clear();
    // The final break comes from the empty open line after ".". The second batch took the place of
    // the open line left by the first, so no blank line stands before "second".
    QCOMPARE(allBytes(store), "+OK first\r\n\r\n" + std::string(5000, 'x') + "\r\nsecond\r\n.\r\n");

    // A batch no store holds starts over in the memory it has.
    LineBatch own;
    own.add("abc");
    // Kept only to compare addresses; the bytes behind it are not read again after the clear.
    const char* first = own.line(0).data();
    own.clear();
    own.add("def");
    QVERIFY(own.line(0).data() == first);
    QCOMPARE(own.line(0), std::string_view("def"));
}

// A batch is indexed a run of lines at a time: a batch that fills the last run and goes on
// into new ones, in one segment or several, keeps every line where it was, and edits at the
// runs' seams find them.
void TestReplyStore::largeBatchesFillRunAfterRun_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("count");
    // 3 + 4093 lines fill indexes 0 to 4095, so the open line lands at 4096. The next row puts one
    // line of the batch itself there.
    QTest::newRow("fills the last run exactly") << 3 << 4093;
    QTest::newRow("one line past it") << 3 << 4094;
    QTest::newRow("three runs and more") << 1 << 10000;
    QTest::newRow("into an empty store") << 0 << 8192;
}

void TestReplyStore::largeBatchesFillRunAfterRun()
{
    QFETCH(int, before);
    QFETCH(int, count);
    ReplyStore store;
    Model model;
    LineBatch batch;
    std::vector<std::string> lines;
    for (int i = 0; i < before; ++i)
        lines.push_back("before " + std::to_string(i));
    for (const std::string& l : lines)
        batch.add(l);
    // In the row with nothing before, this appends an empty batch, and the store must still have
    // just its one open line.
    store.appendLines(batch);
    model.append(lines, LineKind::Received);

    // Many short lines, empty ones among them, and one that starts a block of its own.
    batch.clear();
    lines.clear();
    for (int i = 0; i < count; ++i) {
        lines.push_back(i % 7 == 0 ? std::string()
                                   : std::to_string(i) + std::string(static_cast<std::size_t>(i % 50), 'z'));
        if (i == count / 2)
            lines.back() = std::string(300000, 'L');
        batch.add(lines.back());
    }
    store.appendLines(batch, LineKind::Received, 5);
    model.append(lines, LineKind::Received);
    QString why;
    QVERIFY2(sameAsModel(store, model, why), qPrintable(why));
    QCOMPARE(store.lineTag(static_cast<std::size_t>(before + count - 1)), ReplyTag(5));

    for (const std::size_t line : {std::size_t(4095), std::size_t(4096), std::size_t(8192)}) {
        if (line >= model.lines.size())
            continue;
        const TextPos at{line, 0};
        QCOMPARE(store.insert(at, "x\ny"), model.insert(at, "x\ny"));
        QVERIFY2(sameAsModel(store, model, why), qPrintable(why));
    }
}

void TestReplyStore::typingInALongLineHoldsAboutTheText_data()
{
    QTest::addColumn<int>("keys");
    QTest::addColumn<bool>("atEnd");
    QTest::addColumn<bool>("withSnapshot");
    QTest::newRow("one key in the middle") << 1 << false << false;
    QTest::newRow("one key at the end") << 1 << true << false;
    QTest::newRow("200 keys in the middle") << 200 << false << false;
    // A negative count means that each key is followed by a back space, so the line ends as it
    // began.
    QTest::newRow("200 keys and back spaces") << -200 << false << false;
    QTest::newRow("keys while a copy is on the clipboard") << 50 << false << true;
}

// A 4 MiB line among short ones: each keystroke must cost what was typed, not a new copy
// of the line.
void TestReplyStore::typingInALongLineHoldsAboutTheText()
{
    QFETCH(int, keys);
    QFETCH(bool, atEnd);
    QFETCH(bool, withSnapshot);
    const std::string longLine(std::size_t{4} << 20, 'q');
    ReplyStore store;
    store.appendLine("+OK message follows");
    store.appendLine(longLine);
    store.appendLine(".");
    std::shared_ptr<const ReplyStore> clip;
    if (withSnapshot)
        clip = store.snapshot({1, 0}, {1, longLine.size()});
    std::string expected = longLine;
    TextPos caret{1, atEnd ? longLine.size() : longLine.size() / 2};
    for (int k = 0; k < std::abs(keys); ++k) {
        caret = store.insert(caret, "z");
        // The store returns the caret behind the new byte, so the byte itself sits one column
        // earlier. The first key in the middle goes in at 2097152 and the caret comes back as
        // 2097153.
        expected.insert(caret.column - 1, "z");
        if (keys < 0) {
            caret = store.remove({1, caret.column - 1}, caret);
            expected.erase(caret.column, 1);
        }
    }
    QCOMPARE(store.lineBytes(1), std::string_view(expected));
    const std::uint64_t size = store.textSize();
    QCOMPARE(store.heldTextSize(), size);
    const std::uint64_t held = store.bytesHeld();
    // For about 4 MiB of text the limit is about 6 MiB: the text, a quarter more and 1 MiB. A
    // second full copy of the line in this count would reach 8 MiB and fail.
    QVERIFY2(held <= size + size / 4 + (std::uint64_t{1} << 20),
             qPrintable(QStringLiteral("%1 bytes held for %2 bytes of text").arg(held).arg(size)));
    if (clip)
        QCOMPARE(clip->lineBytes(0), std::string_view(longLine));
}

void TestReplyStore::typedTextInAnEchoedLineIsSaved_data()
{
    QTest::addColumn<LineKind>("kind");
    QTest::addColumn<int>("column");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QByteArray>("saved");
    const QByteArray head = "+OK\r\n";
    // "> LIST" has 6 bytes, so column 6 is its end. Text typed there makes the whole line count as
    // typed, and the command is saved along with the addition.
    QTest::newRow("after the command") << LineKind::Sent << 6 << QByteArray(" 2") << head + "> LIST 2\r\n.\r\n";
    QTest::newRow("inside the command") << LineKind::Sent << 3 << QByteArray("x") << head + "> LxIST\r\n.\r\n";
    // The break leaves nothing new in the command's own line, so that line stays out of the file
    // and only "note" is saved.
    QTest::newRow("a break typed after it") << LineKind::Sent << 6 << QByteArray("\nnote") << head + "note\r\n.\r\n";
    QTest::newRow("text and a break") << LineKind::Sent << 6 << QByteArray("!\nnote")
                                      << head + "> LIST!\r\nnote\r\n.\r\n";
    QTest::newRow("into the program's line")
        << LineKind::Program << 0 << QByteArray("me") << head + "me> LIST\r\n.\r\n";
    QTest::newRow("nothing typed") << LineKind::Sent << 6 << QByteArray() << head + ".\r\n";
}

void TestReplyStore::typedTextInAnEchoedLineIsSaved()
{
    QFETCH(LineKind, kind);
    QFETCH(int, column);
    QFETCH(QByteArray, typed);
    QFETCH(QByteArray, saved);
    ReplyStore store;
    store.appendLine("+OK");
    store.appendLine("> LIST", kind);
    store.appendLine(".");
    store.insert({1, std::size_t(column)}, typed.toStdString());
    QCOMPARE(savedBytes(store), saved);
}

void TestReplyStore::snapshotOutlivesEditsAndClear_data()
{
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<int>("fromColumn");
    QTest::addColumn<int>("toColumn");
    QTest::newRow("whole short lines") << 10 << 0 << 10;
    QTest::newRow("parts of lines") << 10 << 3 << 5;
    QTest::newRow("parts of long lines") << 3000000 << 1000 << 2000000;
}

void TestReplyStore::snapshotOutlivesEditsAndClear()
{
    QFETCH(int, lineLength);
    QFETCH(int, fromColumn);
    QFETCH(int, toColumn);
    ReplyStore store;
    for (char c = 'a'; c <= 'e'; ++c)
        store.appendLine(std::string(std::size_t(lineLength), c));
    // Line 1 was typed in: it sits in a block the store may rewrite, unless shared.
    store.insert({1, 0}, "typed ");
    const TextPos from{1, std::size_t(fromColumn)};
    const TextPos to{3, std::size_t(toColumn)};
    // A string of its own, taken before the edits, so that nothing the store does later can change
    // what the snapshot is measured against.
    const std::string expected = store.bytes(from, to);
    const std::shared_ptr<const ReplyStore> snapshot = store.snapshot(from, to);
    QCOMPARE(snapshot->lineCount(), std::size_t(3));
    const std::uint64_t revision = store.revision();
    // These land inside the typed text, the place where a store writing into a shared block would
    // spoil the snapshot.
    for (int k = 0; k < 20; ++k)
        store.insert({1, 3}, "#");
    QVERIFY(store.revision() != revision);
    store.remove({1, 0}, {3, 2});
    store.insert({0, 1}, "\n\n");
    QCOMPARE(allBytes(*snapshot), expected);
    store.clear();
    // New text after the clear: if the store reused memory the snapshot still needs, the 'z' bytes
    // would show up in it.
    store.appendLine(std::string(std::size_t(lineLength), 'z'));
    QCOMPARE(allBytes(*snapshot), expected);
    QCOMPARE(snapshot->textSize(), std::uint64_t(expected.size()));
}

void TestReplyStore::findAcrossBlocksAndEdits()
{
    ReplyStore store;
    LineBatch batch;
    for (int i = 0; i < 20000; ++i)
        batch.add("line " + std::to_string(i) + " of the reply");
    store.appendLines(batch);
    store.insert({15000, 5}, "Zebra\nfinch ");
    const auto match = findText(store, u"zebra", TextPos{}, false);
    QVERIFY(match.has_value());
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(match->begin, (TextPos{15000, 5}));
    const auto back = findText(store, u"LINE 19999", store.end(), true);
    QVERIFY(back.has_value());
    // The line numbered 19999 stands at index 20000 because of the break inserted above it. The
    // capitals in the search text show that case is ignored.
    QCOMPARE(back->begin, (TextPos{20000, 0}));
    store.setEncoding(ReplyEncoding::Utf8);
    const auto decoded = findText(store, u"FINCH 15000", TextPos{}, false);
    QVERIFY(decoded.has_value());
    QCOMPARE(decoded->begin, (TextPos{15001, 0}));
}

void TestReplyStore::tagsFollowTheirLinesThroughEdits()
{
    ReplyStore store;
    store.appendLine("> LIST", LineKind::Sent, 1);
    LineBatch batch;
    for (const char* l : {"+OK", "1 100", "2 200", "."})
        batch.add(l);
    store.appendLines(batch, LineKind::Received, 2);
    store.appendLine("+OK next", LineKind::Received, 3);
    // A line break typed inside the reply: the new line belongs to the same reply.
    store.insert({2, 1}, "\n");
    QCOMPARE(store.lineTag(3), ReplyTag(2));
    QCOMPARE(store.tagRun(2).first, std::size_t(1));
    QCOMPARE(store.tagRun(2).end, std::size_t(6));
    QCOMPARE(store.lineTag(6), ReplyTag(3));
    // The reply's lines taken out: the next reply follows the command.
    QCOMPARE(store.lineBytes(5), std::string_view("."));
    // Runs from the end of "> LIST" to the end of ".", so no text joins the command. Its line
    // keeps tag 1, and the break after "." now stands between the command and "+OK next".
    store.remove({0, 6}, {5, 1});
    QCOMPARE(store.lineTag(0), ReplyTag(1));
    QCOMPARE(store.lineBytes(1), std::string_view("+OK next"));
    QCOMPARE(store.lineTag(1), ReplyTag(3));
}

// Provides a main with a QCoreApplication only, so the tests run without a display. The moc output
// is included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestReplyStore)
#include "tst_replystore.moc"
