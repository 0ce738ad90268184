// The ways a person logs in, through the window against a scripted server: the program's
// log-in, a refusal corrected by Connect, a log-in by hand with USER/PASS, APOP or AUTH;
// and a server that ends an idle connection.
#include "support/FakePop3Server.h"
#include "support/ModalCloser.h"
#include "support/UnderWine.h"
#include "support/WindowDriver.h"
#include "window/IdleWatch.h"

#include <QElapsedTimer>
#include <QTest>

// Checks what the window's status line, reply pane and connection look like after each way of
// logging in, and after the server goes away. A test writes the server's side as a script of
// expected and sent lines, starts the fake server on it, then opens a window on that server's port
// and acts through it. Server and window talk while the QTRY macros run the event loop, so a
// result that may come late is polled for, and what must already hold by then is compared once.
// Data-driven tests carry scripts as table columns, which is why both script types are declared as
// metatypes.
Q_DECLARE_METATYPE(testsupport::Scripts)
Q_DECLARE_METATYPE(testsupport::Script)

using namespace testsupport;

namespace {

using Window = WindowDriver;

// Puts one mismatch on each line of a failure message; an empty list gives an empty string.
QString joined(const std::vector<std::string>& list)
{
    QStringList out;
    for (const std::string& s : list)
        out << QString::fromStdString(s);
    return out.join(QLatin1Char('\n'));
}

// Has no time stamp in angle brackets, so unlike kApopGreeting it offers a client nothing to
// compute an APOP digest from.
const std::string kGreeting = "+OK ready\r\n";
// RFC 1939, section 7: the APOP example's time stamp and digest (password tanstaaf).
const std::string kApopGreeting = "+OK POP3 server ready <1896.697170952@dbc.mindspring.com>\r\n";
// RFC 4616: "\0alice\0secret" in base64.
const std::string kPlainResponse = "AGFsaWNlAHNlY3JldA==";

// The program's log-in of alice refused at the password.
Script refusedAtPass(const std::string& password = "wrong")
{
    // The program's own commands are expected in lower case, while the rows type theirs in upper
    // case, so a script shows which of the two sent a line. The script stops right after the
    // refusal: the caller must append what the server does next, such as Hold, Close or more
    // expected lines. The password has to be the one in the Pass box at that moment, hence
    // "pass=wrong" before "connect" in the rows that use the default.
    return {Send(kGreeting), ExpectLine("user alice"), Send("+OK\r\n"), ExpectLine("pass " + password),
            Send("-ERR [AUTH] Authentication failed.\r\n")};
}

// Runs what a person does: "connect", "pass=TEXT" (types into Pass), "type=LINE" (a command).
void act(Window& w, const QStringList& actions)
{
    // Order matters: a "pass=" counts only for a "connect" that comes after it.
    for (const QString& action : actions) {
        if (action == QLatin1String("connect")) {
            w.connect();
        } else if (action.startsWith(QLatin1String("pass="))) {
            // Both prefixes, "pass=" and "type=", are five characters long, so mid(5) is the rest:
            // "pass=secret" gives "secret". A new prefix of another length needs its own number.
            w.pass()->setEditText(action.mid(5));
        } else if (action.startsWith(QLatin1String("type="))) {
            w.type(action.mid(5));
        } else {
            // QFAIL records the failure and returns from this function only; the calling test
            // still runs on to its own checks.
            QFAIL(qPrintable(QStringLiteral("unknown action ") + action));
        }
    }
}

}  // namespace

// Qt Test runs each private slot as a test, after initTestCase. A slot whose name ends in _data is
// not a test itself: it fills the table for the slot of the same name, which then runs once per
// row.
class TestLoginPaths : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void logInPaths_data();
    void logInPaths();
    void idleConnectionEnds_data();
    void idleConnectionEnds();
    void idleLinesWaitForTheNextCommand();
    void heldWatchLeavesTheCloseUnseen();
    void inputMemoryGivenBackWhenTheConnectionEnds_data();
    void inputMemoryGivenBackWhenTheConnectionEnds();
};

