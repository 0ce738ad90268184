// Prints how long the window takes to show very large replies, and the longest time the
// window went without handling its events meanwhile (what a person would feel as a freeze).
//
// Part one: a scripted fake server, in this process. Part two: a private Dovecot with big
// messages (20 MB, 200 MB, 1 GB, one line of 64 MiB) and a mailbox of 100 000 messages;
// each fetch is timed through the window, with curl and with a plain socket that logs in
// and then times only the command up to the reply's final "." (the floor: the window's
// figure leaves the log-in out too), interleaved, several runs, and the medians compared.
// Beside wall clock each fetch's CPU time (user + system) is taken, a figure that holds on
// a busy machine, and set against a reader that keeps the reply in fresh chunks and finds
// its lines: what any program that keeps a reply must pay. A command costs the window
// something whatever its reply: the wait for the server in read slices, each one a pass
// of the event loop (and the 10 ms timer this benchmark runs), and the window painted after
// the command and after the reply. For a reply of many short lines that is much of the
// whole, so the LIST is also measured per line beyond it: each round sends a CAPA (a reply
// of a few lines) the same way, through the window and through the keeping reader, and
// takes it off.
// Each window run is a child process of its own, so its peak memory is its own. With the
// 64 MiB line on screen the child also times the pane's own events (keys, wheel, clicks,
// the caret's blink, an encoding switch) as a person would cause them.
#include "support/DovecotFixture.h"
#include "BenchReplies.h"
#include "support/FakePop3Server.h"
#include "window/ClientMain.h"
#include "pane/view/ReplyPane.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QPushButton>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <grp.h>
#include <map>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testsupport;

