// The console as a person uses it: where a reply ends, SASL continuations, QUIT typed and
// then Connect, the command history, the busy pointer, the POP3 reference and Qt's own
// texts in Russian. Against the scripted fake server, and a real Dovecot for AUTH PLAIN.
#include "mail/MailExchange.h"
#include "support/DovecotFixture.h"
#include "support/FakePop3Server.h"
#include "support/ModalCloser.h"
#include "support/WindowDriver.h"
#include "window/ClientMain.h"
#include "window/help/HelpWindow.h"
#include "window/TCommandEdit.h"
#include "window/desktop/Translation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <initializer_list>
#include <memory>

using namespace testsupport;

// Script is a column type in quitThenConnect_data and is read back with QFETCH. Both go through
// QVariant, which needs this declaration, and the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(testsupport::Script)

namespace {

// The lines after the greeting, the two log-in replies and the separator.
QStringList afterLogin(WindowDriver& w)
{
    // After a normal log-in the skipped lines are "+OK ready", "+OK", "+OK Logged in." and " ".
    // With four lines or fewer the result is an empty list, so a failed log-in shows up in the
    // comparison instead of reading out of range.
    return w.lines().mid(4);
}

// Joins what the server noted against its script, one entry per line, to serve as the failure text
// of QVERIFY2.
QString mismatches(const FakePop3Server& server)
{
    QStringList list;
    for (const std::string& mismatch : server.mismatches())
        list << QString::fromStdString(mismatch);
    return list.join(QLatin1Char('\n'));
}

// The shape the application forces on every window, or -1 for none.
int overrideShape()
{
    // Qt keeps override cursors on a stack and returns null when it is empty. Qt::ArrowCursor has
    // the value 0, so "none" needs a negative number to stay apart from a real shape.
    if (const QCursor* cursor = QApplication::overrideCursor())
        return cursor->shape();
    return -1;
}

// One letter from U+0400 to U+04FF is enough, so a text that mixes Russian with a Latin shortcut
// name still counts, while a plain "OK" does not.
bool hasCyrillic(const QString& text)
{
    return text.contains(QRegularExpression(QStringLiteral("[\\x{0400}-\\x{04FF}]")));
}

}  // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row. Tests that need a server or a window
// build their own as locals, so no session carries over; the application object, its translation
// and its cursor stack are shared.
class TestConsole : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // Where a reply ends
    void multiLineRule_data();
    void multiLineRule();
    void framing_data();
    void framing();
    void unknownMultiLineReplyThenKnownCommand();
    void saslContinuation_data();
    void saslContinuation();

    // QUIT typed
    void quitThenConnect_data();
    void quitThenConnect();

    // The window
    void historyWalk_data();
    void historyWalk();
    void historyLeavesEnterAndResetAlone();
    void busyDuringConnectAndLogin();
    void busyOverNestedExchanges();
    void busyEndsOnFailureAndBoxShowsArrow();
    void commandsReachTheWindowAsSent();
    void referenceOpensWithF1AndLinksWork();
    void helpPaneMenuOpensReference();
    void standardMenusAreRussian();
    void messageBoxButtonIsOk();

    // A real server
    void dovecotAuthPlainThenQuitThenConnect();
};

void TestConsole::initTestCase()
{
    // Tests open and close windows while the process goes on. With Qt's default, closing the last
    // visible one would quit the application and could end an event loop a later step relies on.
    QApplication::setQuitOnLastWindowClosed(false);
    // A failure here makes Qt Test skip all the test functions, so a missing translation is
    // reported once and not as several odd text mismatches.
    QVERIFY2(installQtTranslation(*qApp),
             "qtbase_ru.qm not found: install qt6-translations-l10n (scripts/install-deps)");
}

// Runs after every test function and every data row, failed ones too. Each restore pops a single
// level of the cursor stack, hence the loop until nothing is left.
void TestConsole::cleanup()
{
    // A failed check must not leave the next test with a busy pointer.
    while (QApplication::overrideCursor() != nullptr)
        QApplication::restoreOverrideCursor();
}

// --- Where a reply ends -------------------------------------------------------------------

