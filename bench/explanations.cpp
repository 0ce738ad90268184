// What explaining one line costs on hostile lines: the tooltip (hover), the context menu
// (a right click prepares "Что означает эта строка?"), Shift+F1 and the menu entry, each
// from the event to the explanation's text, with the memory allocated meanwhile (peak over
// what was held before) and the popup's height in lines. The peer is a short STAT reply,
// explained in the same run. Prints figures (medians of interleaved runs); asserts nothing.
// Memory is counted on Linux builds without sanitizers only (elsewhere it reads +0).
#include "mail/ExchangeRecord.h"
#include "pane/view/ReplyPane.h"
#include "window/help/ReplyExplanations.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#ifdef POP3CLIENT_COUNT_ALLOCATIONS
#include <malloc.h>
#endif
#include <string>
#include <vector>

// Allocation bookkeeping over every malloc of the process (Qt's strings included): what is
// held now and the highest since the last reset. glibc's own functions do the work.
namespace {
// Net usable bytes of the blocks now held, not the bytes callers asked for; both counters stay 0
// when the allocation functions below are not compiled in.
std::atomic<long long> gHeld{0};
std::atomic<long long> gPeak{0};

// Adds a signed change and raises the peak if the new total passes it. A failed exchange reloads
// `peak`, so the loop ends as soon as another thread has stored a value at least as high. Without
// the replaced functions nothing calls it, hence the attribute.
[[maybe_unused]] void count(long long bytes)
{
    const long long held = gHeld += bytes;
    long long peak = gPeak.load();
    while (held > peak && !gPeak.compare_exchange_weak(peak, held)) {
    }
}
}  // namespace

#ifdef POP3CLIENT_COUNT_ALLOCATIONS
extern "C" {
// glibc's inner entry points: calling plain malloc from the replacement would recurse for ever.
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_realloc(void*, std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t size)
{
    void* p = __libc_malloc(size);
    if (p != nullptr)
        count(static_cast<long long>(malloc_usable_size(p)));
    return p;
}

void free(void* p)
{
    // The size must be read while the block is still valid. It is the same figure that was added
    // at allocation, so the two cancel.
    if (p != nullptr)
        count(-static_cast<long long>(malloc_usable_size(p)));
    __libc_free(p);
}

void* calloc(std::size_t n, std::size_t size)
{
    void* p = __libc_calloc(n, size);
    if (p != nullptr)
        count(static_cast<long long>(malloc_usable_size(p)));
    return p;
}

void* realloc(void* p, std::size_t size)
{
    // Read first, since a successful realloc may already have released `p`. Growing a block of 24
    // usable bytes to 40 counts +16. A null result leaves the old block held and uncounted, except
    // for size 0, where glibc has freed it.
    const long long old = p != nullptr ? static_cast<long long>(malloc_usable_size(p)) : 0;
    void* q = __libc_realloc(p, size);
    if (q != nullptr)
        count(static_cast<long long>(malloc_usable_size(q)) - old);
    else if (size == 0)
        count(-old);
    return q;
}

// The other aligned allocators go through this one, so each of their blocks is counted once.
void* memalign(std::size_t alignment, std::size_t size)
{
    void* p = __libc_memalign(alignment, size);
    if (p != nullptr)
        count(static_cast<long long>(malloc_usable_size(p)));
    return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return memalign(alignment, size);
}

// Reports failure by its return value and leaves `*out` untouched then.
int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    void* p = memalign(alignment, size);
    if (p == nullptr)
        return 12;  // ENOMEM
    *out = p;
    return 0;
}
}
#endif

