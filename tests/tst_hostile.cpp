// Hostile servers against the real window: each row is a scripted server that misbehaves
// after the log-in and what a person does meanwhile. Every row must leave the program
// alive, the window's event loop never stopped for long, the window's own texts, and
// every line once shown still shown.
#include "mail/MailExchange.h"
#include "mail/TIdTCPClient.h"
#include "support/FakePop3Server.h"
#include "support/ModalCloser.h"
#include "support/WindowDriver.h"
#include "window/ReplyPane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const QString kTooManyWaiting =
    QStringLiteral("Слишком много команд ждут ответа сервера. Дождитесь ответа или нажмите DisConnect.");

// Far above any wait the window makes on purpose, far below what a person takes for a
// hung program.
constexpr qint64 kFreezeBoundMs = 1000;

Script loginScript()
{
    return {Send("+OK ready\r\n"), ExpectLine("user alice"), Send("+OK\r\n"), ExpectLine("pass secret"),
            Send("+OK Logged in.\r\n")};
}

Script operator+(Script a, const Script& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The lines the log-in puts into the reply pane.
const QStringList kLoginLines = {QStringLiteral("+OK ready"), QStringLiteral("+OK"), QStringLiteral("+OK Logged in."),
                                 QStringLiteral(" ")};

// Watches the window's event loop with a 10 ms timer: the longest time between two ticks
// is how long the window could not react. It also sees the reply pane only ever grow.
class EventLoopWatch : public QObject {
public:
    explicit EventLoopWatch(ReplyPane* pane) : pane_(pane)
    {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, &EventLoopWatch::tick);
        clock_.start();
        timer_.start();
    }
    void stop()
    {
        tick();
        timer_.stop();
    }
    qint64 longestGapMs() const { return longestGap_; }
    bool paneShrank() const { return shrank_; }

private:
    void tick()
    {
        longestGap_ = std::max(longestGap_, clock_.restart());
        const std::size_t lines = pane_->lineCount();
        shrank_ = shrank_ || lines < lines_;
        lines_ = lines;
    }

    ReplyPane* pane_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longestGap_ = 0;
    std::size_t lines_ = 0;
    bool shrank_ = false;
};

// One hostile server, logged in, with the window that talks to it.
struct Session {
    explicit Session(const Script& afterLogin) : server(loginScript() + afterLogin) {}

    FakePop3Server server;
    WindowDriver w;
    ModalCloser closer;

    // The pane's lines after the log-in.
    QStringList replies() { return w.lines().mid(kLoginLines.size()); }
    int commandsReceived(const std::string& line) const
    {
        const std::string all = server.received();
        int count = 0;
        for (std::size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + line.size()))
            ++count;
        return count;
    }
};

struct Hostile {
    const char* name;
    Script server;  // what the server does after the log-in
    std::size_t maxLineLength = mail::TIdTCPClient::kDefaultMaxLineLength;
    std::function<void(Session&)> act;  // what the person does
    // The boxes seen, in order; none when the row's check counts them itself.
    std::optional<QStringList> boxes;
    QString status;
    std::function<void(Session&)> check;  // what the pane and the server must show
    qint64 freezeBoundMs = kFreezeBoundMs;
};

std::string manyLines(int count, const char* prefix)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += prefix + std::to_string(i) + "\r\n";
    return text;
}

// One line of HTML mail written without line breaks: tags and words, `size` bytes.
std::string htmlLine(std::size_t size)
{
    static const std::string piece = "<p>Mail with long lines exists, <b>HTML</b> written in one go.</p> ";
    std::string line;
    while (line.size() + piece.size() <= size)
        line += piece;
    line.append(size - line.size(), 'x');
    return line;
}

// Enter pressed more often than the exchanges may nest, every press landing while all
// earlier ones still wait on a silent server; then DisConnect. The presses come from a
// timer, as a held-down key repeats: each runs as soon as the innermost wait lets the
// window handle its events, inside all the exchanges before it.
constexpr int kStormEnters = mail::MailExchange::kMaxNestedCommands + 16;

