// Our own commands in the reply pane, on request: how each sent line is shown (secrets
// masked), where it goes among the received lines, how it looks, what copy and save do with
// it, and that the switch outlives the window.
#include "mail/Transcript.h"
#include "support/FakePop3Server.h"
#include "support/ModalCloser.h"
#include "support/WindowDriver.h"
#include "window/ClientMain.h"
#include "pane/view/ReplyPane.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace testsupport;

namespace {

// Checks what the program does with the lines it sends itself, from the masking function up to the
// saved file. One table feeds the masking function directly. The session tests then turn the
// switch on through the pane's context menu, log in to a scripted server, type commands and
// compare the pane's lines in order. The switch has to be set before connecting, because the
// log-in's own lines are part of what is compared. The last tests use a bare ReplyPane with no
// server. The stored switch is the state tests could share, so it is cleared before each one.
QString mismatches(const FakePop3Server& server)
{
    QStringList list;
    for (const std::string& mismatch : server.mismatches())
        list << QString::fromStdString(mismatch);
    return list.join(QLatin1Char('\n'));
}

// The switch as a person finds it: the pane's context menu.
QAction* sentSwitch(QMenu& menu)
{
    // Found by object name, so renaming the action in the pane breaks this lookup, while changing
    // its caption does not.
    auto* action = menu.findChild<QAction*>(QStringLiteral("actShowSent"));
    // Ends the whole test program instead of returning null, because the callers use the result
    // without checking it.
    if (action == nullptr)
        qFatal("the reply pane's menu has no switch for sent lines");
    return action;
}

// Brings the switch to a wanted state whatever it was before. The menu belongs to this function
// and is deleted on return.
void setSentLinesFromMenu(ReplyPane* pane, bool on)
{
    const std::unique_ptr<QMenu> menu(pane->createContextMenu());
    QAction* action = sentSwitch(*menu);
    // Triggering a checkable action flips it, so it is triggered only when the state differs. With
    // the switch off and "on" false nothing happens; an unconditional trigger would turn it on.
    if (action->isChecked() != on)
        action->trigger();
}

bool settingsSayShowSent()
{
    // A fresh QSettings object reads what the window stored, not what the pane holds in memory. A
    // missing key counts as false, which is the state after init().
    const QSettings settings(QString::fromLatin1(TFormMain::kSettingsOrganisation),
                             QString::fromLatin1(TFormMain::kSettingsApplication));
    return settings.value(QString::fromLatin1(TFormMain::kShowSentKey), false).toBool();
}

// Pixels clearly in the colour of sent lines (blue well above red), in the pane's rows
// [top, bottom).
int sentColouredPixels(const QImage& image, int top, int bottom)
{
    int count = 0;
    // The range is clipped to the image, so a caller may pass rows that reach past its edge.
    for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Black, white and greys have equal red and blue, a difference of 0, so ordinary text
            // and background are not counted. Blue 200 over red 100 counts; a difference of
            // exactly 60 does not.
            if (c.blue() - c.red() > 60)
                ++count;
        }
    return count;
}

}  // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
class TestTranscript : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    // The mail side: what of a sent line may be shown
    void shownCommand_data();
    void shownCommand();

    // The window
    void sessionWithSwitchOnAndOff_data();
    void sessionWithSwitchOnAndOff();
    void typedSecretsAreMasked_data();
    void typedSecretsAreMasked();
    void saslResponseTypedEarlyIsMasked();
    void sentLinesKeepTheirPlaceAmongReceivedOnes();
    void switchOutlivesTheWindow();
    void sentLinesAreMarkedAndColoured();
    void copyIncludesSentLinesSaveLeavesThemOut();
    void sentLineJoinedWithReceivedBytesIsSaved();

private:
    // Holds the settings file for the whole run and is deleted with the test object, so it has to
    // live as long as any window that may still write settings.
    QTemporaryDir settingsDir_;
};