namespace {

// One line to explain and the exchange that leads to it.
struct Case {
    const char* name;
    const char* command;  // empty: the line answers the greeting's place
    bool body;            // the line is in the multi-line reply of `command`
    std::string line;
};

// Sizes the arrays of Figure and kEvents; the index is the `e` that main's branches test.
constexpr int kKinds = 5;

// Results of one case by kind of event: a time for each round, the largest memory growth of the
// rounds, and the line count of the last round.
struct Figure {
    std::vector<double> ms[kKinds];
    long long extra[kKinds] = {};
    int lines[kKinds] = {};
};

// The four ways a user asks, and the explanation's text alone (what the explainer costs
// without the pane's own work of finding the line and showing a window).
const char* const kEvents[kKinds] = {"hover", "right click", "Shift+F1", "menu entry", "text alone"};

// Sorts its own copy. An even count gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Lines of the label's text at its width.
int popupLines(QFrame* popup)
{
    // No popup counts as 0 lines. Otherwise the division is whole: a height of 45 at a spacing of
    // 15 is 3 lines.
    if (popup == nullptr)
        return 0;
    auto* label = popup->findChild<QLabel*>();
    return label->heightForWidth(label->width()) / label->fontMetrics().lineSpacing();
}

// Lays the tooltip's text out again in a label of its own, so the result is an estimate at the
// width adjustSize picks, not a reading of the tooltip on screen.
int tooltipLines(const QString& html)
{
    QLabel label;
    label.setTextFormat(Qt::RichText);
    label.setWordWrap(true);
    label.setText(html);
    label.adjustSize();
    return label.heightForWidth(label.width()) / label.fontMetrics().lineSpacing();
}

}  // namespace

