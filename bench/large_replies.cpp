// Prints how long the window takes to show very large replies, and the longest time the
// window went without handling its events meanwhile (what a person would feel as a freeze).
//
// Part one: a scripted fake server, in this process. Part two: a private Dovecot with a
// 20 MB and a 200 MB message and a mailbox of 100 000 messages; each fetch is timed through
// the window and with curl on the same message, interleaved, several runs, and the medians
// compared. Each window run is a child process of its own, so its peak memory is its own.
#include "support/DovecotFixture.h"
#include "support/FakePop3Server.h"
#include "window/ClientMain.h"
#include "pane/ReplyPane.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace testsupport;

namespace {

// The word the find timing looks for, near the end of each big message.
constexpr const char* kNeedle = "Zebrafinch";

std::string listReply(int count)
{
    std::string reply = "+OK " + std::to_string(count) + " messages:\r\n";
    for (int i = 1; i <= count; ++i)
        reply += std::to_string(i) + " " + std::to_string(1000 + i) + "\r\n";
    return reply + ".\r\n";
}

std::string retrReply(std::size_t bytes)
{
    std::string reply = "+OK message follows\r\n";
    const std::string line = "The quick brown fox jumps over the lazy dog, again and again and again.\r\n";
    while (reply.size() < bytes)
        reply += line;
    return reply + ".\r\n";
}

// A message of about `bytes` with LF ends, Latin and Windows-1251 lines, and the find word
// in its last lines.
QByteArray bigMessage(std::size_t bytes)
{
    QByteArray message = "From: bob@example.org\nTo: alice@example.org\nSubject: big\n"
                         "Content-Type: text/plain; charset=windows-1251\n\n";
    message.reserve(static_cast<qsizetype>(bytes + 1024));
    const QByteArray latin = "The quick brown fox jumps over the lazy dog, again and again and again.\n";
    const QByteArray cyrillic = QByteArray::fromStdString(
        TFormMain::toBytes(QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю.\n")));
    bool needlePlaced = false;
    for (int i = 0; static_cast<std::size_t>(message.size()) < bytes; ++i) {
        message += (i % 4 == 3) ? cyrillic : latin;
        if (!needlePlaced && static_cast<std::size_t>(message.size()) > bytes - bytes / 200) {
            message += QByteArray("a line with the ") + kNeedle + " in it\n";
            needlePlaced = true;
        }
    }
    return message;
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

struct Timing {
    qint64 ms = 0;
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
    sinceTick.start();
    ticker.start(10);
    QTest::keyClick(edit, Qt::Key_Return);
    // Shown in full: the last line painted.
    pane->flushPending();
    pane->viewport()->repaint();
    Timing timing;
    timing.ms = total.elapsed();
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

// The child: one fetch through the window, then select all + copy and a find; one line of
// figures on stdout.
int windowCase(int port, const QString& user, const QString& password, const std::string& command, bool extras)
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
    bool found = false;
    if (extras) {
        QElapsedTimer clock;
        clock.start();
        pane->selectAll();
        pane->copy();
        copyMs = clock.elapsed();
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
    }
    std::printf("RESULT %lld %lld %ld %lld %lld %zu %llu %d %ld %zu %lld\n", static_cast<long long>(t.ms),
                static_cast<long long>(t.longestGap), fetchPeakKb, static_cast<long long>(copyMs),
                static_cast<long long>(findMs), t.lines, static_cast<unsigned long long>(pane->byteSize()),
                found ? 1 : 0, peakRssKb(), t.linesAtGap, static_cast<long long>(textMs));
    std::fflush(stdout);
    return 0;
}

struct Case {
    Case(const char* n, const char* u, const char* p, std::string cmd, const char* path, double goal,
         std::uint64_t bytes = 0)
        : name(n), user(QString::fromLatin1(u)), password(QString::fromLatin1(p)), command(std::move(cmd)),
          curlPath(QString::fromLatin1(path)), goalRatio(goal), replyBytes(bytes)
    {
    }
    const char* name;
    QString user;
    QString password;
    std::string command;
    QString curlPath;
    double goalRatio;
    std::uint64_t replyBytes;
    std::vector<double> curl, window, gap, rss, copy, find, rssWithCopy, gapLines, text;
    bool allFound = true;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

qint64 timeCurl(int port, const Case& c)
{
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start(
        QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
         QStringLiteral("pop3://%1:%2@127.0.0.1:%3/%4").arg(c.user, c.password, QString::number(port), c.curlPath)});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return -1;
    }
    return clock.elapsed();
}

bool runWindowChild(const QString& self, int port, Case& c)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self,
                {QStringLiteral("--window"), QString::number(port), c.user, c.password,
                 QString::fromStdString(c.command), c.replyBytes > 0 ? "extras" : "plain"});
    if (!child.waitForFinished(900000) || child.exitCode() != 0) {
        std::fprintf(stderr, "the window run failed\n");
        return false;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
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
        if (c.replyBytes > 0 && f[7] != "1")
            c.allFound = false;
        c.rssWithCopy.push_back(f[8].toDouble() / 1024.0);
        c.gapLines.push_back(f[9].toDouble());
        if (f[10].toLongLong() >= 0)
            c.text.push_back(f[10].toDouble());
        return true;
    }
    return false;
}

// A mailbox of many small messages, written straight into the maildir: one delivery per
// message through the script would take longer than the measurement.
bool fillMailbox(const QString& dir, const QString& user, int count)
{
    const QString md = dir + QStringLiteral("/home/") + user + QStringLiteral("/Maildir/new/");
    QFile conf(dir + QStringLiteral("/dovecot.conf"));
    if (!conf.open(QIODevice::ReadOnly))
        return false;
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    for (const QByteArray& line : conf.readAll().split('\n')) {
        if (line.startsWith("mail_uid = "))
            if (const passwd* pw = ::getpwnam(line.mid(11).trimmed().constData()))
                uid = pw->pw_uid;
        if (line.startsWith("mail_gid = "))
            if (const group* gr = ::getgrnam(line.mid(11).trimmed().constData()))
                gid = gr->gr_gid;
    }
    const long base = 1700000000;
    for (int i = 1; i <= count; ++i) {
        const QString name = md + QStringLiteral("%1.M%2P1.bench").arg(base + i).arg(i);
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("From: a@b\nSubject: " + QByteArray::number(i) + "\n\nx\n");
        file.close();
        if (::chown(QFile::encodeName(name).constData(), uid, gid) != 0)
            return false;
    }
    return true;
}

int dovecotSection(const QString& self, int runs)
{
    DovecotFixture server;
    if (!server.ok()) {
        std::fprintf(stderr, "Dovecot could not start: %s\n", qPrintable(server.error()));
        return 1;
    }
    std::printf("\nPreparing Dovecot on port %d: a 20 MB and a 200 MB message, 100 000 small ones...\n", server.port());
    std::fflush(stdout);
    std::uint64_t sizes[2] = {};
    for (int k = 0; k < 2; ++k) {
        const QByteArray message = bigMessage(k == 0 ? 20u << 20 : 200u << 20);
        sizes[k] = static_cast<std::uint64_t>(message.size());
        if (!server.addMessage(QStringLiteral("alice"), message)) {
            std::fprintf(stderr, "cannot add a message: %s\n", qPrintable(server.error()));
            return 1;
        }
    }
    if (!fillMailbox(server.dir(), QStringLiteral("bob"), 100000)) {
        std::fprintf(stderr, "cannot fill bob's mailbox\n");
        return 1;
    }

    std::vector<Case> cases;
    cases.emplace_back("LIST of 100 000", "bob", "hunter2", "LIST", "", 2.0);
    cases.emplace_back("RETR of 20 MB", "alice", "secret", "RETR 1", "1", 2.0, sizes[0]);
    cases.emplace_back("RETR of 200 MB", "alice", "secret", "RETR 2", "2", 3.0, sizes[1]);
    // Dovecot indexes a mailbox at its first opening, and the page cache fills: neither
    // belongs to what is measured.
    for (Case& c : cases)
        timeCurl(server.port(), c);

    for (int run = 1; run <= runs; ++run) {
        for (Case& c : cases) {
            if (run > 3 && c.replyBytes > (100u << 20))
                continue;  // the 200 MB case: three runs are enough
            const qint64 curl = timeCurl(server.port(), c);
            if (curl < 0 || !runWindowChild(self, server.port(), c))
                return 1;
            c.curl.push_back(static_cast<double>(curl));
            std::printf("  run %d %-18s curl %6lld ms  window %6.0f ms  gap %4.0f ms (ended with %.0f lines shown)  "
                        "peak RSS %6.1f MB (%6.1f MB after copying all)\n",
                        run, c.name, static_cast<long long>(curl), c.window.back(), c.gap.back(), c.gapLines.back(),
                        c.rss.back(), c.rssWithCopy.back());
            std::fflush(stdout);
        }
    }

    std::printf("\nMedians of %d interleaved runs (window run in a child process each):\n", runs);
    bool allMet = true;
    auto verdict = [&](bool met) {
        allMet = allMet && met;
        return met ? "ok" : "MISSED";
    };
    for (const Case& c : cases) {
        const double curl = median(c.curl);
        const double window = median(c.window);
        const double ratio = curl > 0 ? window / curl : 0;
        std::printf("%-18s curl %7.0f ms  window %7.0f ms  ratio %5.2f (goal <= %.0f: %s)\n", c.name, curl, window,
                    ratio, c.goalRatio, verdict(ratio <= c.goalRatio));
        const double worstGap = *std::max_element(c.gap.begin(), c.gap.end());
        std::printf("%-18s longest 10 ms timer gap: median %4.0f ms, worst %4.0f ms (goal <= 50: %s)\n", "",
                    median(c.gap), worstGap, verdict(worstGap <= 50));
        if (median(c.gapLines) <= 5)
            std::printf("%-18s (that gap ended before the reply's first line: the server was silent for longer than "
                        "the line connection's read slice)\n",
                        "");
        if (c.replyBytes > 0) {
            const double replyMb = static_cast<double>(c.replyBytes) / (1 << 20);
            const double rss = median(c.rss);
            const double goal = 60 + 1.5 * replyMb;
            std::printf("%-18s peak RSS %6.1f MB for a %.1f MB reply (goal <= %.1f MB: %s)\n", "", rss, replyMb, goal,
                        verdict(rss <= goal));
            std::printf("%-18s select all + copy %5.0f ms (goal <= 200: %s), find near the end %4.0f ms (goal <= "
                        "100: %s)%s\n",
                        "", median(c.copy), c.replyBytes < (100u << 20) ? verdict(median(c.copy) <= 200) : "-",
                        median(c.find), c.replyBytes < (100u << 20) ? verdict(median(c.find) <= 100) : "-",
                        c.allFound ? "" : "  THE WORD WAS NOT FOUND");
            std::printf("%-18s (pasting it: the clipboard's text made on request %.0f ms)\n", "", median(c.text));
        } else {
            std::printf("%-18s peak RSS %6.1f MB\n", "", median(c.rss));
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
        return windowCase(args[2].toInt(), args[3], args[4], args[5].toStdString(), args[6] == "extras");

    const int runs = args.value(1).toInt() > 0 ? args.value(1).toInt() : 5;
    std::printf("Fake server, in process:\n");
    runFake("LIST of 100000 messages", "LIST", listReply(100000));
    runFake("RETR of 20 MB", "RETR 1", retrReply(20u * 1024 * 1024));
    return dovecotSection(QApplication::applicationFilePath(), runs);
}