namespace {

// The word the find timing looks for, near the end of each big message.
constexpr const char* kNeedle = "Zebrafinch";

// Writes a message of about `bytes` with LF ends, Latin and Windows-1251 lines, and the
// find word in its last lines, a piece at a time (a 1 GB message is never held whole).
// `oneLine`: the body is a single line of `bytes` letters instead.
template <class Write> std::uint64_t writeMessage(std::uint64_t bytes, bool oneLine, Write write)
{
    QByteArray head = "From: bob@example.org\nTo: alice@example.org\nSubject: big\n"
                      "Content-Type: text/plain; charset=windows-1251\n\n";
    std::uint64_t written = 0;
    QByteArray piece = head;
    auto flush = [&](bool force) {
        if (piece.size() >= (1 << 20) || (force && !piece.isEmpty())) {
            write(piece);
            written += static_cast<std::uint64_t>(piece.size());
            piece.clear();
        }
    };
    if (oneLine) {
        const QByteArray letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
        for (std::uint64_t n = 0; n < bytes; n += static_cast<std::uint64_t>(letters.size())) {
            piece += letters.left(static_cast<qsizetype>(std::min<std::uint64_t>(letters.size(), bytes - n)));
            flush(false);
        }
        piece += "\n";
        flush(true);
        return written;
    }
    const QByteArray latin = "The quick brown fox jumps over the lazy dog, again and again and again.\n";
    const QByteArray cyrillic = QByteArray::fromStdString(
        TFormMain::toBytes(QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю.\n")));
    bool needlePlaced = false;
    for (int i = 0; written + static_cast<std::uint64_t>(piece.size()) < bytes; ++i) {
        piece += (i % 4 == 3) ? cyrillic : latin;
        if (!needlePlaced && written + static_cast<std::uint64_t>(piece.size()) > bytes - bytes / 200) {
            piece += QByteArray("a line with the ") + kNeedle + " in it\n";
            needlePlaced = true;
        }
        flush(false);
    }
    flush(true);
    return written;
}

long peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// CPU time (user + system) in ms: of the whole process, or of the calling thread only.
double cpuMs(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

struct Timing {
    qint64 ms = 0;
    double cpuMs = 0;  // the window's process, from Enter to the last line painted
    qint64 longestGap = 0;
    std::size_t linesAtGap = 0;  // lines shown when the longest gap ended: tells a silent server apart
    std::size_t lines = 0;
};

// Presses Enter on the command and waits for the whole reply, with a 10 ms timer running:
// the longest gap between its runs is the longest time the window could not answer.
Timing sendCommand(TFormMain& form, const std::string& command)
{
    auto* edit = form.findChild<QLineEdit*>("edtCommand");
    auto* pane = form.findChild<ReplyPane*>("lBoxREsults");
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    std::size_t linesAtGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.restart();
        if (gap > longestGap) {
            longestGap = gap;
            linesAtGap = pane->lineCount();
        }
    });

    edit->setText(QString::fromStdString(command));
    QElapsedTimer total;
    total.start();
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    sinceTick.start();
    ticker.start(10);
    QTest::keyClick(edit, Qt::Key_Return);
    // Shown in full: the last line painted.
    pane->flushPending();
    pane->viewport()->repaint();
    Timing timing;
    timing.ms = total.elapsed();
    timing.cpuMs = cpuMs(RUSAGE_SELF) - cpuBefore;
    ticker.stop();
    timing.longestGap = std::max(longestGap, sinceTick.elapsed());
    timing.linesAtGap = longestGap >= sinceTick.elapsed() ? linesAtGap : pane->lineCount();
    timing.lines = pane->lineCount() - 1;
    return timing;
}

void connectWindow(TFormMain& form, int port, const QString& user, const QString& password)
{
    form.showCentred();
    if (!QTest::qWaitForWindowExposed(&form))
        std::fprintf(stderr, "the window was not shown\n");
    form.findChild<QComboBox*>("ComboHost")->setEditText("127.0.0.1");
    form.findChild<QLineEdit*>("edtPort")->setText(QString::number(port));
    form.findChild<QComboBox*>("ComboUser")->setEditText(user);
    form.findChild<QComboBox*>("ComboPass")->setEditText(password);
    QTest::mouseClick(form.findChild<QPushButton*>("btnConnect"), Qt::LeftButton);
    // The log-in shown in full before the command goes: its lines, the status and the
    // buttons are painted here, not in the time and CPU of the fetch. The peers' figures
    // leave their log-in out too.
    auto* pane = form.findChild<ReplyPane*>("lBoxREsults");
    QCoreApplication::sendPostedEvents();
    pane->flushPending();
    form.repaint();
    QCoreApplication::processEvents();
}

void runFake(const char* name, const std::string& command, const std::string& reply)
{
    FakePop3Server server({Send("+OK ready\r\n"), ReadLine(), Send("+OK\r\n"), ReadLine(), Send("+OK\r\n"),
                           ExpectLine(command), Send(reply), Hold()});
    TFormMain form(Presets::make({}, {}, {}, {}));
    connectWindow(form, server.port(), QStringLiteral("u"), QStringLiteral("p"));
    const Timing t = sendCommand(form, command);
    std::printf("%-28s %10zu bytes %8zu lines shown %8lld ms %6.1f MB/s  longest freeze %5lld ms\n", name, reply.size(),
                t.lines, static_cast<long long>(t.ms), t.ms > 0 ? reply.size() / 1e3 / static_cast<double>(t.ms) : 0.0,
                static_cast<long long>(t.longestGap));
    std::fflush(stdout);
}

// Median and worst of one kind of event's work, in ms.
struct Work {
    std::vector<double> ms;
    void add(qint64 nanoseconds) { ms.push_back(static_cast<double>(nanoseconds) / 1e6); }
};

// With the long line on screen: each event sent as a person would cause it, then whatever
// it queued (the pane's own update timer included) and a paint; the time all of it took is
// the event's work. A 10 ms timer runs throughout: its longest gap is the longest freeze.
void interactions(TFormMain& form, ReplyPane* pane)
{
    form.activateWindow();
    QApplication::setActiveWindow(&form);
    pane->setFocus();
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    sinceTick.start();
    ticker.start(10);
    QTest::qWait(200);
    longestGap = 0;

    std::map<std::string, Work> work;
    std::map<std::string, double> spent;
    // A pane that takes seconds per event would keep the run going for many minutes: after
    // three seconds on one kind of event, its further repeats are skipped.
    auto timed = [&](const char* name, const std::function<void()>& event) {
        if (spent[name] > 3000)
            return;
        QElapsedTimer clock;
        clock.start();
        event();
        QCoreApplication::sendPostedEvents();
        pane->flushPending();
        pane->viewport()->repaint();
        work[name].add(clock.nsecsElapsed());
        spent[name] += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        QTest::qWait(30);  // the loop runs between events, as between a person's keys
    };
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        return [=] { QTest::keyClick(pane, k, m); };
    };
    const QPoint middle = pane->viewport()->rect().center();
    auto wheel = [&](int delta) {
        return [=] {
            QWheelEvent event(QPointF(middle), QPointF(pane->viewport()->mapToGlobal(middle)), QPoint(),
                              QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(pane->viewport(), &event);
        };
    };
    timed("Ctrl+Home", key(Qt::Key_Home, Qt::ControlModifier));
    for (int i = 0; i < 6; ++i)
        timed("Down", key(Qt::Key_Down));
    for (int i = 0; i < 6; ++i)
        timed("Page Down", key(Qt::Key_PageDown));
    for (int i = 0; i < 6; ++i)
        timed("wheel step", wheel(-120));
    for (int i = 0; i < 3; ++i)
        timed("Page Up", key(Qt::Key_PageUp));
    for (int i = 0; i < 6; ++i)
        timed("click", [&, i] {
            QTest::mouseClick(pane->viewport(), Qt::LeftButton, Qt::NoModifier, middle + QPoint(10 * i, 0));
        });
    // The scroll bar's thumb dragged to a quarter, the middle and three quarters of the
    // text, each a place never shown before.
    QScrollBar* bar = pane->verticalScrollBar();
    for (int i = 1; i <= 3; ++i)
        timed("thumb drag", [bar, i] {
            bar->setSliderDown(true);
            bar->setSliderPosition(static_cast<int>(static_cast<qint64>(bar->maximum()) * i / 4));
            bar->setSliderDown(false);
        });
    for (int i = 0; i < 4; ++i)
        timed("window resize", [&form, i] { form.resize(form.width() + (i % 2 == 0 ? 60 : -60), form.height()); });
    timed("Ctrl+End", key(Qt::Key_End, Qt::ControlModifier));
    for (int i = 0; i < 3; ++i)
        timed("Up", key(Qt::Key_Up));
    timed("Ctrl+End", key(Qt::Key_End, Qt::ControlModifier));
    for (const ReplyEncoding e : {ReplyEncoding::Utf8, ReplyEncoding::Koi8R, ReplyEncoding::Windows1251})
        timed("encoding switch", [&, e] { pane->setEncoding(e); });
    for (int i = 0; i < 3; ++i)
        timed("Down", key(Qt::Key_Down));
    const qint64 gapWithEvents = std::max(longestGap, sinceTick.elapsed());

    // The caret blinks by the pane's own timer: two seconds of it, nothing else happening.
    longestGap = 0;
    QTest::qWait(2000);
    const qint64 gapBlinking = std::max(longestGap, sinceTick.elapsed());
    ticker.stop();

    for (const auto& [name, w] : work) {
        std::vector<double> v = w.ms;
        std::sort(v.begin(), v.end());
        std::printf("EVENT %s|%.2f|%.2f|%zu\n", name.c_str(), v[v.size() / 2], v.back(), v.size());
    }
    std::printf("GAPS %lld %lld\n", static_cast<long long>(gapWithEvents), static_cast<long long>(gapBlinking));
}

// A right-click on the pane: the context menu made and shown. Timed from the event to the
// menu on screen.
double rightClickMs(ReplyPane* pane)
{
    const QPoint at = pane->viewport()->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
    QElapsedTimer clock;
    clock.start();
    QApplication::sendEvent(pane->viewport(), &event);
    QWidget* menu = QApplication::activePopupWidget();
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (menu == nullptr)
        std::fprintf(stderr, "no context menu came up\n");
    else
        menu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ms;
}

// The child: one fetch through the window, then (extras) select all + copy, a right-click
// with the copy on the clipboard, its text made, and a find; (longline) the pane's events.
// Figures go to stdout.
int windowCase(int port, const QString& user, const QString& password, const std::string& command, const QString& mode)
{
    TFormMain form(Presets::make({}, {}, {}, {}));
    connectWindow(form, port, user, password);
    const Timing t = sendCommand(form, command);
    // The peak of the fetch itself; a copy of everything adds the text once more as UTF-16.
    const long fetchPeakKb = peakRssKb();
    auto* pane = form.findChild<ReplyPane*>("lBoxREsults");
    qint64 copyMs = -1;
    qint64 textMs = -1;  // a paste of it: the clipboard's text, made when asked for
    qint64 findMs = -1;
    double menuMs = -1;
    bool found = false;
    if (mode == QLatin1String("extras")) {
        QElapsedTimer clock;
        clock.start();
        pane->selectAll();
        pane->copy();
        copyMs = clock.elapsed();
        menuMs = rightClickMs(pane);
        clock.restart();
        const qsizetype copied = QApplication::clipboard()->text().size();
        textMs = clock.elapsed();
        QApplication::clipboard()->clear();
        if (copied == 0)
            std::fprintf(stderr, "nothing was copied\n");
        pane->setSelection(pane->store().end(), pane->store().end());
        clock.restart();
        found = pane->find(QString::fromLatin1(kNeedle).toUpper());
        findMs = clock.elapsed();
    } else if (mode == QLatin1String("longline")) {
        interactions(form, pane);
    }
    std::printf("RESULT %lld %lld %ld %lld %lld %zu %llu %d %ld %zu %lld %.2f %llu %.2f\n",
                static_cast<long long>(t.ms), static_cast<long long>(t.longestGap), fetchPeakKb,
                static_cast<long long>(copyMs), static_cast<long long>(findMs), t.lines,
                static_cast<unsigned long long>(pane->byteSize()), found ? 1 : 0, peakRssKb(), t.linesAtGap,
                static_cast<long long>(textMs), menuMs, static_cast<unsigned long long>(pane->store().bytesHeld()),
                t.cpuMs);
    std::fflush(stdout);
    return 0;
}

enum class Mode { Plain, Extras, LongLine };

struct Case {
    Case(const char* k, const char* n, const char* u, const char* p, std::string cmd, const char* path, double goal,
         Mode m, double rawGoal, std::uint64_t bytes = 0)
        : key(k), name(n), user(QString::fromLatin1(u)), password(QString::fromLatin1(p)), command(std::move(cmd)),
          curlPath(QString::fromLatin1(path)), goalRatio(goal), mode(m), rawGoalRatio(rawGoal), replyBytes(bytes)
    {
    }
    const char* key;
    const char* name;
    QString user;
    QString password;
    std::string command;
    QString curlPath;
    double goalRatio;  // against curl
    Mode mode;
    double rawGoalRatio;  // against the plain socket; 0: none
    std::uint64_t replyBytes;
    // A command of a few lines' reply, sent the same way in the same rounds: what a command
    // costs whatever its reply (the wait for the server, the window painted after the command
    // and after the reply), so that the cost per line leaves it out. Empty: none.
    std::string baseline;
    int maxRuns = 1000;
    std::vector<double> curl, raw, window, gap, rss, copy, find, rssWithCopy, gapLines, text, menu, held;
    // CPU time of the fetch, ms, and the keeping reader's wall clock.
    std::vector<double> curlCpu, rawCpu, keepCpu, windowCpu, keep;
    std::vector<double> keepBaseCpu, windowBaseCpu;  // CPU time of the baseline command, ms
    std::uint64_t wireBytes = 0;  // the reply as the keeping reader received it
    std::uint64_t wireLines = 0;
    std::map<std::string, std::vector<double>> eventMedian, eventWorst;
    std::vector<double> gapEvents, gapBlink;
    bool allFound = true;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double worst(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// A fetch by a peer: wall clock and CPU time, both in ms; ms < 0 when it failed.
struct PeerRun {
    qint64 ms = -1;
    double cpuMs = 0;
};

PeerRun timeCurl(int port, const Case& c)
{
    QProcess curl;
    QElapsedTimer clock;
    // curl's CPU comes back to this process as that of a child reaped.
    const double childrenBefore = cpuMs(RUSAGE_CHILDREN);
    clock.start();
    curl.start(
        QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
         QStringLiteral("pop3://%1:%2@127.0.0.1:%3/%4").arg(c.user, c.password, QString::number(port), c.curlPath)});
    if (!curl.waitForFinished(900000) || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return {};
    }
    PeerRun run;
    run.ms = clock.elapsed();
    run.cpuMs = cpuMs(RUSAGE_CHILDREN) - childrenBefore;
    return run;
}

// A plain blocking socket logs in, then sends the command and hands the socket to `read`,
// which reads the reply up to its final "." line (false on failure). Only the command is
// timed, as the window's figure leaves the log-in out too; the CPU time is this thread's.
template <class Read> PeerRun plainFetch(int port, const Case& c, const char* who, Read read)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<char> buffer(std::size_t{1} << 20);
    std::string tail;  // the last bytes seen, for an end split between two receives
    auto sendLine = [&](const std::string& line) {
        const std::string wire = line + "\r\n";
        return ::send(fd, wire.data(), wire.size(), 0) == static_cast<ssize_t>(wire.size());
    };
    // Reads until `end` has been seen; everything before it is dropped.
    auto readUntil = [&](const std::string& end) {
        tail.clear();
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return false;
            const std::size_t keep = std::min<std::size_t>(tail.size(), end.size());
            std::string_view seen(buffer.data(), static_cast<std::size_t>(n));
            const std::string joined = tail.substr(tail.size() - keep) + std::string(seen.substr(0, end.size()));
            if (joined.find(end) != std::string::npos || seen.find(end) != std::string_view::npos)
                return true;
            tail = std::string(seen.substr(seen.size() > end.size() ? seen.size() - end.size() : 0));
        }
    };
    PeerRun run;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && readUntil("\r\n")
        && sendLine("user " + c.user.toStdString()) && readUntil("\r\n") && sendLine("pass " + c.password.toStdString())
        && readUntil("\r\n")) {
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = cpuMs(RUSAGE_THREAD);
        if (sendLine(c.command) && read(fd, readUntil)) {
            run.cpuMs = cpuMs(RUSAGE_THREAD) - cpuBefore;
            run.ms = clock.elapsed();
        }
        sendLine("QUIT");
    }
    ::close(fd);
    if (run.ms < 0)
        std::fprintf(stderr, "the %s's fetch failed\n", who);
    return run;
}