void enterStorm(Session& s)
{
    s.w.command()->setText(QStringLiteral("NOOP"));
    int pressed = 0;
    bool disconnected = false;
    // A timer is never run again from inside its own handler, so each press first sets
    // up the next one.
    std::function<void()> press;
    press = [&] {
        if (pressed < kStormEnters) {
            ++pressed;
            QTimer::singleShot(2, &s.w.form, press);
            // Returns once this exchange has ended (or at once when it is refused).
            QTest::keyClick(s.w.command(), Qt::Key_Return);
            return;
        }
        // A person clicks only when no box stands in the way.
        if (QApplication::activeModalWidget() != nullptr) {
            QTimer::singleShot(2, &s.w.form, press);
            return;
        }
        disconnected = true;
        s.w.disconnect();
    };
    QTimer::singleShot(0, &s.w.form, press);
    QTRY_VERIFY_WITH_TIMEOUT(disconnected && QApplication::activeModalWidget() == nullptr, 120000);
    // Every waiting exchange has ended with its box by now; the stack is back here.
    QTRY_COMPARE(s.w.status(), kDisconnected);
    QCOMPARE(pressed, kStormEnters);
}

const std::vector<Hostile>& hostileServers()
{
    static const std::string line16385(16385, 'x');
    static const std::string lineOf1MB = htmlLine(1 << 20);
    static const std::string overLimit(5000, 'o');
    static const std::string flood = manyLines(100000, "flood ");
    static const std::vector<Hostile> rows = {
        {"a line of 16385 bytes, then the next command",
         {ExpectLine("RETR 1"), Send("+OK\r\n" + line16385 + "\r\n.\r\n"), ExpectLine("NOOP"), Send("+OK next\r\n"),
          Hold()},
         mail::TIdTCPClient::kDefaultMaxLineLength,
         [](Session& s) {
             s.w.type(QStringLiteral("RETR 1"));
             s.w.type(QStringLiteral("NOOP"));
         },
         QStringList(),
         kConnected,
         [](Session& s) {
             QCOMPARE(s.replies(), QStringList({"+OK", QString::fromStdString(line16385), ".", "+OK next"}));
         }},

        {"a line of 1 MB, then the next command",
         {ExpectLine("RETR 1"), Send("+OK\r\n" + lineOf1MB + "\r\n.\r\n"), ExpectLine("NOOP"), Send("+OK next\r\n"),
          Hold()},
         mail::TIdTCPClient::kDefaultMaxLineLength,
         [](Session& s) {
             s.w.type(QStringLiteral("RETR 1"));
             s.w.type(QStringLiteral("NOOP"));
         },
         QStringList(),
         kConnected,
         [](Session& s) {
             QCOMPARE(s.replies(), QStringList({"+OK", QString::fromStdString(lineOf1MB), ".", "+OK next"}));
         }},

        {"a line over the set limit ends the connection",
         {ExpectLine("RETR 1"), Send("+OK\r\nbefore\r\n" + overLimit + "\r\nafter\r\n.\r\n"), WaitForClientClose(5000)},
         4096,
         [](Session& s) {
             s.w.type(QStringLiteral("RETR 1"));
             QVERIFY(!s.w.form.Client.connected());
             // Nothing left to say QUIT to: DisConnect only reports.
             s.w.disconnect();
         },
         QStringList{kReadError},
         kDisconnected,
         [](Session& s) {
             QCOMPARE(s.replies(), QStringList({"+OK", "before"}));
             QVERIFY(s.server.waitFinished(5000));
             QCOMPARE(s.commandsReceived("QUIT"), 0);
         }},

        {"a flood of 100000 lines",
         {ExpectLine("LIST"), Send("+OK\r\n" + flood + ".\r\n"), Hold()},
         mail::TIdTCPClient::kDefaultMaxLineLength,
         [](Session& s) { s.w.type(QStringLiteral("LIST")); },
         QStringList(),
         kConnected,
         [](Session& s) {
             const QStringList replies = s.replies();
             QCOMPARE(replies.size(), 100002);
             QCOMPARE(replies.at(1), QStringLiteral("flood 0"));
             QCOMPARE(replies.at(100000), QStringLiteral("flood 99999"));
             QCOMPARE(replies.last(), QStringLiteral("."));
         }},

        {"a reply trickling a byte at a time",
         {ExpectLine("LIST"),
          SendChunks({"+",  "O",  "K", " ", "2", "\r", "\n", "1",  " ",  "1", "2",  "0",
                      "\r", "\n", "2", " ", "2", "0",  "0",  "\r", "\n", ".", "\r", "\n"},
                     40),
          Hold()},
         mail::TIdTCPClient::kDefaultMaxLineLength,
         [](Session& s) { s.w.type(QStringLiteral("LIST")); },
         QStringList(),
         kConnected,
         [](Session& s) {
             QCOMPARE(s.replies(), QStringList({"+OK 2", "1 120", "2 200", "."}));
         }},

        {"Enter pressed again and again while the server is silent",
         {Hold()},
         mail::TIdTCPClient::kDefaultMaxLineLength,
         enterStorm,
         std::nullopt,  // counted below: the storm's boxes depend on how the presses fall
         kDisconnected,
         [](Session& s) {
             const QStringList texts = s.closer.texts();
             // Exactly as many commands went out as may wait at once, the rest were
             // refused without a byte sent; every one that went out ended with its box.
             QCOMPARE(s.commandsReceived("NOOP\r\n"), mail::MailExchange::kMaxNestedCommands);
             QVERIFY(texts.count(kReadError) >= mail::MailExchange::kMaxNestedCommands);
             QVERIFY(texts.contains(kTooManyWaiting));
             QCOMPARE(texts.count(kReadError) + texts.count(kTooManyWaiting), texts.size());
             QVERIFY(!s.w.form.Client.connected());
             QCOMPARE(s.replies(), QStringList());
         }},
    };
    return rows;
}

}  // namespace