void TestLoginPaths::initTestCase()
{
    // Each test, and each row of a table, opens and destroys its own window. By default Qt quits
    // the application when the last visible window closes, which could disturb the event loop that
    // later rows wait in.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestLoginPaths::logInPaths_data()
{
    // One script per connection, in the order the connections are made. The number of scripts is
    // also checked as the number of connections, so a row with one script asserts that the program
    // did not reconnect.
    QTest::addColumn<Scripts>("scripts");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("status");
    // Only the end of the pane, as many lines as the row lists. The program's log-in, accepted or
    // refused, ends with a line holding a single blank; a reply to a command typed by hand has no
    // such line after it.
    QTest::addColumn<QStringList>("lastLines");

    const QString refusal = refused(QStringLiteral("-ERR [AUTH] Authentication failed."));

    QTest::newRow("logged in by the program")
        << Scripts{loginScript(kGreeting) + Script{Hold()}} << QStringList{QStringLiteral("connect")} << kConnected
        << QStringList{"+OK ready", "+OK", "+OK Logged in.", " "};
    QTest::newRow("refused") << Scripts{refusedAtPass() + Script{Hold()}}
                             << QStringList{QStringLiteral("pass=wrong"), QStringLiteral("connect")} << refusal
                             << QStringList{"+OK", "-ERR [AUTH] Authentication failed.", " "};
    // Connect after a refusal must first say QUIT on the old connection and then open a second
    // one, so there are two scripts. The reply to QUIT stands in the pane before the new greeting.
    QTest::newRow("refused, password corrected, Connect")
        << Scripts{refusedAtPass() + Script{ExpectLine("QUIT"), Send("+OK Logging out.\r\n"), Close()},
                   loginScript(kGreeting) + Script{Hold()}}
        << QStringList{QStringLiteral("pass=wrong"), QStringLiteral("connect"), QStringLiteral("pass=secret"),
                       QStringLiteral("connect")}
        << kConnected << QStringList{"-ERR [AUTH] Authentication failed.",
                                     " ",
                                     "+OK Logging out.",
                                     "+OK ready",
                                     "+OK",
                                     "+OK Logged in.",
                                     " "};
    // A single script: the log-in by hand goes over the connection that was refused, without a new
    // Connect.
    QTest::newRow("refused, then USER and PASS by hand")
        << Scripts{refusedAtPass()
                   + Script{ExpectLine("USER alice"), Send("+OK\r\n"), ExpectLine("PASS secret"),
                            Send("+OK Logged in.\r\n"), Hold()}}
        << QStringList{QStringLiteral("pass=wrong"), QStringLiteral("connect"), QStringLiteral("type=USER alice"),
                       QStringLiteral("type=PASS secret")}
        << kConnected << QStringList{"+OK", "+OK Logged in."};
    // The +OK to USER only asks for the password, so the status must still show the earlier
    // refusal.
    QTest::newRow("USER by hand alone is no log-in yet")
        << Scripts{refusedAtPass() + Script{ExpectLine("USER alice"), Send("+OK\r\n"), Hold()}}
        << QStringList{QStringLiteral("pass=wrong"), QStringLiteral("connect"), QStringLiteral("type=USER alice")}
        << refusal << QStringList{" ", "+OK"};
    // The refusal comes at USER, and the next line the script expects is APOP: the program must
    // not send the password after it.
    QTest::newRow("USER refused (no password in clear), APOP by hand")
        << Scripts{{Send(kApopGreeting), ExpectLine("user alice"),
                    Send("-ERR [AUTH] Plaintext authentication disallowed.\r\n"),
                    ExpectLine("APOP alice c4c9334bac560ecc979e58001b3e22fb"),
                    Send("+OK maildrop has 1 message (369 octets)\r\n"), Hold()}}
        << QStringList{QStringLiteral("connect"), QStringLiteral("type=APOP alice c4c9334bac560ecc979e58001b3e22fb")}
        << kConnected << QStringList{" ", "+OK maildrop has 1 message (369 octets)"};
    // "+ " is neither success nor refusal. It appears in the pane as it came, the next typed line
    // goes out as the response, and only the +OK after that makes the status connected.
    QTest::newRow("AUTH PLAIN by hand, response after the continuation")
        << Scripts{refusedAtPass()
                   + Script{ExpectLine("AUTH PLAIN"), Send("+ \r\n"), ExpectLine(kPlainResponse),
                            Send("+OK Logged in.\r\n"), Hold()}}
        << QStringList{QStringLiteral("pass=wrong"), QStringLiteral("connect"), QStringLiteral("type=AUTH PLAIN"),
                       QStringLiteral("type=") + QString::fromStdString(kPlainResponse)}
        << kConnected << QStringList{"+ ", "+OK Logged in."};
    QTest::newRow("AUTH PLAIN by hand with an initial response")
        << Scripts{refusedAtPass()
                   + Script{ExpectLine("AUTH PLAIN " + kPlainResponse), Send("+OK Logged in.\r\n"), Hold()}}
        << QStringList{QStringLiteral("pass=wrong"), QStringLiteral("connect"),
                       QStringLiteral("type=AUTH PLAIN ") + QString::fromStdString(kPlainResponse)}
        << kConnected << QStringList{" ", "+OK Logged in."};
    // The status must move on to the newer refusal, not keep the one from the program's log-in.
    QTest::newRow("AUTH by hand refused")
        << Scripts{refusedAtPass()
                   + Script{ExpectLine("AUTH PLAIN " + kPlainResponse), Send("-ERR [AUTH] Invalid.\r\n"), Hold()}}
        << QStringList{QStringLiteral("pass=wrong"), QStringLiteral("connect"),
                       QStringLiteral("type=AUTH PLAIN ") + QString::fromStdString(kPlainResponse)}
        << refused(QStringLiteral("-ERR [AUTH] Invalid.")) << QStringList{" ", "-ERR [AUTH] Invalid."};
    // The mask is eight asterisks for the seven letters of "hunter2" and also for the four of
    // "oops" in the next row, so it does not give away the length. The pane keeps the server's
    // line unmasked.
    QTest::newRow("the refusal repeats the password: masked in the status line")
        << Scripts{{Send(kGreeting), ExpectLine("user alice"), Send("+OK\r\n"), ExpectLine("pass hunter2"),
                    Send("-ERR password hunter2 is wrong for alice\r\n"), Hold()}}
        << QStringList{QStringLiteral("pass=hunter2"), QStringLiteral("connect")}
        << refused(QStringLiteral("-ERR password ******** is wrong for alice"))
        << QStringList{"-ERR password hunter2 is wrong for alice", " "};
    // Here the word to mask is the one typed after PASS, not the "wrong" that still stands in the
    // Pass box.
    QTest::newRow("PASS by hand refused, repeating it: masked")
        << Scripts{refusedAtPass() + Script{ExpectLine("PASS oops"), Send("-ERR oops? no.\r\n"), Hold()}}
        << QStringList{QStringLiteral("pass=wrong"), QStringLiteral("connect"), QStringLiteral("type=PASS oops")}
        << refused(QStringLiteral("-ERR ********? no.")) << QStringList{" ", "-ERR oops? no."};
    // The second Connect is answered in the status line alone: no QUIT, no new connection and no
    // line in the pane. NOOP then shows that the first connection still works.
    QTest::newRow("logged in, Connect keeps the connection")
        << Scripts{loginScript(kGreeting) + Script{ExpectLine("NOOP"), Send("+OK\r\n"), Hold()}}
        << QStringList{QStringLiteral("connect"), QStringLiteral("connect"), QStringLiteral("type=NOOP")}
        << kCannotConnect << QStringList{"+OK Logged in.", " ", "+OK"};
}

void TestLoginPaths::logInPaths()
{
    QFETCH(Scripts, scripts);
    QFETCH(QStringList, actions);
    QFETCH(QString, status);
    QFETCH(QStringList, lastLines);

    // The server comes first because the window needs its port; being declared first, it is also
    // destroyed last, after the window.
    FakePop3Server server(scripts);
    Window w;
    w.fill(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("alice"), QStringLiteral("secret"));
    act(w, actions);
    QTRY_COMPARE(w.status(), status);
    const QStringList lines = w.lines();
    // Takes the tail: with ten lines in the pane and four expected, mid(6) gives the last four.
    QCOMPARE(lines.mid(lines.size() - lastLines.size()), lastLines);
    QCOMPARE(server.connectionsAccepted(), std::size_t(scripts.size()));
    QVERIFY2(server.mismatches().empty(), qPrintable(joined(server.mismatches())));
    // The status line never shows the password, whatever the server repeats.
    QVERIFY(!w.status().contains(QStringLiteral("hunter2")) && !w.status().contains(QStringLiteral("oops")));
}

void TestLoginPaths::idleConnectionEnds_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("lastLine");

    // The 300 ms pause lets the log-in finish, so that the end of the connection meets an idle
    // window and not a waiting command.
    QTest::newRow("autologout: a last line, then the close")
        << loginScript() + Script{Sleep(300), Send("-ERR Disconnected for inactivity.\r\n"), Close()} << kClosedByServer
        << QStringLiteral("-ERR Disconnected for inactivity.");
    // A last line of one blank is the log-in's own final line, so it means that the server's end
    // added nothing to the pane.
    QTest::newRow("closed with no last line")
        << loginScript() + Script{Sleep(300), Close()} << kClosedByServer << QStringLiteral(" ");
    QTest::newRow("reset") << loginScript() + Script{Sleep(300), Reset()} << kReset << QStringLiteral(" ");
    // What the server said before the reset must still reach the pane, although the connection
    // ended with an error.
    QTest::newRow("a last line, then a reset")
        << loginScript() + Script{Sleep(300), Send("-ERR Server shutting down.\r\n"), Reset()} << kReset
        << QStringLiteral("-ERR Server shutting down.");
    // There is no pause here, so the close may arrive while the log-in is still winding up. The
    // status must end as closed by the server, in place of the refusal.
    QTest::newRow("closed right after the refusal, as popa3d does")
        << refusedAtPass("secret") + Script{Close()} << kClosedByServer << QStringLiteral(" ");
}