// The floor: reads into one buffer, looking only for the reply's end. RFC 1939: the
// multi-line reply ends with a line of one "."; a data line that starts with a dot has it
// doubled, so CRLF "." CRLF comes only at the end.
PeerRun timeRawSocket(int port, const Case& c)
{
    return plainFetch(port, c, "plain socket", [](int, auto& readUntil) { return readUntil("\r\n.\r\n"); });
}

// What any program that keeps the reply pays: it is received straight into fresh 2 MiB
// chunks of the system's memory (faulted in and zeroed by the kernel as it comes, in the
// system's usual pages),
// and its lines are found and indexed (each line's end, four bytes a line), no byte
// copied but the unfinished line at a chunk's end. A line longer than its chunk grows it
// in place. Counts what it kept into `bytes` and `lines`.
PeerRun timeKeepingReader(int port, const Case& c, std::uint64_t& bytes, std::uint64_t& lines)
{
    constexpr std::size_t kChunk = std::size_t{2} << 20;
    constexpr std::size_t kReceive = std::size_t{1} << 20;
    struct Chunk {
        char* data;
        std::size_t capacity;
        std::size_t used;
        std::vector<std::uint32_t> ends;
    };
    std::vector<Chunk> chunks;
    auto fresh = [&](std::size_t capacity) {
        void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        chunks.push_back({static_cast<char*>(p), capacity, 0, {}});
        chunks.back().ends.reserve(capacity / 64);
        return true;
    };
    bytes = lines = 0;
    const PeerRun run = plainFetch(port, c, "keeping reader", [&](int fd, auto&) {
        if (!fresh(kChunk))
            return false;
        std::size_t lineStart = 0;  // in the last chunk
        for (;;) {
            Chunk* chunk = &chunks.back();
            if (chunk->capacity - chunk->used < kReceive / 4) {
                const std::size_t partial = chunk->used - lineStart;
                if (lineStart == 0) {
                    // One line fills the chunk: it grows where it is.
                    void* p = ::mremap(chunk->data, chunk->capacity, chunk->capacity * 2, MREMAP_MAYMOVE);
                    if (p == MAP_FAILED)
                        return false;
                    chunk->data = static_cast<char*>(p);
                    chunk->capacity *= 2;
                } else {
                    if (!fresh(std::max(kChunk, partial * 2)))
                        return false;
                    Chunk& before = chunks[chunks.size() - 2];
                    chunk = &chunks.back();
                    std::memcpy(chunk->data, before.data + lineStart, partial);
                    chunk->used = partial;
                    before.used = lineStart;
                    lineStart = 0;
                }
            }
            const ssize_t n =
                ::recv(fd, chunk->data + chunk->used, std::min(kReceive, chunk->capacity - chunk->used), 0);
            if (n <= 0)
                return false;
            bytes += static_cast<std::uint64_t>(n);
            const char* at = chunk->data + chunk->used;
            const char* end = at + n;
            chunk->used += static_cast<std::size_t>(n);
            while (const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
                const char* lineEnd = static_cast<const char*>(lf);
                const std::size_t length = static_cast<std::size_t>(lineEnd - chunk->data) - lineStart;
                chunk->ends.push_back(static_cast<std::uint32_t>(lineEnd - chunk->data));
                ++lines;
                if (length <= 2 && chunk->data[lineStart] == '.' && (length == 1 || chunk->data[lineStart + 1] == '\r'))
                    return true;
                lineStart = static_cast<std::size_t>(lineEnd - chunk->data) + 1;
                at = lineEnd + 1;
            }
        }
    });
    for (const Chunk& chunk : chunks)
        ::munmap(chunk.data, chunk.capacity);
    return run;
}

