// Whole sessions through the real window against a real Dovecot POP3 server that each test
// starts and stops itself on loopback.
#include "support/DovecotFixture.h"
#include "support/ModalCloser.h"
#include "support/WindowDriver.h"
#include "window/ClientMain.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextDocument>

using namespace testsupport;

namespace {

// A message whose body is Russian in Windows-1251, as a mail program in Russia sends it.
QByteArray cyrillicMessage()
{
    // The literal is Unicode, so it goes through the window's own conversion to reach the
    // single-byte form that the charset header below declares.
    QByteArray body = QByteArray::fromStdString(TFormMain::toBytes(QStringLiteral("Привет, Мир! Ёлка и №5.")));
    // The body has a blank line and a line starting with two dots on purpose. POP3 puts one more
    // dot before any line that starts with one, so "..a stuffed line" travels as "...a stuffed
    // line".
    return "From: bob@example.org\nTo: alice@example.org\nSubject: privet\n"
           "Content-Type: text/plain; charset=windows-1251\n\n"
        + body + "\n\n..a stuffed line\nend\n";
}

QByteArray plainMessage(const QByteArray& subject)
{
    return "From: bob@example.org\nTo: alice@example.org\nSubject: " + subject + "\n\nHello.\n";
}

// A window with the boxes filled for the private server's account.
struct Session : WindowDriver {
    // Only fills the boxes; nothing is sent until connect(), so a test can still change a field in
    // between.
    explicit Session(int port)
    {
        fill(QStringLiteral("127.0.0.1"), port, QString::fromLatin1(DovecotFixture::kUser),
             QString::fromLatin1(DovecotFixture::kPassword));
    }
};

}  // namespace

class TestDovecot : public QObject {
    Q_OBJECT

private slots:
    // Windows come and go with each test's Session. By default Qt asks the application to quit
    // when the last one closes, while later tests still need it.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    void loginShowsGreetingAndBothReplies();
    void wrongPasswordShowsTheErrorAndGoesOn();
    void wholeSession();
    void rsetUndoesDele();
};

void TestDovecot::loginShowsGreetingAndBothReplies()
{
    // Declared before the Session, so it is destroyed after it: the window goes away while its
    // server still exists.
    DovecotFixture server;
    QVERIFY2(server.ok(), qPrintable(server.error()));
    Session s(server.port());
    s.connect();
    // The greeting, then the replies to the user name and the password. The last entry is a single
    // space, not an empty string.
    QCOMPARE(s.lines(), QStringList({"+OK Dovecot (Debian) ready.", "+OK", "+OK Logged in.", " "}));
    QCOMPARE(s.status(), kConnected);
    s.disconnect();
    QCOMPARE(s.status(), kDisconnected);
}

void TestDovecot::wrongPasswordShowsTheErrorAndGoesOn()
{
    DovecotFixture server;
    QVERIFY2(server.ok(), qPrintable(server.error()));
    Session s(server.port());
    s.find<QComboBox>("ComboPass")->setEditText(QStringLiteral("wrong"));
    s.connect();
    QCOMPARE(s.lines(), QStringList({"+OK Dovecot (Debian) ready.", "+OK", "-ERR [AUTH] Authentication failed.", " "}));
    QCOMPARE(s.status(), refused(QStringLiteral("-ERR [AUTH] Authentication failed.")));
    // The connection stays; the server now wants a user name first.
    QCOMPARE(s.type(QStringLiteral("STAT")), QStringList({"-ERR Unknown command."}));
}