void TestLoginPaths::idleConnectionEnds()
{
    QFETCH(Script, script);
    QFETCH(QString, status);
    QFETCH(QString, lastLine);
    if (status == kReset)
        SKIP_IF_WINE_HIDES_RESETS();

    // The second script serves the Connect at the end of the test.
    FakePop3Server server(Scripts{script, loginScript() + Script{Hold()}});
    Window w;
    w.connectTo(server.port());
    // The log-in has ended one way or the other; nothing is typed from now on.
    QTRY_VERIFY(w.form.exchange().idle() || !w.form.Client.connected());
    // Looks at connection 0 only, the one the row is about, and takes either kind of end, since
    // the rows have both.
    const auto serverEnded = [&server] {
        for (const FakePop3Server::Event& event : server.events())
            if (event.connection == 0
                && (event.kind == FakePop3Server::Event::Kind::ServerClosed
                    || event.kind == FakePop3Server::Event::Kind::ServerReset))
                return true;
        return false;
    };
    QTRY_VERIFY(serverEnded());
    // Started once the server has recorded its end, so the script's pause and the log-in do not
    // count towards the second allowed below.
    QElapsedTimer sinceClose;
    sinceClose.start();
    // Noticed within a second of the server's end, with no key pressed.
    QTRY_COMPARE_WITH_TIMEOUT(w.status(), status, 1000);
    qInfo("seen %lld ms after the server's end", static_cast<long long>(sinceClose.elapsed()));
    // Compared once, without waiting: the server's last line must already be in the pane when the
    // status changes.
    QCOMPARE(w.lines().last(), lastLine);
    QVERIFY(!w.form.Client.connected());

    // Connect works again at once; Enter meanwhile would have met no connection.
    w.connect();
    QTRY_COMPARE(w.status(), kConnected);
    QCOMPARE(server.connectionsAccepted(), std::size_t(2));
    QVERIFY2(server.mismatches().empty(), qPrintable(joined(server.mismatches())));
}