void TestConsole::multiLineRule_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("multiLine");

    // Commands answered in several lines. RETR and TOP carry arguments, the others count only when
    // bare. Letter case and blanks or tabs around the command make no difference.
    for (const char* command : {"LIST", "UIDL", "RETR 1", "TOP 1 0", "CAPA", "AUTH", "LANG", "list", " LIST",
                                "\tRETR 2", "LIST  ", "  capa  "})
        QTest::newRow(command) << QByteArray(command) << true;
    // The near misses: an argument turns LIST, UIDL, AUTH and LANG into single-line commands, and
    // the whole word must match, so "LISTX" and "RETRIEVE 1" do not pass for LIST and RETR.
    // Unknown and blank input belongs here too.
    for (const char* command :
         {"LIST 1", "uidl 2", "AUTH PLAIN", "LANG ru",  "STAT",  "DELE 1",     "NOOP",    "RSET",
          "QUIT",   "USER x", "PASS y",     "APOP a b", "STLS",  "UTF8",       "LAST",    "XTND XMIT",
          "XYZZY",  "",       "   ",        " stat",    "LISTX", "RETRIEVE 1", "  list 3"}) {
        // The quotes make leading and trailing blanks visible in the row name, and the empty
        // command gets a readable name of its own.
        const QByteArray name = *command ? QByteArray("\"") + command + '"' : QByteArray("empty");
        QTest::newRow(name.constData()) << QByteArray(command) << false;
    }
}

void TestConsole::multiLineRule()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, multiLine);
    // Both predicates are checked because callers may ask either one. For every row they must be
    // exact opposites, so "XYZZY" or an empty line has to count as single-line and not as neither.
    QCOMPARE(mail::MailExchange::hasMultiLineReply(command.toStdString()), multiLine);
    QCOMPARE(mail::MailExchange::hasSingleLineReply(command.toStdString()), !multiLine);
}

void TestConsole::framing_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("shown");

    // The blank line inside the body must be shown and must not end the reply; only the line with
    // the lone dot does, and that dot is shown as well. This gives five shown lines.
    const QByteArray multi("+OK here\r\nitem 1\r\n\r\nitem 2\r\n.\r\n");
    const QStringList multiShown({"+OK here", "item 1", "", "item 2", "."});
    const QByteArray error("-ERR no\r\n");
    for (const char* command : {"LIST", "UIDL", "RETR 1", "TOP 1 0", "CAPA", "AUTH", "LANG", "list", " retr 1"}) {
        // Each multi-line command appears twice, since the status decides: after +OK the reply
        // runs to the dot, after -ERR it is over at once and no dot will come.
        QTest::addRow("%s +OK", command) << command << multi << multiShown;
        QTest::addRow("%s -ERR", command) << command << error << QStringList({"-ERR no"});
    }
    // Single-line commands: whatever else the server sends later is not part of the reply.
    for (const char* command : {"LIST 1", "UIDL 1", "STAT", "DELE 1", "NOOP", "RSET", "USER bob", "PASS pw",
                                "APOP bob 0123", "UTF8", "LANG ru", "stat", " STAT", "  noop"}) {
        QTest::addRow("%s +OK", command) << command << QByteArray("+OK fine\r\n") << QStringList({"+OK fine"});
        QTest::addRow("%s -ERR", command) << command << error << QStringList({"-ERR no"});
    }
    // Commands we do not know end after their status line, whatever it says.
    QTest::newRow("LAST") << "LAST" << QByteArray("+OK 0\r\n") << QStringList({"+OK 0"});
    // Three lines are sent but only the first belongs to this exchange, because an unknown command
    // gives no hint that more will follow. unknownMultiLineReplyThenKnownCommand shows where the
    // rest goes.
    QTest::newRow("XTND answered in several lines")
        << "XTND XLIST" << QByteArray("+OK\r\nmore\r\n.\r\n") << QStringList({"+OK"});
    QTest::newRow("XYZZY -ERR") << "XYZZY" << QByteArray("-ERR Unknown command: XYZZY\r\n")
                                << QStringList({"-ERR Unknown command: XYZZY"});
    QTest::newRow("empty line") << "" << QByteArray("-ERR Unknown command.\r\n")
                                << QStringList({"-ERR Unknown command."});
    // A line starting with "+ " is neither +OK nor -ERR, yet it has to end the exchange, or the
    // user could not type the response the server is waiting for.
    QTest::newRow("continuation request")
        << "AUTH LOGIN" << QByteArray("+ VXNlcm5hbWU6\r\n") << QStringList({"+ VXNlcm5hbWU6"});
}

void TestConsole::framing()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, shown);

    // One more line comes later: an exchange that wrongly waits on shows it (and then
    // waits for ever, which DisConnect ends, so the test fails instead of hanging).
    FakePop3Server server(loginScript()
                          + Script{ExpectLine(command.toStdString()), Send(reply.toStdString()), Sleep(300),
                                   Send("+OK late\r\n"), Hold()});
    WindowDriver w;
    w.connectTo(server.port());
    QCOMPARE(w.status(), kConnected);
    ModalCloser closer;
    // The rescue click comes well after the 300 ms pause before the late line. The button is the
    // timer's context object, so when the window goes away at the end of a passing test the
    // pending shot is dropped and the lambda cannot touch dead locals.
    QTimer::singleShot(3000, w.button("btnDisConnect"),
                       [&] { QTest::mouseClick(w.button("btnDisConnect"), Qt::LeftButton); });
    w.type(command);
    // "+OK late" must be absent here. For "STAT" the list is just "+OK fine"; an exchange that
    // read one line too many would have two entries.
    QCOMPARE(afterLogin(w), shown);
    QCOMPARE(w.command()->text(), QStringLiteral("QUIT"));
    QVERIFY(closer.boxes().isEmpty());
    // Ending a reply must not end the session, not even after -ERR. This also catches a run that
    // was only finished by the rescue click.
    QVERIFY(w.form.Client.connected());
    QVERIFY2(server.mismatches().empty(), qPrintable(mismatches(server)));
}