// Off with --no-events: the long line is fetched and measured, but no event is timed on it.
bool withEvents = true;

bool runWindowChild(const QString& self, int port, Case& c)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const char* mode = c.mode == Mode::Extras    ? "extras"
        : c.mode == Mode::LongLine && withEvents ? "longline"
                                                 : "plain";
    child.start(self,
                {QStringLiteral("--window"), QString::number(port), c.user, c.password,
                 QString::fromStdString(c.command), QString::fromLatin1(mode)});
    if (!child.waitForFinished(1800000) || child.exitCode() != 0) {
        std::fprintf(stderr, "the window run failed\n");
        return false;
    }
    bool ok = false;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("EVENT ")) {
            const QList<QByteArray> f = line.mid(6).split('|');
            c.eventMedian[f[0].toStdString()].push_back(f[1].toDouble());
            c.eventWorst[f[0].toStdString()].push_back(f[2].toDouble());
            continue;
        }
        if (line.startsWith("GAPS ")) {
            const QList<QByteArray> f = line.mid(5).split(' ');
            c.gapEvents.push_back(f[0].toDouble());
            c.gapBlink.push_back(f[1].toDouble());
            continue;
        }
        if (!line.startsWith("RESULT "))
            continue;
        const QList<QByteArray> f = line.mid(7).split(' ');
        c.window.push_back(f[0].toDouble());
        c.gap.push_back(f[1].toDouble());
        c.rss.push_back(f[2].toDouble() / 1024.0);
        if (f[3].toLongLong() >= 0)
            c.copy.push_back(f[3].toDouble());
        if (f[4].toLongLong() >= 0)
            c.find.push_back(f[4].toDouble());
        if (c.mode == Mode::Extras && f[7] != "1")
            c.allFound = false;
        c.rssWithCopy.push_back(f[8].toDouble() / 1024.0);
        c.gapLines.push_back(f[9].toDouble());
        if (f[10].toLongLong() >= 0)
            c.text.push_back(f[10].toDouble());
        if (f[11].toDouble() >= 0)
            c.menu.push_back(f[11].toDouble());
        c.held.push_back(f[12].toDouble() / (1 << 20));
        c.windowCpu.push_back(f.size() > 13 ? f[13].toDouble() : 0);
        ok = true;
    }
    return ok;
}