void TestTranscript::initTestCase()
{
    // Windows close in the middle of tests; without this, closing the last one would ask the
    // application to quit and end event loops still needed.
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(settingsDir_.isValid());
    // The user's own settings stay untouched, whatever the environment says.
    QStandardPaths::setTestModeEnabled(true);
    // Affects only QSettings objects created later, so it has to run before init() and before the
    // first window.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
}

// Runs before every row of a table too, so one row cannot hand its switch to the next.
void TestTranscript::init()
{
    // Every test starts from the switch's default.
    QSettings(QString::fromLatin1(TFormMain::kSettingsOrganisation),
              QString::fromLatin1(TFormMain::kSettingsApplication))
        .clear();
}

// --- The mail side ------------------------------------------------------------------------

void TestTranscript::shownCommand_data()
{
    // The column types have to match the QFETCH types in shownCommand() exactly, or the test stops
    // with an error.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("answersContinuation");
    QTest::addColumn<QByteArray>("shown");

    // Both texts are built from plain C strings, so a row cannot hold a NUL byte.
    auto row = [](const char* name, const char* line, bool continuation, const char* shown) {
        QTest::newRow(name) << QByteArray(line) << continuation << QByteArray(shown);
    };
    row("log-in user", "user alice", false, "user alice");
    row("log-in pass", "pass secret", false, "pass ********");
    // The blank after the word is enough to bring the mask, so the pane does not tell that the
    // password was empty. Compare the row with PASS alone, which stays as it is.
    row("log-in pass, empty password", "pass ", false, "pass ********");
    // The mask has eight stars for any length, so it does not give away how long the password is.
    row("long password, same mask", "pass a-much-longer-secret-than-eight", false, "pass ********");
    row("typed PASS", "PASS secret", false, "PASS ********");
    // The word is recognised in any case and after blanks, but shown as it was typed.
    row("mixed case, leading blanks", "  PaSs secret", false, "  PaSs ********");
    // All that follows the separator is one secret: inner and trailing blanks vanish behind the
    // same eight stars.
    row("password with blanks", "PASS two  words ", false, "PASS ********");
    row("tab after the word", "PASS\tsecret", false, "PASS\t********");
    row("PASS without argument", "PASS", false, "PASS");
    // Only the digest is masked; the user name stays readable.
    row("APOP digest", "APOP alice c4c9334bac560ecc979e58001b3e22fb", false, "APOP alice ********");
    // The two blanks before the name are kept, while the three before the digest shrink to one in
    // front of the mask.
    row("apop lower case, blanks", "apop  alice   c4c9334b", false, "apop  alice ********");
    row("APOP name only", "APOP alice", false, "APOP alice");
    row("AUTH PLAIN initial response", "AUTH PLAIN AGFsaWNlAHNlY3JldA==", false, "AUTH PLAIN ********");
    // A lone "=" stands for an empty initial response in SASL and is masked like any other.
    row("auth plain empty initial response", "auth plain =", false, "auth plain ********");
    row("AUTH without response", "AUTH PLAIN", false, "AUTH PLAIN");
    row("AUTH alone", "AUTH", false, "AUTH");
    // With the flag set the line is an answer to "+ ", so the whole of it is masked, not just an
    // argument.
    row("continuation answer", "AGFsaWNlAHNlY3JldA==", true, "********");
    // The flag outweighs the wording: the same "STAT" without it would be shown.
    row("continuation answer looking like a command", "STAT", true, "********");
    row("empty continuation answer", "", true, "********");
    // A lone "*" cancels the SASL exchange and carries no secret, so it is the exception among
    // answers.
    row("continuation cancelled", "*", true, "*");
    row("ordinary command", "RETR 1", false, "RETR 1");
    row("ordinary lower case", "top 2 5", false, "top 2 5");
    row("user named pass", "USER pass", false, "USER pass");
    // The first word has to match as a whole; a mere prefix masks nothing.
    row("word that only starts with PASS", "PASSWORD secret", false, "PASSWORD secret");
    // Only the first word decides, so PASS further on in a line is ordinary text.
    row("PASS as an argument", "XTND PASS secret", false, "XTND PASS secret");
    row("QUIT", "QUIT", false, "QUIT");
    row("empty line", "", false, "");
}