void TestConsole::unknownMultiLineReplyThenKnownCommand()
{
    // XTND's reply has more lines than we know of: they come ahead of STAT's reply, in
    // order, and STAT's own reply is shown by STAT's exchange.
    FakePop3Server server(loginScript()
                          + Script{ExpectLine("XTND XLIST"), Send("+OK list follows\r\nline a\r\n"), Sleep(200),
                                   Send("-- line b\r\n.\r\n"), ExpectLine("STAT"), Send("+OK 2 320\r\n"),
                                   ExpectLine("NOOP"), Send("+OK\r\n"), Hold()});
    // Each call of type gives back just the lines added by that command, so the three results
    // below show which exchange displayed which line.
    WindowDriver w;
    w.connectTo(server.port());
    ModalCloser closer;
    QCOMPARE(w.type(QStringLiteral("XTND XLIST")), QStringList({"+OK list follows"}));
    // STAT's exchange passes over everything that is not a status line. "-- line b" starts with a
    // minus on purpose: judging by the first character alone would take it for -ERR and leave "+OK
    // 2 320" to the next command.
    QCOMPARE(w.type(QStringLiteral("STAT")), QStringList({"line a", "-- line b", ".", "+OK 2 320"}));
    // Back in step: the next command shows its own reply only.
    QCOMPARE(w.type(QStringLiteral("NOOP")), QStringList({"+OK"}));
    QVERIFY(closer.boxes().isEmpty());
    QVERIFY2(server.mismatches().empty(), qPrintable(mismatches(server)));
}

void TestConsole::saslContinuation_data()
{
    // The three columns run in parallel: replies[i] is the server's answer to typed[i], so both
    // lists need the same length. The shown column is the whole output after log-in.
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<QStringList>("shown");

    // The +OK to the response ends the SASL dialogue, so the LIST after it is a command again and
    // its reply is read up to the dot.
    QTest::newRow("PLAIN accepted, then LIST is multi-line again")
        << QStringList({"AUTH PLAIN", "AGFsaWNlAHNlY3JldA==", "LIST"})
        << QStringList({"+ \r\n", "+OK Logged in.\r\n", "+OK 1 messages:\r\n1 10\r\n.\r\n"})
        << QStringList({"+ ", "+OK Logged in.", "+OK 1 messages:", "1 10", "."});
    QTest::newRow("LOGIN, two challenges")
        << QStringList({"AUTH LOGIN", "YWxpY2U=", "c2VjcmV0"})
        << QStringList({"+ VXNlcm5hbWU6\r\n", "+ UGFzc3dvcmQ6\r\n", "+OK Logged in.\r\n"})
        << QStringList({"+ VXNlcm5hbWU6", "+ UGFzc3dvcmQ6", "+OK Logged in."});
    // Here "LIST" answers the "+ go" challenge and is no command, so its reply is the single line
    // "+OK accepted". Applying the multi-line rule to the text would make the exchange wait for a
    // dot that is not sent.
    QTest::newRow("a response that looks like LIST")
        << QStringList({"AUTH X-TEST", "LIST"}) << QStringList({"+ go\r\n", "+OK accepted\r\n"})
        << QStringList({"+ go", "+OK accepted"});
    // The server's prompt is a bare "+" without the blank, which must count as a continuation as
    // well.
    QTest::newRow("cancelled") << QStringList({"AUTH PLAIN", "*"})
                               << QStringList({"+\r\n", "-ERR [AUTH] Authentication failed.\r\n"})
                               << QStringList({"+", "-ERR [AUTH] Authentication failed."});
}

void TestConsole::saslContinuation()
{
    QFETCH(QStringList, typed);
    QFETCH(QStringList, replies);
    QFETCH(QStringList, shown);

    Script script = loginScript();
    // Builds one expect-and-answer pair for each typed line, so the server also checks that
    // responses arrive unchanged and in order.
    for (qsizetype i = 0; i < typed.size(); ++i)
        script = script + Script{ExpectLine(typed.at(i).toStdString()), Send(replies.at(i).toStdString())};
    // The late line serves as in framing: an exchange that reads on after the last reply would
    // show it and fail the comparison.
    script = script + Script{Sleep(300), Send("+OK late\r\n"), Hold()};
    FakePop3Server server(script);
    WindowDriver w;
    w.connectTo(server.port());
    ModalCloser closer;
    QTimer::singleShot(4000, w.button("btnDisConnect"),
                       [&] { QTest::mouseClick(w.button("btnDisConnect"), Qt::LeftButton); });
    for (const QString& line : typed)
        w.type(line);
    QCOMPARE(afterLogin(w), shown);
    QVERIFY(closer.boxes().isEmpty());
    QVERIFY2(server.mismatches().empty(), qPrintable(mismatches(server)));
}