void TestLoginPaths::idleLinesWaitForTheNextCommand()
{
    // A line the server sends on its own while nothing waits stays for the next exchange,
    // ahead of its reply, as before: the watch reads it, but only a command shows it.
    FakePop3Server server(loginScript()
                          + Script{Sleep(100), Send("* unasked\r\n"), ExpectLine("NOOP"), Send("+OK\r\n"), Hold()});
    Window w;
    w.connectTo(server.port());
    QTRY_COMPARE(w.status(), kConnected);
    // Bytes in the buffer show that the line has been read from the socket, so the next two checks
    // prove that it was held back and not merely late.
    QTRY_VERIFY(w.form.Client.bufferedBytes() > 0);
    QCOMPARE(w.lines().last(), QStringLiteral(" "));
    QCOMPARE(w.status(), kConnected);
    const QStringList gained = w.type(QStringLiteral("NOOP"));
    // value(0) gives an empty string if nothing was gained, so the comparison fails instead of
    // reading past the list.
    QCOMPARE(gained.value(0), QStringLiteral("* unasked"));
    QVERIFY(w.form.Client.connected());
}

void TestLoginPaths::heldWatchLeavesTheCloseUnseen()
{
    // The watch is what notices: held, the close waits for the next command to see it.
    FakePop3Server server(loginScript() + Script{Close()});
    Window w;
    // Held before connecting, because the server closes right after the log-in and the watch could
    // otherwise notice it first.
    w.form.idleWatch()->hold(true);
    w.connectTo(server.port());
    QTRY_COMPARE(w.status(), kConnected);
    QVERIFY(server.waitFinished(5000));
    // Waits with the event loop running for three of the watch's intervals, time enough for a
    // watch that was not held to act.
    QTest::qWait(3 * IdleWatch::kIntervalMs);
    QCOMPARE(w.status(), kConnected);
    // The client still counts as connected although the server has closed: it learns of the close
    // only when something reads the socket.
    QVERIFY(w.form.Client.connected());
    w.form.idleWatch()->hold(false);
    QTRY_COMPARE(w.status(), kClosedByServer);
}