void TestDovecot::wholeSession()
{
    DovecotFixture server;
    QVERIFY2(server.ok(), qPrintable(server.error()));
    // The order matters: the commands below expect "first" as message 1 and the Cyrillic one as
    // message 2.
    QVERIFY(server.addMessage(QStringLiteral("alice"), plainMessage("first")));
    QVERIFY(server.addMessage(QStringLiteral("alice"), cyrillicMessage()));

    ModalCloser closer;
    Session s(server.port());
    s.connect();
    QCOMPARE(s.status(), kConnected);

    const QStringList stat = s.type(QStringLiteral("STAT"));
    QCOMPARE(stat.size(), 1);
    QVERIFY2(stat.at(0).startsWith(QStringLiteral("+OK 2 ")), qPrintable(stat.at(0)));
    QCOMPARE(s.find<QLineEdit>("edtCommand")->text(), QStringLiteral("QUIT"));

    const QStringList list = s.type(QStringLiteral("LIST"));
    // The status line, one line for each of the two messages, and the closing dot.
    QCOMPARE(list.size(), 4);
    QCOMPARE(list.at(0), QStringLiteral("+OK 2 messages:"));
    QVERIFY(list.at(1).startsWith(QStringLiteral("1 ")));
    QVERIFY(list.at(2).startsWith(QStringLiteral("2 ")));
    QCOMPARE(list.at(3), QStringLiteral("."));

    const QStringList retr = s.type(QStringLiteral("RETR 2"));
    QVERIFY(retr.at(0).startsWith(QStringLiteral("+OK ")));
    QVERIFY(retr.contains(QStringLiteral("Привет, Мир! Ёлка и №5.")));
    // The empty line between header and body, the paragraph break and the stuffed dot
    // are all shown as the server sent them.
    const int subject = retr.indexOf(QStringLiteral("Content-Type: text/plain; charset=windows-1251"));
    // This is the index of the last header line, so subject + 1 is the blank line that ends the
    // header. A missing line would give -1, and mid(0) would then compare the whole reply.
    QVERIFY(subject > 0);
    QCOMPARE(retr.mid(subject + 1), QStringList({"", "Привет, Мир! Ёлка и №5.", "", "...a stuffed line", "end", "."}));

    // Zero body lines are asked for, so the header and its blank line must come without "Hello.".
    const QStringList top = s.type(QStringLiteral("TOP 1 0"));
    QCOMPARE(top.first(), QStringLiteral("+OK"));
    QVERIFY(top.contains(QStringLiteral("Subject: first")));
    QVERIFY(!top.contains(QStringLiteral("Hello.")));
    QCOMPARE(top.mid(top.size() - 2), QStringList({"", "."}));

    QCOMPARE(s.type(QStringLiteral("DELE 1")), QStringList({"+OK Marked to be deleted."}));
    // DELE only marks the message; the server removes it when QUIT ends the session.
    QCOMPARE(s.type(QStringLiteral("QUIT")), QStringList({"+OK Logging out, messages deleted."}));
    QVERIFY(closer.boxes().isEmpty());

    // The server has closed: the next command finds out, and DisConnect tidies up.
    QCOMPARE(s.type(QStringLiteral("NOOP")), QStringList());
    QCOMPARE(closer.texts(), QStringList({kReadError}));
    s.disconnect();
    QCOMPARE(s.status(), kDisconnected);

    s.connect();
    QCOMPARE(s.status(), kConnected);
    const QStringList after = s.type(QStringLiteral("STAT"));
    // One of two messages is left. value(0) gives an empty string for an empty list, so a missing
    // reply fails the check instead of going out of range.
    QVERIFY2(after.value(0).startsWith(QStringLiteral("+OK 1 ")), qPrintable(after.value(0)));
    // Numbers are given afresh in each session, so the former message 2 is now message 1.
    const QStringList remaining = s.type(QStringLiteral("TOP 1 0"));
    QVERIFY(remaining.contains(QStringLiteral("Subject: privet")));
}

void TestDovecot::rsetUndoesDele()
{
    DovecotFixture server;
    QVERIFY2(server.ok(), qPrintable(server.error()));
    QVERIFY(server.addMessage(QStringLiteral("alice"), plainMessage("one")));
    Session s(server.port());
    s.connect();
    QCOMPARE(s.type(QStringLiteral("DELE 1")), QStringList({"+OK Marked to be deleted."}));
    QCOMPARE(s.type(QStringLiteral("LIST 1")), QStringList({"-ERR Message is deleted."}));
    QCOMPARE(s.type(QStringLiteral("RSET")).value(0).left(3), QStringLiteral("+OK"));
    // With a number, LIST answers in one line, the number followed by the size; the first five
    // characters cover "+OK 1" and leave the size out.
    QCOMPARE(s.type(QStringLiteral("LIST 1")).value(0).left(5), QStringLiteral("+OK 1"));
    s.disconnect();
    // A second session shows that the message outlived the first one, not merely that the mark was
    // lifted within it.
    s.connect();
    QVERIFY(s.type(QStringLiteral("STAT")).value(0).startsWith(QStringLiteral("+OK 1 ")));
}

QTEST_MAIN(TestDovecot)
#include "tst_dovecot.moc"