// --- QUIT typed ---------------------------------------------------------------------------

void TestConsole::quitThenConnect_data()
{
    // Each script runs after the server has read QUIT and varies only in how the connection ends.
    // The shown column holds the lines that the typed QUIT adds to the window.
    QTest::addColumn<Script>("afterQuit");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("server closes at once")
        << Script{Send("+OK Logging out.\r\n"), Close()} << QStringList({"+OK Logging out."});
    QTest::newRow("server closes after 500 ms")
        << Script{Send("+OK bye\r\n"), Sleep(500), Close()} << QStringList({"+OK bye"});
    // The server gives the client up to 5 seconds to close and notes nothing else, so this row
    // passes only if the client stops waiting and closes by itself.
    QTest::newRow("server never closes: we close after the wait")
        << Script{Send("+OK bye\r\n"), WaitForClientClose(5000)} << QStringList({"+OK bye"});
    // The extra line arrives 100 ms after the reply but before the close, so it must still be
    // displayed: the client keeps reading until the connection ends.
    QTest::newRow("a line after the reply, then the close")
        << Script{Send("+OK bye\r\n"), Sleep(100), Send("+OK extra\r\n"), Close()}
        << QStringList({"+OK bye", "+OK extra"});
    QTest::newRow("-ERR in the UPDATE state still ends it")
        << Script{Send("-ERR some deleted messages not removed\r\n"), Close()}
        << QStringList({"-ERR some deleted messages not removed"});
}

void TestConsole::quitThenConnect()
{
    QFETCH(Script, afterQuit);
    QFETCH(QStringList, shown);

    // One script per connection, in order. The second greeting differs from the first so that the
    // start of the second session can be found among the lines below.
    FakePop3Server server(
        Scripts{loginScript() + Script{ExpectLine("QUIT")} + afterQuit,
                loginScript("+OK second\r\n") + Script{ExpectLine("QUIT"), WaitForClientClose(5000)}});
    WindowDriver w;
    w.connectTo(server.port());
    ModalCloser closer;

    // The window stays live during the wait for the server's close.
    QElapsedTimer sinceTick;
    // Has to be qint64, the type restart() returns, because std::max takes two arguments of the
    // same type.
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(10);
    // restart() returns the milliseconds since the previous tick and starts counting anew. With a
    // live event loop the values stay near the 10 ms interval; a stretch without event handling
    // makes one of them large.
    connect(&ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    sinceTick.start();
    ticker.start();
    QCOMPARE(w.type(QStringLiteral("QUIT")), shown);
    ticker.stop();
    QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));

    QVERIFY(closer.boxes().isEmpty());
    QVERIFY(!w.form.Client.connected());
    QCOMPARE(w.command()->text(), QStringLiteral("QUIT"));

    // DisConnect has nothing left to say; Connect works at once.
    w.disconnect();
    QCOMPARE(w.status(), kDisconnected);
    w.connect();
    QCOMPARE(w.status(), kConnected);
    // Cuts the output at the second greeting, which leaves the four lines of a complete log-in
    // whatever the first session had displayed.
    QCOMPARE(w.lines().mid(w.lines().indexOf(QStringLiteral("+OK second"))),
             QStringList({"+OK second", "+OK", "+OK Logged in.", " "}));
    w.disconnect();
    QCOMPARE(w.status(), kDisconnected);
    // Let the server finish both scripts before reading its records, or the last QUIT and close
    // might not be in them yet.
    QVERIFY(server.waitFinished(5000));
    QVERIFY2(server.mismatches().empty(), qPrintable(mismatches(server)));
    QCOMPARE(server.received(0), std::string("user alice\r\npass secret\r\nQUIT\r\n"));
    QVERIFY(closer.boxes().isEmpty());
}

// --- Command history ----------------------------------------------------------------------

