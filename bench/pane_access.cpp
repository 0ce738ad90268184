// What the reply pane's desktop habits cost on large texts: the first question of a screen
// reader (counting the offsets of the whole text), later questions, one more line arriving
// while a screen reader listens, and caret steps and input-method queries in a long line.
// Prints figures; asserts nothing.
#include "pane/view/ReplyPane.h"
#include "pane/view/access/ReplyPaneAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <cstdio>

namespace {

// Runs each scenario on a fresh ReplyPane that is resized but never shown, and times its calls in
// the order they are made. Reading the stopwatch also restarts it, so a figure covers everything
// since the previous reading, and a call added or moved between two readings changes which figure
// pays for it. One scenario uses a text of many short lines, the other a single huge line; both
// drive the pane directly and through its accessible text interface.
double ms(QElapsedTimer& timer)
{
    const double value = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    return value;
}

void fill(ReplyPane& pane, std::size_t megabytes, const std::string& line)
{
    // The 2 allows for a line ending on top of the text: 78 characters count as 80 bytes, so 20 MB
    // gives 20971520 / 80 = 262144 lines.
    const std::size_t lines = megabytes * 1024 * 1024 / (line.size() + 2);
    LineBatch batch;
    for (std::size_t i = 0; i < lines; ++i) {
        batch.add(line);
        if (batch.size() == 10000) {
            pane.appendLines(batch);
            batch.clear();
        }
    }
    // Hands over the remainder below 10000: with 262144 lines, 26 full batches have gone and 2144
    // lines are left.
    pane.appendLines(batch);
    pane.flushPending();
}

void textOf(const char* name, ReplyEncoding encoding, const std::string& line, std::size_t megabytes)
{
    ReplyPane pane;
    pane.resize(329, 313);
    pane.setEncoding(encoding);
    QElapsedTimer timer;
    timer.start();
    fill(pane, megabytes, line);
    const double appended = ms(timer);
    // Qt's accessibility cache owns the interface, so it is not deleted here. Looking it up falls
    // within the first-count figure.
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&pane)->textInterface();
    const int count = text->characterCount();
    const double first = ms(timer);
    // Asked right after the count, with no change to the text between, so this figure shows what a
    // repeated question costs.
    const int caret = text->cursorPosition();
    const double again = ms(timer);
    int start = 0;
    int end = 0;
    const QString middle = text->textAtOffset(count / 2, QAccessible::LineBoundary, &start, &end);
    const double row = ms(timer);
    // One more line while someone listens: announced, offsets kept up to date.
    ReplyPaneAccessible::setListener([](QAccessibleEvent*) {});
    pane.appendLine(line);
    pane.flushPending();
    const int after = text->characterCount();
    const double arrival = ms(timer);
    // A character typed in the middle: every offset after it moves, and the blank lines
    // the screen reader reads as empty are looked for again.
    const std::size_t half = pane.lineCount() / 2;
    // Equal ends make a bare caret. The reading after it is thrown away to keep the move out of
    // the typing figure.
    pane.setSelection({half, 1}, {half, 1});
    (void)ms(timer);
    pane.insertTyped(QStringLiteral("x"));
    const int typedCount = text->characterCount();
    const double typed = ms(timer);
    // The listener is set through the class, not this pane, so it must be cleared or the next run
    // would fill its pane with someone listening.
    ReplyPaneAccessible::setListener({});
    std::printf("%-28s %4zu MB: appended %8.1f ms; first count %8.1f ms (%d units); caret %6.3f ms (%d);"
                " row in the middle %6.3f ms (%lld units); a line arriving, announced %6.3f ms (%d);"
                " a character typed in the middle, announced %6.3f ms (%d)\n",
                name, megabytes, appended, first, count, again, caret, row, static_cast<long long>(middle.size()),
                arrival, after, typed, typedCount);
}

void longLine(std::size_t megabytes)
{
    ReplyPane pane;
    pane.resize(329, 313);
    pane.setEncoding(ReplyEncoding::Utf8);
    std::string line;
    // The repeated piece is 18 bytes and holds two characters built from several code points: an e
    // with a combining accent and a flag made of two regional indicators.
    while (line.size() < megabytes * 1024 * 1024)
        line += "e\xCC\x81 word \xF0\x9F\x87\xB7\xF0\x9F\x87\xBA ";
    pane.appendLine(line);
    pane.flushPending();
    // For 64 MB the line ends up 67108878 bytes long, so the caret goes to 33554439, 9 bytes into
    // a piece and just before its flag. Another piece or size could put it inside a character.
    pane.setSelection({0, line.size() / 2}, {0, line.size() / 2});
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 100; ++i) {
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        // sendEvent returns only once the key is handled, so no event loop is needed.
        QApplication::sendEvent(&pane, &right);
    }
    const double steps = ms(timer) / 100;
    // Carries on from where the hundred single steps left the caret.
    for (int i = 0; i < 100; ++i) {
        QKeyEvent word(QEvent::KeyPress, Qt::Key_Right, Qt::ControlModifier);
        QApplication::sendEvent(&pane, &word);
    }
    const double words = ms(timer) / 100;
    for (int i = 0; i < 100; ++i)
        (void)pane.inputMethodQuery(Qt::ImSurroundingText);
    const double surrounding = ms(timer) / 100;
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&pane)->textInterface();
    (void)text->cursorPosition();
    // Not averaged: only the first question is of interest, and the interface lookup is included.
    const double firstOffset = ms(timer);
    int start = 0;
    int end = 0;
    // The caret stays put, so the same word is fetched ten times, each time with a fresh caret
    // query in the cost.
    for (int i = 0; i < 10; ++i)
        (void)text->textAtOffset(text->cursorPosition(), QAccessible::WordBoundary, &start, &end);
    const double word = ms(timer) / 10;
    std::printf("one UTF-8 line of %zu MB, caret in its middle: Right %.3f ms, Ctrl+Right %.3f ms, surrounding text"
                " %.3f ms; screen reader: first caret offset %.1f ms, word at the caret %.3f ms\n",
                megabytes, steps, words, surrounding, firstOffset, word);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::string latin(78, 'x');
    const std::string cyrillic =
        "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80 \xF0\x9F\x98\x80 "
        "Subject: =?utf-8?b?0J/RgNC40LLQtdGC?= plain ascii text to fill the line";
    // A figure that grows about tenfold between the two sizes depends on the whole text.
    for (const std::size_t mb : {std::size_t{20}, std::size_t{200}}) {
        textOf("Windows-1251, 80-byte lines", ReplyEncoding::Windows1251, latin, mb);
        textOf("UTF-8, mixed 80-byte lines", ReplyEncoding::Utf8, cyrillic, mb);
    }
    longLine(64);
    return 0;
}