void TestTranscript::shownCommand()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, answersContinuation);
    QFETCH(QByteArray, shown);
    QCOMPARE(QByteArray::fromStdString(mail::shownCommand(line.toStdString(), answersContinuation)), shown);
}

// --- The window ---------------------------------------------------------------------------

void TestTranscript::sessionWithSwitchOnAndOff_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<QStringList>("shown");

    // Off: exactly the server's lines, as the pane has always shown them.
    QTest::newRow("off") << false
                         << QStringList(
                                {"+OK ready", "+OK", "+OK Logged in.", " ", "+OK 2 320", "-ERR no such message"});
    // The blank line after the log-in is the program's own separator. It is not sent, so it bears
    // no "> " mark.
    QTest::newRow("on") << true
                        << QStringList({"+OK ready", "> user alice", "+OK", "> pass ********", "+OK Logged in.", " ",
                                        "> STAT", "+OK 2 320", "> DELE 9", "-ERR no such message", "> QUIT"});
}

void TestTranscript::sessionWithSwitchOnAndOff()
{
    QFETCH(bool, on);
    QFETCH(QStringList, shown);

    // The fake server works through these steps in order and notes any line that differs from the
    // one expected; the last check reads those notes.
    FakePop3Server server(loginScript()
                          + Script{ExpectLine("STAT"), Send("+OK 2 320\r\n"), ExpectLine("DELE 9"),
                                   Send("-ERR no such message\r\n"), ExpectLine("QUIT"), Close()});
    WindowDriver w;
    QVERIFY(!w.results()->showsSentLines());  // off unless asked for
    // Done before connecting, since "user" and "pass" are sent inside connectTo().
    setSentLinesFromMenu(w.results(), on);
    QCOMPARE(w.results()->showsSentLines(), on);
    w.connectTo(server.port());
    QCOMPARE(w.status(), kConnected);
    // In place before the first command, so that an unexpected message box is recorded and closed
    // instead of holding up the test.
    ModalCloser closer;
    w.type(QStringLiteral("STAT"));
    w.type(QStringLiteral("DELE 9"));
    w.disconnect();
    QTRY_COMPARE(w.status(), kDisconnected);
    QCOMPARE(w.lines(), shown);
    QVERIFY(!w.results()->toPlainText().contains(QStringLiteral("secret")));
    QVERIFY(closer.boxes().isEmpty());
    QVERIFY2(server.mismatches().empty(), qPrintable(mismatches(server)));
}