void TestConsole::historyWalk_data()
{
    // The typed lines are sent with Enter, then the draft is put into the box, then the keys are
    // pressed. The last column is the text in the box at the end.
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QString>("draft");
    QTest::addColumn<QString>("keys");  // U = Up, D = Down
    QTest::addColumn<QString>("expected");

    const QStringList three({"STAT", "LIST", "RETR 1"});
    QTest::newRow("Up recalls the last") << three << "QUIT"
                                         << "U"
                                         << "RETR 1";
    QTest::newRow("Up twice") << three << "QUIT"
                              << "UU"
                              << "LIST";
    QTest::newRow("Up stops at the oldest") << three << "QUIT"
                                            << "UUUUU"
                                            << "STAT";
    QTest::newRow("Down goes forward") << three << "QUIT"
                                       << "UUUD"
                                       << "LIST";
    QTest::newRow("Down past the newest gives the draft back") << three << "QUIT"
                                                               << "UUDD"
                                                               << "QUIT";
    // Traced: three Ups give "RETR 1", "LIST" and "STAT"; three Downs give "LIST", "RETR 1" and
    // then the draft "DELE 2", which was saved when the walk began.
    QTest::newRow("a typed draft comes back") << three << "DELE 2"
                                              << "UUUDDD"
                                              << "DELE 2";
    QTest::newRow("Down without a walk does nothing") << three << "NOOP"
                                                      << "DD"
                                                      << "NOOP";
    QTest::newRow("no history") << QStringList() << "QUIT"
                                << "UUD"
                                << "QUIT";
    // Two Ups give "NOOP" and then "STAT". If the repeat were stored twice, the second Up would
    // show "NOOP" again.
    QTest::newRow("a repeat is kept once") << QStringList({"STAT", "NOOP", "NOOP"}) << "QUIT"
                                           << "UU"
                                           << "STAT";
    QTest::newRow("empty lines are not kept") << QStringList({"STAT", "", "NOOP"}) << "QUIT"
                                              << "UU"
                                              << "STAT";
}

void TestConsole::historyWalk()
{
    QFETCH(QStringList, typed);
    QFETCH(QString, draft);
    QFETCH(QString, keys);
    QFETCH(QString, expected);

    // The edit is tested without a window. The handler below plays the window's part: it takes the
    // text first and only then resets the box to "QUIT", since the other way round each sent line
    // would read "QUIT".
    TCommandEdit edit;
    QStringList sent;
    edit.OnKeyPress = [&](char& key) {
        QCOMPARE(key, char(13));
        sent << edit.text();
        edit.setText(QStringLiteral("QUIT"));
    };
    for (const QString& command : typed) {
        edit.setText(command);
        QTest::keyClick(&edit, Qt::Key_Return);
    }
    // The empty line must reach the handler like any other, even though the history leaves it out.
    QCOMPARE(sent, typed);
    edit.setText(draft);
    for (QChar key : keys)
        QTest::keyClick(&edit, key == QLatin1Char('U') ? Qt::Key_Up : Qt::Key_Down);
    QCOMPARE(edit.text(), expected);
}

void TestConsole::historyLeavesEnterAndResetAlone()
{
    FakePop3Server server(loginScript()
                          + Script{ExpectLine("STAT"), Send("+OK 1 10\r\n"), ExpectLine("LIST 1"), Send("+OK 1 10\r\n"),
                                   ExpectLine("STAT"), Send("+OK 1 10\r\n"), Hold()});
    WindowDriver w;
    w.connectTo(server.port());
    w.type(QStringLiteral("STAT"));
    w.type(QStringLiteral("LIST 1"));
    QCOMPARE(w.command()->text(), QStringLiteral("QUIT"));
    QTest::keyClick(w.command(), Qt::Key_Up);
    QCOMPARE(w.command()->text(), QStringLiteral("LIST 1"));
    // The second Up goes from "LIST 1" back to the older "STAT". Enter then sends that recalled
    // line, which the server script expects as its third command.
    QTest::keyClick(w.command(), Qt::Key_Up);
    QCOMPARE(w.command()->text(), QStringLiteral("STAT"));
    // Enter sends what the box shows, and the box reads "QUIT" afterwards as always.
    QTest::keyClick(w.command(), Qt::Key_Return);
    QCOMPARE(w.command()->text(), QStringLiteral("QUIT"));
    QCOMPARE(server.received(), std::string("user alice\r\npass secret\r\nSTAT\r\nLIST 1\r\nSTAT\r\n"));
    // "STAT" is listed twice: a repeat is dropped only when it directly follows the same command,
    // and "LIST 1" lies between these two. The cast is unchecked and relies on the command box
    // really being a TCommandEdit.
    QCOMPARE(static_cast<TCommandEdit*>(w.command())->history(), QStringList({"STAT", "LIST 1", "STAT"}));
    // Enter ended the walk, so Down has nowhere to go and must leave the reset text alone.
    QTest::keyClick(w.command(), Qt::Key_Down);
    QCOMPARE(w.command()->text(), QStringLiteral("QUIT"));
}

// --- The busy pointer ---------------------------------------------------------------------