// The mail user's ids from the server's configuration: message files must belong to it.
void mailOwner(const QString& dir, uid_t& uid, gid_t& gid)
{
    uid = ::getuid();
    gid = ::getgid();
    QFile conf(dir + QStringLiteral("/dovecot.conf"));
    if (!conf.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : conf.readAll().split('\n')) {
        if (line.startsWith("mail_uid = "))
            if (const passwd* pw = ::getpwnam(line.mid(11).trimmed().constData()))
                uid = pw->pw_uid;
        if (line.startsWith("mail_gid = "))
            if (const group* gr = ::getgrnam(line.mid(11).trimmed().constData()))
                gid = gr->gr_gid;
    }
}

// Written straight into the maildir (tmp/, then renamed into new/), numbered by the time
// in its name: the delivery script would hold the whole message in memory.
template <class Fill> bool deliver(const QString& dir, const QString& user, long number, Fill fill)
{
    uid_t uid;
    gid_t gid;
    mailOwner(dir, uid, gid);
    const QString md = dir + QStringLiteral("/home/") + user + QStringLiteral("/Maildir/");
    const QString name = QStringLiteral("%1.M%2P1.bench").arg(1700000000 + number).arg(number);
    QFile file(md + QStringLiteral("tmp/") + name);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    fill(file);
    file.close();
    if (::chown(QFile::encodeName(file.fileName()).constData(), uid, gid) != 0)
        return false;
    return QFile::rename(file.fileName(), md + QStringLiteral("new/") + name);
}

// A mailbox of many small messages, written straight into the maildir: one delivery per
// message through the script would take longer than the measurement.
bool fillMailbox(const QString& dir, const QString& user, int count)
{
    for (long i = 1; i <= count; ++i)
        if (!deliver(dir, user, i,
                     [&](QFile& file) { file.write("From: a@b\nSubject: " + QByteArray::number(i) + "\n\nx\n"); }))
            return false;
    return true;
}