void TestTranscript::typedSecretsAreMasked_data()
{
    // "typed" and "replies" run in parallel: replies[i] answers typed[i], so both lists need the
    // same length. "secret" may be just the start of the hidden text, as in the APOP row.
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("secret");

    QTest::newRow("PASS typed again") << QStringList({"PASS hunter2"}) << QStringList({"-ERR already in\r\n"})
                                      << QStringList({"> PASS ********", "-ERR already in"}) << "hunter2";
    QTest::newRow("pass lower case") << QStringList({"pass hunter2"}) << QStringList({"-ERR already in\r\n"})
                                     << QStringList({"> pass ********", "-ERR already in"}) << "hunter2";
    QTest::newRow("APOP digest") << QStringList({"APOP alice c4c9334bac560ecc979e58001b3e22fb"})
                                 << QStringList({"-ERR not now\r\n"})
                                 << QStringList({"> APOP alice ********", "-ERR not now"}) << "c4c9334bac";
    QTest::newRow("AUTH PLAIN with initial response")
        << QStringList({"AUTH PLAIN AGFsaWNlAHNlY3JldA=="}) << QStringList({"+OK Logged in.\r\n"})
        << QStringList({"> AUTH PLAIN ********", "+OK Logged in."}) << "AGFsaWNl";
    // NOOP at the end shows that masking stops with the final +OK; a state left over from AUTH
    // would turn it into stars.
    QTest::newRow("AUTH PLAIN answering the continuation")
        << QStringList({"AUTH PLAIN", "AGFsaWNlAHNlY3JldA==", "NOOP"})
        << QStringList({"+ \r\n", "+OK Logged in.\r\n", "+OK\r\n"})
        << QStringList({"> AUTH PLAIN", "+ ", "> ********", "+OK Logged in.", "> NOOP", "+OK"}) << "AGFsaWNl";
    // Both answers are masked, the user name as well, because each one follows a "+ " line.
    QTest::newRow("AUTH LOGIN, two answers")
        << QStringList({"AUTH LOGIN", "YWxpY2U=", "c2VjcmV0"})
        << QStringList({"+ VXNlcm5hbWU6\r\n", "+ UGFzc3dvcmQ6\r\n", "+OK Logged in.\r\n"})
        << QStringList(
               {"> AUTH LOGIN", "+ VXNlcm5hbWU6", "> ********", "+ UGFzc3dvcmQ6", "> ********", "+OK Logged in."})
        << "c2VjcmV0";
    // The leading blank of " uidl 1" is kept after the mark, hence two blanks in ">  uidl 1".
    QTest::newRow("ordinary commands as typed")
        << QStringList({"list 1", " uidl 1"}) << QStringList({"+OK 1 120\r\n", "+OK 1 abc\r\n"})
        << QStringList({"> list 1", "+OK 1 120", ">  uidl 1", "+OK 1 abc"}) << "secret";
}

void TestTranscript::typedSecretsAreMasked()
{
    QFETCH(QStringList, typed);
    QFETCH(QStringList, replies);
    QFETCH(QStringList, shown);
    QFETCH(QString, secret);

    // The script is the log-in, then one expected line and one reply for each typed command, then
    // a hold that keeps the server from closing while the lines are compared.
    Script script = loginScript();
    for (qsizetype i = 0; i < typed.size(); ++i) {
        script.push_back(ExpectLine(typed[i].toStdString()));
        script.push_back(Send(replies[i].toStdString()));
    }
    script.push_back(Hold());
    FakePop3Server server(script);
    WindowDriver w;
    setSentLinesFromMenu(w.results(), true);
    w.connectTo(server.port());
    QCOMPARE(w.status(), kConnected);
    ModalCloser closer;
    // type() returns just the lines its command added, so the log-in's lines stay out of the
    // comparison.
    QStringList gained;
    for (const QString& line : typed)
        gained += w.type(line);
    QCOMPARE(gained, shown);
    QVERIFY(!w.results()->toPlainText().contains(secret));
    QVERIFY(closer.boxes().isEmpty());
    QVERIFY2(server.mismatches().empty(), qPrintable(mismatches(server)));
}

void TestTranscript::saslResponseTypedEarlyIsMasked()
{
    // The response goes out while AUTH still waits for its "+ ": it is a SASL response all
    // the same, up to AUTH's final +OK; what follows is shown as typed again.
    FakePop3Server server(loginScript()
                          + Script{ExpectLine("AUTH PLAIN"), ExpectLine("AGFsaWNlAHNlY3JldA=="), Send("+ \r\n"),
                                   Send("+OK Logged in.\r\n"), ExpectLine("NOOP"), Send("+OK\r\n"), Hold()});
    WindowDriver w;
    setSentLinesFromMenu(w.results(), true);
    w.connectTo(server.port());
    ModalCloser closer;
    // Set before the blocking type() below. It fires inside AUTH's wait, and the server sends "+ "
    // only after this second line has arrived, so AUTH is certainly still waiting.
    QTimer::singleShot(200, &w.form, [&] { w.type(QStringLiteral("AGFsaWNlAHNlY3JldA==")); });
    w.type(QStringLiteral("AUTH PLAIN"));
    w.type(QStringLiteral("NOOP"));
    // With the switch on, the log-in takes six lines, 0 to 5: greeting, user, +OK, pass, +OK and
    // the separator.
    QCOMPARE(w.lines().mid(6), QStringList({"> AUTH PLAIN", "> ********", "+ ", "+OK Logged in.", "> NOOP", "+OK"}));
    QVERIFY(!w.results()->toPlainText().contains(QStringLiteral("AGFsaWNl")));
    QVERIFY(closer.boxes().isEmpty());
    QVERIFY2(server.mismatches().empty(), qPrintable(mismatches(server)));
}

