// Hostile servers against the real window: each row is a scripted server that misbehaves
// after the log-in and what a person does meanwhile. Every row must leave the program
// alive, the window's event loop never stopped for long, the window's own texts, and
// every line once shown still shown.
#include "mail/MailExchange.h"
#include "net/TIdTCPClient.h"
#include "support/FakePop3Server.h"
#include "support/ModalCloser.h"
#include "support/Timing.h"
#include "support/WindowDriver.h"
#include "pane/view/ReplyPane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QSettings>
#include <QStandardPaths>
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
constexpr qint64 kFreezeBoundMs = 1000 * kSlowBuildFactor;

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
    // A second script is the next connection's, after its own log-in.
    Session(const Script& afterLogin, const std::optional<Script>& next)
        : server(next ? Scripts{loginScript() + afterLogin, loginScript() + *next}
                      : Scripts{loginScript() + afterLogin})
    {
    }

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
    std::uint64_t paneLimit = mail::kDefaultResultLimit;
    std::function<void(Session&)> act;  // what the person does
    // The boxes seen, in order; none when the row's check counts them itself.
    std::optional<QStringList> boxes;
    QString status;
    std::function<void(Session&)> check;                  // what the pane and the server must show
    std::optional<Script> nextConnection = std::nullopt;  // after its log-in
    // Set-up that is not part of what is watched.
    std::function<void(Session&)> prepare = nullptr;
    // How long the event loop may stand still before it counts as frozen.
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

// The pane limit a flood row sets: far below the flood, far above the log-in.
constexpr std::uint64_t kSmallPane = 64 * 1024;

// Far more than the socket buffers of both ends hold while the server reads nothing.
constexpr int kDeafLine = 4 * 1024 * 1024;

QString paneFullBox(const char* size)
{
    return QStringLiteral("Ответ сервера превысил предел окна ответов (%1): соединение закрыто. Всё, что пришло до "
                          "этого, осталось в окне.")
        .arg(QString::fromUtf8(size));
}

// A flood cut off by the pane limit: its first lines in order, none missing, and no room
// for the next one.
void checkFloodCut(Session& s, const QStringList& replies)
{
    QVERIFY(replies.size() > 2);
    QCOMPARE(replies.at(0), QStringLiteral("+OK"));
    for (int i = 1; i < replies.size(); ++i)
        QCOMPARE(replies.at(i), QStringLiteral("flood %1").arg(i - 1));
    const std::uint64_t size = s.w.results()->byteSize();
    QVERIFY(size <= kSmallPane);
    const std::uint64_t next = QStringLiteral("flood %1").arg(replies.size() - 1).size() + 2;
    QVERIFY(size + next > kSmallPane);
}

// A reply of one long line, painted while it is in view, then the next command.
Hostile paintedLongLine(const char* name, const std::string& line, qint64 freezeBoundMs = kFreezeBoundMs)
{
    Hostile row{
        name,
        {ExpectLine("RETR 1"), Send("+OK\r\n" + line + "\r\n.\r\n"), ExpectLine("NOOP"), Send("+OK next\r\n"), Hold()},
        mail::kDefaultResultLimit,
        [](Session& s) {
            s.w.type(QStringLiteral("RETR 1"));
            // Painted: the pane lays out what it shows, this line included.
            s.w.results()->viewport()->repaint();
            s.w.type(QStringLiteral("NOOP"));
            s.w.results()->viewport()->repaint();
        },
        QStringList(),
        kConnected,
        [&line](Session& s) {
            QCOMPARE(s.replies(), QStringList({"+OK", QString::fromStdString(line), ".", "+OK next"}));
        }};
    row.freezeBoundMs = freezeBoundMs;
    return row;
}