void TestConsole::busyDuringConnectAndLogin()
{
    // The greeting is held back for 400 ms so that the sample at 200 ms falls in the middle of
    // connecting.
    FakePop3Server server(Script{Sleep(400)} + loginScript() + Script{Hold()});
    WindowDriver w;
    QCOMPARE(overrideShape(), -1);
    // -2 means the timer has not fired, which keeps that case apart from -1, a sample that found
    // no override cursor.
    int during = -2;
    QTimer::singleShot(200, &w.form, [&] { during = overrideShape(); });
    w.connectTo(server.port());
    QCOMPARE(w.status(), kConnected);
    QCOMPARE(during, int(Qt::BusyCursor));
    QCOMPARE(overrideShape(), -1);
}

void TestConsole::busyOverNestedExchanges()
{
    // The RETR reply stays unfinished while NOOP is answered. The remaining lines follow 400 ms
    // later, so the outer exchange is still waiting when the inner one returns.
    FakePop3Server server(loginScript()
                          + Script{ExpectLine("RETR 1"), Send("+OK\r\nfirst\r\n"), ExpectLine("NOOP"),
                                   Send("+OK noop\r\n"), Sleep(400), Send("second\r\n.\r\n"), Hold()});
    WindowDriver w;
    w.connectTo(server.port());
    QCOMPARE(overrideShape(), -1);

    QList<int> seen;
    // Fires inside the event loop of the waiting RETR, so the key press starts a second exchange
    // on top of the first and returns once that one is over.
    QTimer::singleShot(200, w.command(), [&] {
        seen << overrideShape();  // the RETR waits
        w.command()->setText(QStringLiteral("NOOP"));
        QTest::keyClick(w.command(), Qt::Key_Return);
        seen << overrideShape();  // the NOOP has ended, the RETR still waits
    });
    w.type(QStringLiteral("RETR 1"));
    QCOMPARE(afterLogin(w), QStringList({"+OK", "first", "+OK noop", "second", "."}));
    QCOMPARE(seen, QList<int>({Qt::BusyCursor, Qt::BusyCursor}));
    // Only the last waiting handler gives the pointer back, and it leaves nothing behind.
    QCOMPARE(overrideShape(), -1);
}

void TestConsole::busyEndsOnFailureAndBoxShowsArrow()
{
    // The body breaks off in "part", without a line end or closing dot, so the exchange fails in
    // the middle of a reply.
    FakePop3Server server(loginScript() + Script{ExpectLine("RETR 1"), Send("+OK\r\npart"), Sleep(200), Close()});
    WindowDriver w;
    w.connectTo(server.port());

    // The box is closed here rather than by ModalCloser, to see the pointer over it.
    int overBox = -2;
    QString boxText;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The timer may tick again before the box is gone; the check on boxText makes sure that it
        // is sampled and clicked once only.
        if (box == nullptr || !box->isVisible() || !boxText.isEmpty())
            return;
        boxText = box->text();
        overBox = overrideShape();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    w.type(QStringLiteral("RETR 1"));
    QTRY_COMPARE(boxText, kReadError);
    // The arrow is itself an override cursor: its value is 0, whereas an empty stack would give
    // -1. After the box closes, both it and the busy pointer must be off the stack.
    QCOMPARE(overBox, int(Qt::ArrowCursor));
    QCOMPARE(overrideShape(), -1);
}

void TestConsole::commandsReachTheWindowAsSent()
{
    // The window hears of every line we send, in order, before its reply; the password
    // only masked.
    struct Recorder : mail::ClientWindow {
        std::string boxText(mail::Box box) override
        {
            switch (box) {
            case mail::Box::User: return "alice";
            case mail::Box::Password: return "secret";
            case mail::Box::Command: return command;
            default: return {};
            }
        }
        void setCommandText(const std::string&) override {}
        bool appendResult(const std::string& line) override
        {
            events << QString::fromStdString("S: " + line);
            return true;
        }
        void setStatusText(const std::string&) override {}
        void enableClear() override {}
        void showMessage(const std::string& text) override { events << QString::fromStdString("box: " + text); }
        void commandSent(const std::string& line) override { events << QString::fromStdString("C: " + line); }
        std::string command;
        // Lines sent, lines shown and message boxes share one list, so their order relative to
        // each other can be compared. The calls with empty bodies are left out of the record.
        QStringList events;
    } window;

    FakePop3Server server(loginScript() + Script{ExpectLine("STAT"), Send("+OK 0 0\r\n"), ExpectLine("QUIT"), Close()});
    // The exchange is constructed from the client and the window and is declared after both, so it
    // is destroyed before them.
    mail::TIdTCPClient client;
    mail::MailExchange exchange(client, window);
    client.Host = "127.0.0.1";
    client.Port = server.port();
    // Must be set before connect(): the hook runs the log-in dialogue, whose lines are the first
    // six events expected below.
    client.OnConnected = [&] { exchange.connected(); };
    client.connect();
    window.command = "STAT";
    exchange.commandEnter();
    exchange.disconnectClick();
    // "S:  " with two blanks is the separator line " " behind its prefix. The server closes on
    // QUIT without a reply, so "C: QUIT" comes last, and no "box:" entry may follow it.
    QCOMPARE(window.events,
             QStringList({"S: +OK ready", "C: user alice", "S: +OK", "C: pass ********", "S: +OK Logged in.",
                          "S:  ", "C: STAT", "S: +OK 0 0", "C: QUIT"}));
}