class TestHostile : public QObject {
    Q_OBJECT

private slots:
    void hostileServer_data();
    void hostileServer();
};

void TestHostile::hostileServer_data()
{
    QTest::addColumn<int>("row");
    const std::vector<Hostile>& rows = hostileServers();
    for (std::size_t i = 0; i < rows.size(); ++i)
        QTest::newRow(rows[i].name) << static_cast<int>(i);
}

void TestHostile::hostileServer()
{
    QFETCH(int, row);
    const Hostile& hostile = hostileServers().at(static_cast<std::size_t>(row));

    Session s(hostile.server);
    s.w.form.Client.MaxLineLength = hostile.maxLineLength;
    s.w.connectTo(s.server.port());
    QCOMPARE(s.w.lines(), kLoginLines);
    QCOMPARE(s.w.status(), kConnected);

    EventLoopWatch watch(s.w.results());
    hostile.act(s);
    watch.stop();
    if (QTest::currentTestFailed())
        return;

    QVERIFY2(watch.longestGapMs() < hostile.freezeBoundMs,
             qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(watch.longestGapMs())));
    QVERIFY(!watch.paneShrank());
    if (hostile.boxes)
        QCOMPARE(s.closer.texts(), *hostile.boxes);
    QCOMPARE(s.w.status(), hostile.status);
    // The log-in lines are still first: nothing shown before was lost.
    QCOMPARE(s.w.lines().mid(0, kLoginLines.size()), kLoginLines);
    if (hostile.check)
        hostile.check(s);
    qInfo("longest event-loop gap: %lld ms", static_cast<long long>(watch.longestGapMs()));
}

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