const std::vector<Hostile>& hostileServers()
{
    static const std::string line16385(16385, 'x');
    static const std::string lineOf1MB = htmlLine(1 << 20);
    static const std::string overLimit(5000, 'o');
    // Letters and digits only, as base64 often is: nowhere a word may end.
    static const std::string unbroken = [] {
        std::string line;
        while (line.size() < 256 * 1024)
            line += "QmFzZTY0IHdpdGhvdXQgbGluZSBicmVha3M";
        return line;
    }();
    // A whole attachment on one line: far taller than the pane, which shows its top.
    static const std::string unbroken16MB = [] {
        std::string line;
        line.reserve(16u << 20);
        while (line.size() < (16u << 20))
            line += unbroken;
        return line;
    }();
    static const std::string flood = manyLines(100000, "flood ");
    static const std::vector<Hostile> rows = {
        {"a line of 16385 bytes, then the next command",
         {ExpectLine("RETR 1"), Send("+OK\r\n" + line16385 + "\r\n.\r\n"), ExpectLine("NOOP"), Send("+OK next\r\n"),
          Hold()},
         mail::kDefaultResultLimit,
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
         mail::kDefaultResultLimit,
         [](Session& s) {
             s.w.type(QStringLiteral("RETR 1"));
             s.w.type(QStringLiteral("NOOP"));
         },
         QStringList(),
         kConnected,
         [](Session& s) {
             QCOMPARE(s.replies(), QStringList({"+OK", QString::fromStdString(lineOf1MB), ".", "+OK next"}));
         }},

        paintedLongLine("a line of 256 KB without a blank", unbroken),
        // Each paint still decodes the whole line once (about 0.1 s for 16 MB here, and the
        // test reads it back once too): 0.5 s measured, where laying it all out took 4 s.
        paintedLongLine("a line of 16 MB without a blank, painted in view", unbroken16MB, 2000 * kSlowBuildFactor),

        {"a line longer than the pane holds ends the connection",
         {ExpectLine("RETR 1"), Send("+OK\r\nbefore\r\n" + overLimit + "\r\nafter\r\n.\r\n"), WaitForClientClose(5000)},
         4096,
         [](Session& s) {
             s.w.type(QStringLiteral("RETR 1"));
             QVERIFY(!s.w.form.Client.connected());
             // Nothing left to say QUIT to: DisConnect only reports.
             s.w.disconnect();
         },
         QStringList{paneFullBox("4 КиБ")},
         kDisconnected,
         [](Session& s) {
             QCOMPARE(s.replies(), QStringList({"+OK", "before"}));
             QVERIFY(s.server.waitFinished(5000));
             QCOMPARE(s.commandsReceived("QUIT"), 0);
         }},

        {"a flood past the pane limit",
         {ExpectLine("LIST"), Send("+OK\r\n" + flood + ".\r\n"), WaitForClientClose(5000)},
         kSmallPane,
         [](Session& s) { s.w.type(QStringLiteral("LIST")); },
         QStringList{paneFullBox("64 КиБ")},
         kClosedByPaneLimit,
         [](Session& s) {
             QVERIFY(!s.w.form.Client.connected());
             QVERIFY(s.server.waitFinished(5000));
             QCOMPARE(s.commandsReceived("QUIT"), 0);
             checkFloodCut(s, s.replies());
         }},

        {"a flood past the pane limit while another command waits",
         {ExpectLine("NOOP"), ExpectLine("LIST"), Send("+OK\r\n" + flood + ".\r\n"), WaitForClientClose(5000)},
         kSmallPane,
         [](Session& s) {
             // LIST is typed while NOOP still waits for its reply.
             QTimer::singleShot(50, &s.w.form, [&s] { s.w.type(QStringLiteral("LIST")); });
             s.w.type(QStringLiteral("NOOP"));
         },
         // The exchange that filled the pane says so; the one around it lost its
         // connection, and says that, innermost first.
         QStringList{paneFullBox("64 КиБ"), kReadError},
         kClosedByPaneLimit,
         [](Session& s) {
             QVERIFY(!s.w.form.Client.connected());
             checkFloodCut(s, s.replies());
         }},

        {"a flood of 100000 lines",
         {ExpectLine("LIST"), Send("+OK\r\n" + flood + ".\r\n"), Hold()},
         mail::kDefaultResultLimit,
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
         mail::kDefaultResultLimit,
         [](Session& s) { s.w.type(QStringLiteral("LIST")); },
         QStringList(),
         kConnected,
         [](Session& s) {
             QCOMPARE(s.replies(), QStringList({"+OK 2", "1 120", "2 200", "."}));
         }},

        {"a server that never reads, a long command waiting to go, then DisConnect",
         {Deaf()},
         mail::kDefaultResultLimit,
         [](Session& s) {
             bool disconnectReturned = false;
             QTimer::singleShot(300, &s.w.form, [&] {
                 s.w.disconnect();
                 disconnectReturned = true;
             });
             QTest::keyClick(s.w.command(), Qt::Key_Return);
             QVERIFY(disconnectReturned);
             QCOMPARE(s.w.command()->text(), QStringLiteral("QUIT"));
         },
         QStringList{kReadError},
         kDisconnected,
         [](Session& s) {
             QVERIFY(!s.w.form.Client.connected());
             QCOMPARE(s.replies(), QStringList());
             s.server.stop();
             // The line never got through, nor a QUIT behind it.
             QVERIFY(s.server.received().size() < std::size_t(kDeafLine));
             QCOMPARE(s.commandsReceived("QUIT"), 0);
         },
         std::nullopt,
         [](Session& s) {
             // A person can type only 32767 characters into the box; a test lets it take
             // enough for one line to fill the socket buffers of both ends. The line box
             // itself takes seconds over that much text, which is not what is watched:
             // its first paint shapes the whole line (a second or two under Wine), so it
             // is painted here and now. Left to the platform's next update, that paint
             // fell into the watched Enter whenever the update came late.
             const QString huge(kDeafLine, QLatin1Char('x'));
             s.w.command()->setMaxLength(huge.size() + 5);
             s.w.command()->setText(QStringLiteral("NOOP ") + huge);
             s.w.command()->setCursorPosition(0);
             s.w.command()->repaint();
             QCoreApplication::processEvents();
         }},

        {"QUIT typed, then DisConnect and Connect",
         {ExpectLine("QUIT"), Send("+OK bye\r\n"), Close()},
         mail::kDefaultResultLimit,
         [](Session& s) {
             s.w.type(QStringLiteral("QUIT"));
             QVERIFY(!s.w.form.Client.connected());
             s.w.disconnect();
             QCOMPARE(s.w.status(), kDisconnected);
             s.w.connect();
         },
         QStringList(),
         kConnected,
         [](Session& s) {
             QCOMPARE(s.replies(), QStringList({"+OK bye"}) + kLoginLines);
             QVERIFY(s.w.form.Client.connected());
             QCOMPARE(s.server.connectionsAccepted(), std::size_t(2));
             // DisConnect had nothing to say QUIT to.
             QCOMPARE(s.commandsReceived("QUIT"), 1);
         },
         Script{Hold()}},

        {"a SASL continuation answered",
         {ExpectLine("AUTH PLAIN"), Send("+ \r\n"), ExpectLine("AGFsaWNlAHNlY3JldA=="), Send("+OK Logged in\r\n"),
          ExpectLine("STAT"), Send("+OK 0 0\r\n"), Hold()},
         mail::kDefaultResultLimit,
         [](Session& s) {
             s.w.type(QStringLiteral("AUTH PLAIN"));
             s.w.type(QStringLiteral("AGFsaWNlAHNlY3JldA=="));
             s.w.type(QStringLiteral("STAT"));
         },
         QStringList(),
         kConnected,
         [](Session& s) {
             QCOMPARE(s.replies(), QStringList({"+ ", "+OK Logged in", "+OK 0 0"}));
         }},

        {"Enter queued when DisConnect is pressed",
         {ExpectLine("QUIT"), WaitForClientClose(5000)},
         mail::kDefaultResultLimit,
         [](Session& s) {
             s.w.command()->setText(QStringLiteral("NOOP"));
             // The Enter waits in the event queue; the DisConnect's own send hands it
             // to the window.
             QCoreApplication::postEvent(s.w.command(),
                                         new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r"));
             s.w.button("btnDisConnect")->click();
             QCOMPARE(s.w.command()->text(), QStringLiteral("QUIT"));
         },
         QStringList{kReadError},
         kDisconnected,
         [](Session& s) {
             QVERIFY(!s.w.form.Client.connected());
             QVERIFY(s.server.waitFinished(5000));
             QCOMPARE(s.commandsReceived("NOOP"), 0);
             QCOMPARE(s.commandsReceived("QUIT"), 1);
             QCOMPARE(s.replies(), QStringList());
         }},

        {"Enter pressed again and again while the server is silent",
         {Hold()},
         mail::kDefaultResultLimit,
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
    void initTestCase();
    void hostileServer_data();
    void hostileServer();
    void paneLimitSetting_data();
    void paneLimitSetting();
};

void TestHostile::initTestCase()
{
    // Settings of the tests' own, never the user's.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("pop3client-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_hostile"));
}

void TestHostile::paneLimitSetting_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<quint64>("limit");
    QTest::addColumn<QString>("box");

    QTest::newRow("none") << QVariant() << quint64(mail::kDefaultResultLimit) << paneFullBox("1 ГиБ");
    QTest::newRow("2 MiB") << QVariant(2 * 1024 * 1024) << quint64(2 * 1024 * 1024) << paneFullBox("2 МиБ");
    QTest::newRow("odd size") << QVariant(QStringLiteral("100000")) << quint64(100000) << paneFullBox("100000 байт");
    QTest::newRow("zero") << QVariant(0) << quint64(mail::kDefaultResultLimit) << paneFullBox("1 ГиБ");
    QTest::newRow("no number") << QVariant(QStringLiteral("lots")) << quint64(mail::kDefaultResultLimit)
                               << paneFullBox("1 ГиБ");
}

void TestHostile::paneLimitSetting()
{
    QFETCH(QVariant, setting);
    QFETCH(quint64, limit);
    QFETCH(QString, box);

    {
        QSettings settings(QString::fromLatin1(TFormMain::kSettingsOrganisation),
                           QString::fromLatin1(TFormMain::kSettingsApplication));
        if (setting.isValid())
            settings.setValue(QString::fromLatin1(TFormMain::kPaneLimitKey), setting);
        else
            settings.remove(QString::fromLatin1(TFormMain::kPaneLimitKey));
    }
    TFormMain form;
    QSettings(QString::fromLatin1(TFormMain::kSettingsOrganisation),
              QString::fromLatin1(TFormMain::kSettingsApplication))
        .remove(QString::fromLatin1(TFormMain::kPaneLimitKey));
    QCOMPARE(quint64(form.paneLimit()), limit);
    // A single line is bounded by the same figure.
    QCOMPARE(quint64(form.Client.MaxLineLength), limit);
    QCOMPARE(TFormMain::fromBytes(mail::MailExchange::paneFullText(form.paneLimit())), box);
}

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

    Session s(hostile.server, hostile.nextConnection);
    s.w.form.setPaneLimit(hostile.paneLimit);
    s.w.connectTo(s.server.port());
    QCOMPARE(s.w.lines(), kLoginLines);
    QCOMPARE(s.w.status(), kConnected);

    if (hostile.prepare)
        hostile.prepare(s);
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