// --- The POP3 reference -------------------------------------------------------------------

void TestConsole::referenceOpensWithF1AndLinksWork()
{
    WindowDriver w;
    w.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    QTest::keyClick(w.command(), Qt::Key_F1);
    // There may be no help window yet, so the pointer is tested before visibility on every retry.
    QTRY_VERIFY(w.form.helpWindow() != nullptr && w.form.helpWindow()->isVisible());
    QTextBrowser* browser = w.form.helpWindow()->browser();
    QCOMPARE(browser->source(), HelpWindow::referenceUrl());

    // Every command has its section, and every link leads to an anchor that exists.
    QSet<QString> anchors;
    QStringList links;
    // QTextDocument stores anchors and links as character formats, so a walk over every fragment
    // of every block collects both.
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            for (const QString& name : format.anchorNames())
                anchors.insert(name);
            if (!format.anchorHref().isEmpty())
                links << format.anchorHref();
        }
    }
    for (const char* command : {"USER", "PASS", "APOP", "STAT", "LIST", "RETR", "DELE", "NOOP", "RSET", "QUIT", "TOP",
                                "UIDL", "CAPA", "STLS", "AUTH", "UTF8", "session"}) {
        // Names are compared exactly, including case, because the links use the same spelling: the
        // commands in capitals and "session" in small letters.
        QVERIFY2(anchors.contains(QLatin1String(command)), command);
        QVERIFY2(links.contains(QLatin1Char('#') + QLatin1String(command)), command);
    }
    for (const QString& link : links) {
        // Links must stay within the page. mid(1) drops the "#", so "#QUIT" is looked up as
        // "QUIT".
        QVERIFY2(link.startsWith(QLatin1Char('#')), qPrintable(link));
        QVERIFY2(anchors.contains(link.mid(1)), qPrintable(link));
    }
    QVERIFY(browser->toPlainText().contains(QStringLiteral("Пример сеанса")));

    // A click on a link of the contents scrolls to its section.
    w.form.helpWindow()->resize(500, 300);
    // The page must be taller than the window, or the bar has no range and the final check on its
    // value could not succeed.
    QTRY_VERIFY(browser->verticalScrollBar()->maximum() > 0);
    browser->verticalScrollBar()->setValue(0);
    QTextCursor found = browser->document()->find(QStringLiteral("QUIT"));
    // The word may occur in several places, so the search moves on until it meets the one that
    // carries the link. A null cursor means the text has been searched to its end.
    while (!found.isNull() && found.charFormat().anchorHref() != QStringLiteral("#QUIT"))
        found = browser->document()->find(QStringLiteral("QUIT"), found);
    QVERIFY(!found.isNull());
    QTextCursor inside(browser->document());
    // One character in puts the cursor between "Q" and "U", so the click lands inside the link and
    // not on its edge. cursorRect is in viewport coordinates, which is why the viewport gets the
    // click.
    inside.setPosition(found.selectionStart() + 1);
    const QPoint at = browser->cursorRect(inside).center();
    // The spy has to exist before the click, since it records only signals sent after its
    // construction.
    QSignalSpy clicked(browser, &QTextBrowser::anchorClicked);
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTRY_COMPARE(clicked.size(), 1);
    QCOMPARE(clicked.at(0).at(0).toUrl().fragment(), QStringLiteral("QUIT"));
    QTRY_VERIFY(browser->verticalScrollBar()->value() > 0);
}

void TestConsole::helpPaneMenuOpensReference()
{
    WindowDriver w;
    QPlainTextEdit* pane = w.help();
    const QPoint at(20, 20);
    // The event is sent straight to the viewport, where a real right click would arrive, with the
    // same point in local and in screen coordinates.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
    QApplication::sendEvent(pane->viewport(), &event);
    QMenu* menu = nullptr;
    // The assignment inside the condition repeats the lookup on each retry, until a menu of that
    // object name exists under the form and is showing.
    QTRY_VERIFY((menu = w.form.findChild<QMenu*>(QStringLiteral("MemoInputMenu"))) != nullptr && menu->isVisible());
    QAction* reference = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        // Qt's own entries in Russian, and ours.
        QVERIFY2(hasCyrillic(action->text()), qPrintable(action->text()));
        if (action->text() == QStringLiteral("Справка по командам POP3 (F1)"))
            reference = action;
    }
    QVERIFY(reference != nullptr);
    // trigger() runs the action without closing the popup, as a mouse click would, so the menu is
    // closed by hand.
    reference->trigger();
    menu->close();
    QTRY_VERIFY(w.form.helpWindow() != nullptr && w.form.helpWindow()->isVisible());
    QCOMPARE(w.form.helpWindow()->browser()->source(), HelpWindow::referenceUrl());
}