int main(int argc, char** argv)
{
    // Drops Qt's own messages, so they do not mix with the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication app(argc, argv);
    // An argument that is not a number gives 0 rounds, and then the medians print as 0.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;

    std::vector<Case> cases;
    // Must stay first: the ratios of all cases divide by figures[0].
    cases.push_back({"peer: STAT reply", "STAT", false, "+OK 5 1006606"});
    cases.push_back({"1 GiB single line", "RETR 1", true, std::string(std::size_t(1) << 30, 'x')});
    {
        std::string words;
        // The reserved size is filled exactly, 20,971,520 words of 5 bytes, so the string never
        // reallocates.
        words.reserve(100u << 20);
        while (words.size() < (100u << 20))
            words += "word ";
        cases.push_back({"100 MiB body line of words", "RETR 1", true, std::move(words)});
    }
    {
        std::string sasl = "SASL";
        while (sasl.size() < (1u << 20))
            sasl += " M";
        cases.push_back({"CAPA SASL, 1 MiB of short names", "CAPA", true, std::move(sasl)});
    }
    {
        // Unlike the repeated name above, these are all different.
        std::string sasl = "SASL";
        for (int i = 0; i < 10000; ++i)
            sasl += " SCRAM-SHA-" + std::to_string(i);
        cases.push_back({"CAPA SASL, 10,000 mechanisms", "CAPA", true, std::move(sasl)});
    }
    cases.push_back({"LOGIN-DELAY, 1 MiB argument", "CAPA", true, "LOGIN-DELAY " + std::string(1u << 20, '9')});
    {
        std::string challenge = "+ ";
        while (challenge.size() < 10'000'000)
            challenge += "QUJD";
        cases.push_back({"10 MB \"+ \" challenge", "AUTH PLAIN", false, std::move(challenge)});
    }

    std::vector<Figure> figures(cases.size());
    for (std::size_t c = 0; c < cases.size(); ++c) {
        Case& k = cases[c];
        mail::ExchangeRecord record;
        // Running byte offset, advanced by each received line with its CRLF: "+OK ready" is 9 + 2
        // = 11, and the STAT reply's 13 + 2 brings it to 26.
        std::uint64_t at = 0;
        record.opened(0);
        ReplyPane pane;
        pane.resize(600, 400);
        pane.show();
        pane.appendLine("+OK ready", LineKind::Received, record.received("+OK ready", at += 11));
        const mail::ExchangeTag echo = record.sent(k.command, mail::ExchangeKind::Command, at);
        (void)echo;
        if (k.body)
            pane.appendLine("+OK", LineKind::Received, record.received("+OK", at += 5));
        const mail::ExchangeTag tag = record.received(k.line, at += k.line.size() + 2);
        pane.appendLine(k.line, LineKind::Received, tag);
        // Swapping frees the buffer, which clear() might keep; the 1 GiB case would otherwise hold
        // this extra copy through its rounds.
        std::string().swap(k.line);
        pane.flushPending();
        QApplication::processEvents();
        // The line count includes an empty last line, so the line just appended is at count - 2:
        // index 2 after three appended lines.
        const std::size_t line = pane.lineCount() - 2;
        ReplyExplanations explanations(&pane, record, [](const QString&) {});
        // Puts the caret on the line, which explainCaretLine relies on.
        pane.setSelection({line, 0}, {line, 0});
        pane.verticalScrollBar()->setValue(0);
        QApplication::processEvents();
        // Sums the heights of the wrapped rows above the line, starting 4 pixels down: two one-row
        // lines at a spacing of 15 give y = 34.
        int y = 4;
        for (std::size_t i = pane.topLine(); i < line; ++i)
            y += pane.rowsOf(i) * pane.fontMetrics().lineSpacing();
        const QPoint onLine(20, y);

        for (int round = 0; round < rounds; ++round) {
            for (int e = 0; e < kKinds; ++e) {
                // Work left over from closing the last popup runs here, outside the timing.
                QApplication::processEvents();
                const long long before = gHeld.load();
                // Starting the peak at the held amount makes peak - before the event's own growth,
                // never below 0.
                gPeak = before;
                QElapsedTimer timer;
                timer.start();
                QString text;
                if (e == 0) {
                    QHelpEvent hover(QEvent::ToolTip, onLine, pane.viewport()->mapToGlobal(onLine));
                    QApplication::sendEvent(pane.viewport(), &hover);
                    text = QToolTip::text();
                } else if (e == 1) {
                    QContextMenuEvent click(QContextMenuEvent::Mouse, onLine, pane.viewport()->mapToGlobal(onLine));
                    QApplication::sendEvent(pane.viewport(), &click);
                    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                        // The menu shows no explanation yet, so an enabled entry stands for the
                        // text.
                        text = menu->findChild<QAction*>(QStringLiteral("actExplainLine"))->isEnabled()
                            ? QStringLiteral("enabled")
                            : QString();
                    }
                } else if (e == 2) {
                    explanations.explainCaretLine();
                    if (explanations.popup())
                        text = explanations.popup()->findChild<QLabel*>()->text();
                } else if (e == 4) {
                    text = explanations.html(line, true);
                } else {
                    // The menu is destroyed at the end of this branch, so its making and its
                    // destruction are both timed.
                    std::unique_ptr<QMenu> menu(pane.createContextMenu(TextPos{line, 0}));
                    menu->findChild<QAction*>(QStringLiteral("actExplainLine"))->trigger();
                    if (explanations.popup())
                        text = explanations.popup()->findChild<QLabel*>()->text();
                }
                // Time and peak are taken before the lines are counted, as that lays out text of
                // its own.
                const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
                figures[c].ms[e].push_back(elapsed);
                figures[c].extra[e] = std::max(figures[c].extra[e], gPeak.load() - before);
                if (e == 0)
                    figures[c].lines[e] = tooltipLines(text);
                else if (e == 2 || e == 3)
                    figures[c].lines[e] = popupLines(explanations.popup());
                // An empty text means the event explained nothing, so its time must not be read as
                // the cost of an explanation.
                if (text.isEmpty())
                    std::printf("  (%s on \"%s\": no text)\n", kEvents[e], k.name);
                // The next kind must start with nothing open, or it could pick up this one's popup
                // or text.
                if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                    menu->close();
                if (explanations.popup())
                    explanations.popup()->close();
                QToolTip::hideText();
            }
        }
        std::printf("%-34s", k.name);
        // The peer's median is floored at 0.001 ms to avoid dividing by zero. The temporary string
        // behind c_str() lives until printf returns.
        for (int e = 0; e < kKinds; ++e)
            std::printf("\n   %-12s %7.2f ms (x%.1f) %+lld KiB%s", kEvents[e], median(figures[c].ms[e]),
                        median(figures[c].ms[e]) / std::max(1e-3, median(figures[0].ms[e])), figures[c].extra[e] / 1024,
                        e == 0 || e == 2 || e == 3 ? (" " + std::to_string(figures[c].lines[e]) + " lines").c_str()
                                                   : "");
        std::printf("\n\n");
        // Finished figures appear at once, even if a later, heavier case is stopped.
        std::fflush(stdout);
    }
    return 0;
}