// With --busy: a fixed CPU load on every core while the rounds run (a mail server, a
// browser, a build on the same machine), so the ratios are those a busy machine's user sees.
bool busy = false;

class BusyLoad {
public:
    explicit BusyLoad(bool on)
    {
        if (!on)
            return;
        // The cores this process may run on (taskset narrows them), not the machine's.
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        const int usable = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
        const unsigned cores = usable > 0 ? unsigned(usable) : std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            threads_.emplace_back([this] {
                std::uint64_t x = 1;
                while (!stop_.load(std::memory_order_relaxed))
                    for (int k = 0; k < 100000; ++k)
                        x = x * 6364136223846793005u + 1442695040888963407u;
                sink_.fetch_add(x, std::memory_order_relaxed);
            });
    }
    ~BusyLoad()
    {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sink_{0};
    std::vector<std::thread> threads_;
};

int dovecotSection(const QString& self, int runs, const std::set<std::string>& wanted)
{
    DovecotFixture server;
    if (!server.ok()) {
        std::fprintf(stderr, "Dovecot could not start: %s\n", qPrintable(server.error()));
        return 1;
    }
    std::printf("\nPreparing Dovecot on port %d...\n", server.port());
    std::fflush(stdout);
    // alice: 1 = 20 MB, 2 = 200 MB, 3 = one line of 64 MiB, 4 = 1 GB; each only when asked for.
    struct Big {
        const char* key;
        long number;
        std::uint64_t bytes;
        bool oneLine;
    };
    const Big bigs[] = {{"20mb", 1, 20u << 20, false},
                        {"200mb", 2, 200u << 20, false},
                        {"longline", 3, 64u << 20, true},
                        {"1gb", 4, 1000000000, false}};
    std::map<std::string, std::uint64_t> sizes;
    for (const Big& big : bigs) {
        // Numbers stay as listed whichever messages are there: the missing ones are small.
        const bool want = wanted.count(big.key) > 0 || (std::string(big.key) == "20mb" && wanted.count("menu"));
        const bool ok = deliver(server.dir(), QStringLiteral("alice"), big.number, [&](QFile& file) {
            if (!want) {
                file.write("From: a@b\nSubject: not measured\n\nx\n");
                return;
            }
            sizes[big.key] = writeMessage(big.bytes, big.oneLine, [&](const QByteArray& piece) { file.write(piece); });
        });
        if (!ok) {
            std::fprintf(stderr, "cannot add a message for %s\n", big.key);
            return 1;
        }
    }
    if (wanted.count("list") && !fillMailbox(server.dir(), QStringLiteral("bob"), 100000)) {
        std::fprintf(stderr, "cannot fill bob's mailbox\n");
        return 1;
    }

    std::vector<Case> cases;
    if (wanted.count("list")) {
        cases.emplace_back("list", "LIST of 100 000", "bob", "hunter2", "LIST", "", 2.0, Mode::Plain, 0.0);
        cases.back().baseline = "CAPA";
    }
    if (wanted.count("20mb"))
        cases.emplace_back("20mb", "RETR of 20 MB", "alice", "secret", "RETR 1", "1", 2.0, Mode::Extras, 0.0,
                           sizes["20mb"]);
    if (wanted.count("200mb"))
        cases.emplace_back("200mb", "RETR of 200 MB", "alice", "secret", "RETR 2", "2", 3.0, Mode::Extras, 1.3,
                           sizes["200mb"]);
    if (wanted.count("longline"))
        cases.emplace_back("longline", "one 64 MiB line", "alice", "secret", "RETR 3", "3", 3.0, Mode::LongLine, 2.0,
                           sizes["longline"]);
    if (wanted.count("1gb"))
        cases.emplace_back("1gb", "RETR of 1 GB", "alice", "secret", "RETR 4", "4", 3.0, Mode::Plain, 1.3,
                           sizes["1gb"]);
    for (Case& c : cases)
        if (c.replyBytes > (100u << 20))
            c.maxRuns = c.replyBytes > (500u << 20) ? 2 : 3;
    // Dovecot indexes a mailbox at its first opening, and the page cache fills: neither
    // belongs to what is measured.
    for (Case& c : cases)
        timeCurl(server.port(), c);

    {
        const BusyLoad load(busy);
        for (int run = 1; run <= runs; ++run) {
            for (Case& c : cases) {
                if (run > c.maxRuns)
                    continue;
                const PeerRun curl = timeCurl(server.port(), c);
                const PeerRun raw = timeRawSocket(server.port(), c);
                const PeerRun keep = timeKeepingReader(server.port(), c, c.wireBytes, c.wireLines);
                if (curl.ms < 0 || raw.ms < 0 || keep.ms < 0 || !runWindowChild(self, server.port(), c))
                    return 1;
                c.curl.push_back(static_cast<double>(curl.ms));
                c.raw.push_back(static_cast<double>(raw.ms));
                c.keep.push_back(static_cast<double>(keep.ms));
                c.curlCpu.push_back(curl.cpuMs);
                c.rawCpu.push_back(raw.cpuMs);
                c.keepCpu.push_back(keep.cpuMs);
                if (!c.baseline.empty()) {
                    Case base = c;
                    base.command = c.baseline;
                    base.window.clear();
                    base.windowCpu.clear();
                    std::uint64_t baseBytes = 0;
                    std::uint64_t baseLines = 0;
                    const PeerRun keepBase = timeKeepingReader(server.port(), base, baseBytes, baseLines);
                    if (keepBase.ms < 0 || !runWindowChild(self, server.port(), base))
                        return 1;
                    c.keepBaseCpu.push_back(keepBase.cpuMs);
                    c.windowBaseCpu.push_back(base.windowCpu.back());
                    std::printf("        %s (baseline) CPU ms: keeping %.2f  window %.2f\n", c.baseline.c_str(),
                                keepBase.cpuMs, base.windowCpu.back());
                }
                std::printf("  run %d %-16s curl %6lld ms  socket %6lld ms  keeping %6lld ms  window %6.0f ms  gap "
                            "%4.0f ms (ended with %.0f lines shown)  peak RSS %6.1f MB (%6.1f MB at the end)\n"
                            "        CPU ms: curl %.2f  socket %.2f  keeping %.2f  window %.2f\n",
                            run, c.name, static_cast<long long>(curl.ms), static_cast<long long>(raw.ms),
                            static_cast<long long>(keep.ms), c.window.back(), c.gap.back(), c.gapLines.back(),
                            c.rss.back(), c.rssWithCopy.back(), curl.cpuMs, raw.cpuMs, keep.cpuMs, c.windowCpu.back());
                std::fflush(stdout);
            }
        }
    }

    std::printf("\nMedians of interleaved runs (window run in a child process each; MB = 2^20 bytes)%s:\n",
                busy ? ", with a CPU load on every core" : "");
    bool allMet = true;
    auto verdict = [&](bool met) {
        allMet = allMet && met;
        return met ? "ok" : "MISSED";
    };
    for (const Case& c : cases) {
        const double curl = median(c.curl);
        const double raw = median(c.raw);
        const double window = median(c.window);
        const double ratio = curl > 0 ? window / curl : 0;
        const double rawRatio = raw > 0 ? window / raw : 0;
        std::printf("%-16s %zu runs: curl %7.0f ms  socket %7.0f ms  window %7.0f ms\n", c.name, c.window.size(), curl,
                    raw, window);
        std::printf("%-16s window/curl %5.2f (goal <= %.1f: %s)  window/socket %5.2f", "", ratio, c.goalRatio,
                    verdict(ratio <= c.goalRatio), rawRatio);
        if (c.rawGoalRatio > 0)
            std::printf(" (goal <= %.1f: %s)", c.rawGoalRatio, verdict(rawRatio <= c.rawGoalRatio));
        std::printf("\n");
        std::printf("%-16s keeping reader %7.0f ms: window/keeping %5.2f\n", "", median(c.keep),
                    median(c.keep) > 0 ? window / median(c.keep) : 0);
        if (c.wireBytes > 0) {
            // CPU per MiB of the reply (user + system): the figure that holds on a busy machine.
            const double mib = static_cast<double>(c.wireBytes) / (1 << 20);
            const double windowCpu = median(c.windowCpu) / mib;
            const double keepCpu = median(c.keepCpu) / mib;
            std::printf("%-16s CPU ms per MiB: window %.2f  keeping reader %.2f  socket %.2f  curl %.2f;  "
                        "window/keeping %.2f",
                        "", windowCpu, keepCpu, median(c.rawCpu) / mib, median(c.curlCpu) / mib,
                        keepCpu > 0 ? windowCpu / keepCpu : 0);
            const double cpuGoal = c.mode == Mode::LongLine ? 1.5 : 2.0;
            if (c.baseline.empty())
                std::printf(" (goal <= %.1f: %s)\n", cpuGoal, verdict(keepCpu > 0 && windowCpu / keepCpu <= cpuGoal));
            else
                std::printf(" (the whole command: the goal is per line, below)\n");
            if (c.wireLines > 1000)
                std::printf("%-16s CPU us per line (%llu lines): window %.3f  keeping reader %.3f\n", "",
                            static_cast<unsigned long long>(c.wireLines), 1e3 * median(c.windowCpu) / c.wireLines,
                            1e3 * median(c.keepCpu) / c.wireLines);
            if (!c.baseline.empty() && c.wireLines > 0) {
                // The reply's lines alone: each round's command less its baseline, then the median.
                std::vector<double> windowLines, keepLines;
                for (std::size_t i = 0; i < c.windowCpu.size() && i < c.windowBaseCpu.size(); ++i)
                    windowLines.push_back(c.windowCpu[i] - c.windowBaseCpu[i]);
                for (std::size_t i = 0; i < c.keepCpu.size() && i < c.keepBaseCpu.size(); ++i)
                    keepLines.push_back(c.keepCpu[i] - c.keepBaseCpu[i]);
                const double windowPerLine = 1e3 * median(windowLines) / c.wireLines;
                const double keepPerLine = 1e3 * median(keepLines) / c.wireLines;
                const double lineRatio = keepPerLine > 0 ? windowPerLine / keepPerLine : 0;
                std::printf("%-16s CPU us per line beyond a command's own cost (%s in the same rounds: window %.2f ms, "
                            "keeping reader %.2f ms): window %.3f  keeping reader %.3f;  window/keeping %.2f (goal <= "
                            "2.0: %s)\n",
                            "", c.baseline.c_str(), median(c.windowBaseCpu), median(c.keepBaseCpu), windowPerLine,
                            keepPerLine, lineRatio, verdict(keepPerLine > 0 && lineRatio <= 2.0));
            }
        }
        std::printf("%-16s longest 10 ms timer gap while fetching: median %4.0f ms, worst %4.0f ms (goal <= 50: %s)\n",
                    "", median(c.gap), worst(c.gap), verdict(worst(c.gap) <= 50));
        if (median(c.gapLines) <= 5)
            std::printf("%-16s (that gap ended before the reply's first line: the server was silent for longer than "
                        "the line connection's read slice)\n",
                        "");
        if (c.replyBytes > 0) {
            const double replyMb = static_cast<double>(c.replyBytes) / (1 << 20);
            const double factor = c.mode == Mode::LongLine ? 1.5 : c.rawGoalRatio > 0 ? 1.15 : 1.5;
            const double peak = c.mode == Mode::LongLine ? median(c.rssWithCopy) : median(c.rss);
            const double goal = 60 + factor * replyMb;
            std::printf("%-16s peak RSS %6.1f MB for a %.1f MB reply (goal <= 60 + %.2f x = %.1f MB: %s); the store "
                        "holds %.1f MB\n",
                        "", peak, replyMb, factor, goal, verdict(peak <= goal), median(c.held));
        } else {
            std::printf("%-16s peak RSS %6.1f MB; the store holds %.1f MB\n", "", median(c.rss), median(c.held));
        }
        if (c.mode == Mode::Extras) {
            std::printf("%-16s select all + copy %5.0f ms (goal <= 200: %s), find near the end %4.0f ms (goal <= "
                        "100: %s)%s\n",
                        "", median(c.copy), c.replyBytes < (100u << 20) ? verdict(median(c.copy) <= 200) : "-",
                        median(c.find), c.replyBytes < (100u << 20) ? verdict(median(c.find) <= 100) : "-",
                        c.allFound ? "" : "  THE WORD WAS NOT FOUND");
            std::printf("%-16s right-click with it on the clipboard %6.1f ms", "", median(c.menu));
            if (c.replyBytes > (100u << 20))
                std::printf(" (goal <= 10: %s)", verdict(median(c.menu) <= 10));
            std::printf("; pasting it (the clipboard's text made on request) %.0f ms\n", median(c.text));
        }
        if (c.mode == Mode::LongLine && !c.gapEvents.empty()) {
            for (const auto& [name, medians] : c.eventMedian) {
                const double w = worst(c.eventWorst.at(name));
                std::printf("%-16s %-16s work median %8.2f ms, worst %8.2f ms (goal <= 16: %s)\n", "", name.c_str(),
                            median(medians), w, verdict(median(medians) <= 16));
            }
            std::printf("%-16s longest 10 ms timer gap among those events %4.0f ms (goal <= 50: %s); caret blinking "
                        "alone %4.0f ms (goal <= 50: %s)\n",
                        "", worst(c.gapEvents), verdict(worst(c.gapEvents) <= 50), worst(c.gapBlink),
                        verdict(worst(c.gapBlink) <= 50));
        }
    }
    std::printf("%s\n", allMet ? "All goals met." : "Some goals missed.");
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QApplication::arguments();
    if (args.value(1) == QLatin1String("--window") && args.size() >= 7)
        return windowCase(args[2].toInt(), args[3], args[4], args[5].toStdString(), args[6]);

    int runs = 5;
    std::set<std::string> wanted = {"fake", "list", "20mb", "200mb"};
    for (int i = 1; i < args.size(); ++i) {
        if (args[i].startsWith(QLatin1String("--cases="))) {
            wanted.clear();
            for (const QString& name : args[i].mid(8).split(QLatin1Char(','), Qt::SkipEmptyParts))
                wanted.insert(name.toStdString());
        } else if (args[i] == QLatin1String("--no-events")) {
            withEvents = false;
        } else if (args[i] == QLatin1String("--busy")) {
            busy = true;
        } else if (args[i] == QLatin1String("--heavy")) {
            wanted.insert("longline");
            wanted.insert("1gb");
        } else if (args[i].toInt() > 0) {
            runs = args[i].toInt();
        } else {
            std::fprintf(
                stderr,
                "usage: %s [RUNS] [--cases=fake,list,20mb,200mb,longline,1gb] [--heavy] [--no-events] [--busy]\n"
                "  default: fake,list,20mb,200mb; --heavy adds longline (one 64 MiB line) and 1gb;\n"
                "  --no-events fetches the long line without timing the pane's events on it;\n"
                "  --busy runs a fixed CPU load on every core during the rounds\n",
                qPrintable(args[0]));
            return 2;
        }
    }
    if (wanted.count("fake")) {
        std::printf("Fake server, in process:\n");
        runFake("LIST of 100000 messages", "LIST", benchreplies::listReply(100000));
        runFake("RETR of 20 MB", "RETR 1", benchreplies::retrReply(20u * 1024 * 1024));
    }
    wanted.erase("fake");
    if (wanted.empty())
        return 0;
    return dovecotSection(QApplication::applicationFilePath(), runs, wanted);
}