void TestConsole::standardMenusAreRussian()
{
    WindowDriver w;
    // Both pointers are cast to QLineEdit below without a check, so a widget added to this list
    // must be one as well.
    for (QWidget* box : std::initializer_list<QWidget*>{w.command(), w.port()}) {
        // Qt hands the ownership of this menu to the caller, so the unique_ptr deletes it at the
        // end of each round.
        std::unique_ptr<QMenu> menu(static_cast<QLineEdit*>(box)->createStandardContextMenu());
        int entries = 0;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            ++entries;
            QVERIFY2(hasCyrillic(action->text()), qPrintable(action->text()));
        }
        // Without a minimum count an empty menu would pass, as the loop would have had nothing to
        // check.
        QVERIFY(entries >= 5);
    }
}

void TestConsole::messageBoxButtonIsOk()
{
    // The box of an exchange that finds no connection: one button, reading "OK" as before.
    WindowDriver w;
    QString buttonText;
    // -1 marks that no box has been seen. The poll tests it to record a single time, and the
    // values are read before the click that closes the box.
    int buttons = -1;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || buttons >= 0)
            return;
        buttons = int(box->buttons().size());
        buttonText = box->button(QMessageBox::Ok)->text();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    // connectTo is not called in this test, so the command finds no connection and the box
    // appears.
    w.type(QStringLiteral("NOOP"));
    QTRY_COMPARE(buttons, 1);
    QCOMPARE(buttonText, QStringLiteral("OK"));
}

// --- A real server ------------------------------------------------------------------------

void TestConsole::dovecotAuthPlainThenQuitThenConnect()
{
    DovecotFixture server;
    QVERIFY2(server.ok(), qPrintable(server.error()));
    QVERIFY(server.addMessage(QStringLiteral("alice"), "From: bob@example.org\nSubject: one\n\nHello.\n"));

    ModalCloser closer;
    WindowDriver w;
    // A wrong password leaves the session unauthenticated, so AUTH can log in.
    w.connectTo(server.port(), QStringLiteral("alice"), QStringLiteral("wrong"));
    QCOMPARE(w.status(), refused(QStringLiteral("-ERR [AUTH] Authentication failed.")));
    QCOMPARE(w.lines().at(2), QStringLiteral("-ERR [AUTH] Authentication failed."));

    const QStringList challenge = w.type(QStringLiteral("AUTH PLAIN"));
    QCOMPARE(challenge.size(), 1);
    // Checks only the kind of line: a plus sign that is not "+OK" asks for a continuation,
    // whatever text the server puts after it.
    QVERIFY2(challenge.at(0).startsWith(QLatin1Char('+')) && !challenge.at(0).startsWith(QStringLiteral("+OK")),
             qPrintable(challenge.at(0)));
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end. It counts 1 + 5 + 1 + 6 = 13 bytes.
    QCOMPARE(w.type(QString::fromLatin1(QByteArray("\0alice\0secret", 13).toBase64())),
             QStringList({"+OK Logged in."}));
    const QStringList list = w.type(QStringLiteral("LIST"));
    // Three lines: the status, the one message added above and the closing dot. The count shows
    // that LIST is read as multi-line again after the SASL dialogue.
    QCOMPARE(list.size(), 3);
    QCOMPARE(list.last(), QStringLiteral("."));

    QCOMPARE(w.type(QStringLiteral("QUIT")), QStringList({"+OK Logging out."}));
    QVERIFY(!w.form.Client.connected());
    QVERIFY(closer.boxes().isEmpty());

    // The box still holds the wrong password from the first attempt, and connect() is called
    // without new values, so it must be replaced first.
    w.pass()->setEditText(QStringLiteral("secret"));
    w.connect();
    QCOMPARE(w.status(), kConnected);
    // The output of the first session is still in the window, so only the last four lines belong
    // to the new log-in.
    QCOMPARE(w.lines().mid(w.lines().size() - 4),
             QStringList({"+OK Dovecot (Debian) ready.", "+OK", "+OK Logged in.", " "}));
    QCOMPARE(w.type(QStringLiteral("STAT")).size(), 1);
    w.disconnect();
    QCOMPARE(w.status(), kDisconnected);
    QVERIFY(closer.boxes().isEmpty());
}

// Supplies main() with a QApplication. The moc output is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_MAIN(TestConsole)
#include "tst_console.moc"