void TestTranscript::sentLinesKeepTheirPlaceAmongReceivedOnes()
{
    // XTND's reply has more lines than we know of: they are read, and shown, only after
    // STAT went out, so they follow STAT's line; every line of the greeting and the log-in
    // was read before the next command was sent, while the received lines still waited
    // for the window's next paint.
    FakePop3Server server(loginScript()
                          + Script{ExpectLine("XTND XLIST"), Send("+OK list follows\r\nline a\r\n.\r\n"),
                                   ExpectLine("STAT"), Send("+OK 2 320\r\n"), Hold()});
    WindowDriver w;
    setSentLinesFromMenu(w.results(), true);
    w.connectTo(server.port());
    ModalCloser closer;
    w.type(QStringLiteral("XTND XLIST"));
    w.type(QStringLiteral("STAT"));
    // "line a" and "." stand below "> STAT" although they belong to XTND, because the pane keeps
    // the order in which lines were sent and read.
    QCOMPARE(w.lines(),
             QStringList({"+OK ready", "> user alice", "+OK", "> pass ********", "+OK Logged in.", " ", "> XTND XLIST",
                          "+OK list follows", "> STAT", "line a", ".", "+OK 2 320"}));
    QVERIFY(closer.boxes().isEmpty());
    QVERIFY2(server.mismatches().empty(), qPrintable(mismatches(server)));
}

void TestTranscript::switchOutlivesTheWindow()
{
    {
        // The inner scopes destroy one window before the next is made, so the state can pass
        // between them only through the settings.
        WindowDriver first;
        const std::unique_ptr<QMenu> menu(first.results()->createContextMenu());
        QAction* action = sentSwitch(*menu);
        QCOMPARE(action->text(), QStringLiteral("Показывать отправленные команды"));
        QVERIFY(action->isCheckable());
        QVERIFY(!action->isChecked());
        action->trigger();
        QVERIFY(first.results()->showsSentLines());
        // Checked while the window is still open: the value is stored when the switch is flipped,
        // not when the window closes.
        QVERIFY(settingsSayShowSent());
    }
#ifndef _WIN32
    // Kept in the settings path of this test, not anywhere else. (Windows keeps settings in
    // the registry: under Wine, the test run's own prefix.)
    QVERIFY(QFile::exists(settingsDir_.filePath(QStringLiteral("%1/%2.conf")
                                                    .arg(QString::fromLatin1(TFormMain::kSettingsOrganisation),
                                                         QString::fromLatin1(TFormMain::kSettingsApplication)))));
#endif
    {
        WindowDriver second;
        QVERIFY(second.results()->showsSentLines());
        const std::unique_ptr<QMenu> menu(second.results()->createContextMenu());
        QAction* action = sentSwitch(*menu);
        // A new window's menu takes its check mark from the restored state, so the trigger below
        // switches off.
        QVERIFY(action->isChecked());
        action->trigger();
        QVERIFY(!second.results()->showsSentLines());
        QVERIFY(!settingsSayShowSent());
    }
    // Off has to survive as well as on, so a third window reads the setting that the second one
    // changed back.
    WindowDriver third;
    QVERIFY(!third.results()->showsSentLines());
}