void TestLoginPaths::inputMemoryGivenBackWhenTheConnectionEnds_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("a long line cut off by the close") << false;
    QTest::newRow("a long line cut off by a reset") << true;
}

void TestLoginPaths::inputMemoryGivenBackWhenTheConnectionEnds()
{
    // The reset row needs no skip under Wine, unlike the one in idleConnectionEnds: only the loss
    // of the connection is checked, not how it is named.
    QFETCH(bool, reset);
    // Eight megabytes of a line that never ends, then the server goes.
    const std::string chunk(std::size_t(1) << 20, 'x');
    Script script = loginScript() + Script{ExpectLine("RETR 1"), Send("+OK\r\n")};
    // Eight chunks of 1,048,576 bytes make 8,388,608 with no line end among them, so the client
    // has to go on collecting one unfinished line.
    for (int i = 0; i < 8; ++i)
        script.push_back(Send(chunk));
    // Gives the client time to take the data in; a reset may discard what has not been read yet.
    script.push_back(Sleep(200));
    script.push_back(reset ? Reset() : Close());
    FakePop3Server server(Scripts{script, loginScript() + Script{Hold()}});
    Window w;
    w.connectTo(server.port());
    QTRY_COMPARE(w.status(), kConnected);
    ModalCloser closer;
    w.type(QStringLiteral("RETR 1"));
    QTRY_VERIFY(!w.form.Client.connected());
    // What is left of the memory is a page or so, not the line's eight megabytes.
    QVERIFY2(w.form.Client.inputCapacity() <= 64 * 1024, qPrintable(QString::number(w.form.Client.inputCapacity())));
    w.connect();
    QTRY_COMPARE(w.status(), kConnected);
    // Checked again after a new log-in, so that reconnecting does not bring the large buffer back.
    QVERIFY(w.form.Client.inputCapacity() <= 64 * 1024);
}

// The class with Q_OBJECT is defined in a .cpp, so the code moc generates for it has to be
// included below, after the definition.
QTEST_MAIN(TestLoginPaths)
#include "tst_loginpaths.moc"