void TestTranscript::sentLinesAreMarkedAndColoured()
{
    ReplyPane pane;
    pane.resize(300, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.appendLine("+OK ready");
    pane.appendSent("STAT");
    pane.appendLine("+OK 2 320");
    // Appended lines wait for the next paint; this brings them in at once, so the checks by line
    // number find them.
    pane.flushPending();

    QCOMPARE(pane.shownLine(1), QStringLiteral("> STAT"));
    QCOMPARE(pane.store().lineKind(1), LineKind::Sent);
    QCOMPARE(pane.store().lineKind(0), LineKind::Received);
    QCOMPARE(pane.lineColour(1), ReplyPane::sentColour());
    QCOMPARE(pane.lineColour(0), pane.palette().color(QPalette::Text));
    QCOMPARE(pane.lineColour(2), pane.palette().color(QPalette::Text));
    // Without a difference between the two colours, the comparisons above would prove nothing.
    QVERIFY(ReplyPane::sentColour() != pane.palette().color(QPalette::Text));

    // And on screen: only the sent line's row has pixels of its colour.
    const QImage image = pane.viewport()->grab().toImage();
    const int row = QFontMetrics(pane.font()).lineSpacing();
    const int top = 2;  // the pane's top margin
    QCOMPARE(sentColouredPixels(image, top, top + row), 0);
    // A loose lower bound, because the number of coloured pixels depends on the font and its
    // smoothing.
    QVERIFY(sentColouredPixels(image, top + row, top + 2 * row) > 10);
    QCOMPARE(sentColouredPixels(image, top + 2 * row, image.height()), 0);
}

void TestTranscript::copyIncludesSentLinesSaveLeavesThemOut()
{
    ReplyPane pane;
    pane.appendLine("+OK ready");
    pane.appendSent("pass ********");
    pane.appendLine("+OK Logged in.");
    pane.appendSent("RETR 1");
    pane.appendLine("+OK 5 octets");
    pane.appendLine("> quoted\xE0");  // a server's line that happens to look like ours
    pane.appendLine(".");

    pane.selectAll();
    pane.copy();
    // Copy gives what is on screen: marks and masks included, and byte E0 as the Cyrillic letter
    // it stands for in Windows-1251.
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("+OK ready\n> pass ********\n+OK Logged in.\n> RETR 1\n+OK 5 octets\n> quotedа\n.\n"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("reply.txt"));
    QString error;
    QVERIFY2(pane.saveTo(path, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Save gives the received bytes: E0 unchanged, CR LF line ends, sent lines gone. "> quoted"
    // stays, so lines are left out by their kind and not by the mark they begin with.
    QCOMPARE(file.readAll(), QByteArray("+OK ready\r\n+OK Logged in.\r\n+OK 5 octets\r\n> quoted\xE0\r\n.\r\n"));
}

void TestTranscript::sentLineJoinedWithReceivedBytesIsSaved()
{
    // The user deletes the break after a sent line: the received bytes now in that line
    // are still saved.
    ReplyPane pane;
    pane.appendSent("STAT");
    pane.appendLine("+OK 2 320");
    pane.setSelection(TextPos{0, 6}, TextPos{1, 0});
    QVERIFY(pane.hasSelection());
    QTest::keyClick(&pane, Qt::Key_Delete);
    QCOMPARE(pane.shownLine(0), QStringLiteral("> STAT+OK 2 320"));

    // Deleting inside a sent line keeps it a sent line.
    pane.appendSent("NOOP");
    // The mark takes columns 0 and 1 of "> NOOP", so columns 2 to 3 are the "N".
    pane.setSelection(TextPos{1, 2}, TextPos{1, 3});
    QTest::keyClick(&pane, Qt::Key_Delete);
    QCOMPARE(pane.shownLine(1), QStringLiteral("> OOP"));
    QCOMPARE(pane.store().lineKind(1), LineKind::Sent);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("reply.txt"));
    QString error;
    QVERIFY2(pane.saveTo(path, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The joined line is saved whole, with the mark and the sent text in it; "> OOP" is still a
    // sent line and is left out.
    QCOMPARE(file.readAll(), QByteArray("> STAT+OK 2 320\r\n"));
}

// Builds the QApplication and runs the slots. The .moc include below is needed because the
// Q_OBJECT class lives in a .cpp file.
QTEST_MAIN(TestTranscript)
#include "tst_transcript.moc"
