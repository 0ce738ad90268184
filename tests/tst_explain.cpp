// What a reply line means: transcripts of a real Dovecot (and a few lines no test server
// sends) fed through the exchange's record, each line explained with the tag it got; the
// tags of the window's pane after Clear and after the pane limit; the message save.
#include "mail/ExchangeRecord.h"
#include "mail/ReplyExplainer.h"
#include "mail/Transcript.h"
#include "mail/Win1251.h"
#include "pane/view/SaveDialog.h"
#include "support/DovecotFixture.h"
#include "support/ModalCloser.h"
#include "support/WindowDriver.h"
#include "window/ClientMain.h"
#include "window/HelpWindow.h"
#include "window/MessageSave.h"
#include "window/ReplyExplanations.h"

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QToolTip>
#include <QScrollBar>
#include <QHelpEvent>
#include <QContextMenuEvent>

using namespace testsupport;

namespace {

// Dovecot 2.3's own words (scripts/pop3-server, demo mailbox), line by line as it sent
// them. "C:" a line we send, "S:" a line received after the last "C:" went out, "B:" a line
// received before the next "C:" went out but read after it.
const char* const kDovecotSession[] = {
    "S:+OK Dovecot (Debian) ready.",
    "C:CAPA",
    "S:+OK",
    "S:CAPA",
    "S:TOP",
    "S:UIDL",
    "S:RESP-CODES",
    "S:PIPELINING",
    "S:AUTH-RESP-CODE",
    "S:USER",
    "S:SASL PLAIN LOGIN",
    "S:.",
    "C:AUTH",
    "S:+OK",
    "S:PLAIN",
    "S:LOGIN",
    "S:.",
    "C:AUTH PLAIN",
    "S:+ ",
    "C:AGFsaWNlAHNlY3JldA==",
    "S:+OK Logged in.",
    "C:STAT",
    "S:+OK 5 1006606",
    "C:LIST",
    "S:+OK 5 messages:",
    "S:1 254",
    "S:2 496",
    "S:3 406",
    "S:4 348",
    "S:5 1005102",
    "S:.",
    "C:LIST 3",
    "S:+OK 3 406",
    "C:LIST 99",
    "S:-ERR There's no message 99.",
    "C:UIDL",
    "S:+OK",
    "S:1 000000016b2162ae",
    "S:2 000000026b2162ae",
    "S:.",
    "C:UIDL 2",
    "S:+OK 2 000000026b2162ae",
    "C:RETR 3",
    "S:+OK 406 octets",
    "S:From: Demo Sender <sender@example.com>",
    "S:To: alice <alice@localhost>",
    "S:Subject: Lines that start with a dot",
    "S:Date: Mon, 01 Dec 2025 09:10:00 +0000",
    "S:Message-ID: <demo-3@example.com>",
    "S:",
    "S:The server must dot-stuff the following lines (RFC 1939, section 3).",
    "S:..This line starts with one dot.",
    "S:...This line starts with two dots.",
    "S:..",
    "S:The line above is a single dot; the next one is three dots.",
    "S:....",
    "S:End of message.",
    "S:.",
    "C:TOP 1 0",
    "S:+OK",
    "S:Subject: Hello from the test server",
    "S:",
    "S:.",
    "C:DELE 1",
    "S:+OK Marked to be deleted.",
    "C:NOOP",
    "S:+OK",
    "C:XYZZY",
    "S:-ERR Unknown command: XYZZY",
    "C:QUIT",
    "S:+OK Logging out.",
};

// The log-in of the window itself, refused; then AUTH LOGIN (Dovecot's prompt).
const char* const kDovecotRefused[] = {
    "S:+OK Dovecot (Debian) ready.",
    "L:user alice",
    "S:+OK",
    "L:pass wrong",
    "S:-ERR [AUTH] Authentication failed.",
    "C:AUTH LOGIN",
    "S:+ VXNlcm5hbWU6",
};

// Lines no test server sends: RFC 1939's APOP greeting, response codes of RFC 2449, 3206
// and 6856, a QUIT that could not delete, and lines that answer nothing.
const char* const kOtherServers[] = {
    "S:+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>",
    "C:PASS secret",
    "S:-ERR [IN-USE] Unable to lock maildrop",
    "C:PASS secret",
    "S:-ERR [LOGIN-DELAY] Wait a little",
    "C:PASS secret",
    "S:-ERR [SYS/TEMP] Backend down",
    "C:PASS secret",
    "S:-ERR [SYS/PERM] Account disabled",
    "C:RETR 1",
    "S:-ERR [UTF8] Message needs UTF-8",
    "C:CAPA",
    "S:+OK",
    "S:EXPIRE NEVER",
    "S:LOGIN-DELAY 900",
    "S:IMPLEMENTATION Shlemazle-Plotz-v302",
    "S:STLS",
    "S:UTF8 USER",
    "S:LANG",
    "S:XFOO",
    "S:.",
    "C:NOOP",
    "S:+OK",
    "S:.",
    "B:+OK stray",
    "C:STAT",
    "S:+OK 2 320",
    "C:DELE 2",
    "S:S:",
    "S:+OK Marked to be deleted.",
    "C:QUIT",
    "S:-ERR Some deleted messages not removed",
};

const char* const kJunkFirst[] = {
    "S:* junk from a proxy",
    "S:+OK ready",
};

struct Fed {
    QByteArray line;
    mail::ExchangeTag tag;
};

// Feeds a transcript through a record as the exchange does; returns every line (ours
// with a "C:" prefix) and its tag.
QList<Fed> feed(mail::ExchangeRecord& record, const char* const* begin, const char* const* end)
{
    QList<Fed> out;
    std::uint64_t received = 0;
    record.opened(received);
    bool continuation = false;
    QList<std::pair<QByteArray, std::uint64_t>> early;
    for (const char* const* it = begin; it != end; ++it) {
        const QByteArray entry(*it);
        const QByteArray line = entry.mid(2);
        if (entry.startsWith("B:")) {
            received += line.size() + 2;
            early.append({line, received});
        } else if (entry.startsWith("S:")) {
            received += line.size() + 2;
            out.append({line, record.received(line.toStdString(), received)});
            continuation = line.startsWith("+ ");
        } else {
            const std::string shown = mail::shownCommand(line.toStdString(), continuation);
            const mail::ExchangeKind kind = entry.startsWith("L:") ? mail::ExchangeKind::LogIn
                : continuation                                     ? mail::ExchangeKind::SaslResponse
                                                                   : mail::ExchangeKind::Command;
            out.append({"C:" + QByteArray::fromStdString(shown), record.sent(shown, kind, received)});
            continuation = false;
            for (const auto& [earlyLine, endsAt] : early)
                out.append({earlyLine, record.received(earlyLine.toStdString(), endsAt)});
            early.clear();
        }
    }
    return out;
}

// Whether an empty line with the same tag comes before entry `at`.
bool headerEnded(const QList<Fed>& fed, qsizetype at)
{
    for (qsizetype i = at - 1; i >= 0 && fed[i].tag == fed[at].tag; --i)
        if (fed[i].line.isEmpty())
            return true;
    return false;
}

QString explanationOf(const QList<Fed>& fed, const mail::ExchangeRecord& record, qsizetype at)
{
    QByteArray line = fed[at].line;
    if (line.startsWith("C:"))
        line = line.mid(2);
    const mail::Explanation e = mail::explainLine(record, fed[at].tag, line.toStdString(), headerEnded(fed, at));
    return QString::fromStdString(e.text) + QStringLiteral(" | ") + QString::fromStdString(e.source);
}

}  // namespace

class TestExplain : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    void transcriptLines_data();
    void transcriptLines();
    void base64_data();
    void base64();
    void recordCostsNothingPerLine();
    void dovecotSessionInTheWindow();
    void tagsAfterClearAndPaneLimit();
    void savedMessageIsTheMessage();
    void saveDialogsProposeNameAndFolder();
};

void TestExplain::transcriptLines_data()
{
    QTest::addColumn<int>("transcript");
    QTest::addColumn<QByteArray>("line");  // "C:" for our own line
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<QStringList>("facts");

    auto row = [](const char* name, int transcript, const QByteArray& line, int occurrence, QStringList facts) {
        QTest::newRow(name) << transcript << line << occurrence << facts;
    };
    // Dovecot.
    row("greeting", 0, "+OK Dovecot (Debian) ready.", 0, {"Приветствие", "RFC 1939, раздел 4"});
    row("CAPA status", 0, "+OK", 0, {"Начало списка возможностей", "RFC 2449, раздел 5"});
    row("CAPA TOP", 0, "TOP", 0, {"TOP", "RFC 2449, раздел 6.1"});
    row("CAPA USER", 0, "USER", 0, {"USER и PASS", "RFC 2449, раздел 6.2"});
    row("CAPA SASL", 0, "SASL PLAIN LOGIN", 0, {"AUTH", "PLAIN —", "LOGIN —", "RFC 2449, раздел 6.3"});
    row("CAPA RESP-CODES", 0, "RESP-CODES", 0, {"квадратных скобках", "RFC 2449, раздел 6.4"});
    row("CAPA PIPELINING", 0, "PIPELINING", 0, {"не дожидаясь ответов", "RFC 2449, раздел 6.6"});
    row("CAPA UIDL", 0, "UIDL", 0, {"UIDL", "RFC 2449, раздел 6.8"});
    row("CAPA AUTH-RESP-CODE", 0, "AUTH-RESP-CODE", 0, {"[AUTH]", "RFC 3206"});
    row("CAPA end", 0, ".", 0, {"Конец многострочного ответа", "«CAPA»", "RFC 1939, раздел 3"});
    row("AUTH list", 0, "+OK", 1, {"механизмы SASL", "CAPA"});
    row("AUTH mechanism", 0, "PLAIN", 0, {"PLAIN —", "base64", "RFC 5034, раздел 4"});
    row("AUTH PLAIN continuation", 0, "+ ", 0,
        {"Запрос продолжения SASL", "Данных в запросе нет", "\\0имя\\0пароль", "RFC 5034, раздел 4"});
    row("SASL response echo", 0, "C:********", 0, {"SASL", "скрыт"});
    row("SASL accepted", 0, "+OK Logged in.", 0, {"Ответ на данные SASL", "вход выполнен", "PLAIN"});
    row("STAT", 0, "+OK 5 1006606", 0, {"Писем в ящике: 5", "1006606 байт", "RFC 1939, раздел 5"});
    row("LIST status", 0, "+OK 5 messages:", 0, {"Начало списка писем", "RFC 1939, раздел 5"});
    row("LIST scan line", 0, "2 496", 0, {"письмо 2", "496 байт", "RFC 1939, раздел 5"});
    row("LIST n", 0, "+OK 3 406", 0, {"Письмо 3 есть", "406 байт"});
    row("LIST no such", 0, "-ERR There's no message 99.", 0, {"Нет письма", "«There's no message 99.»"});
    row("UIDL line", 0, "1 000000016b2162ae", 0, {"Письмо 1", "«000000016b2162ae»", "RFC 1939, раздел 7"});
    row("UIDL n", 0, "+OK 2 000000026b2162ae", 0, {"письма 2", "«000000026b2162ae»", "RFC 1939, раздел 7"});
    row("RETR status", 0, "+OK 406 octets", 0, {"Письмо 3", "406 байт", "RFC 1939, раздел 5"});
    row("RETR header field", 0, "Subject: Lines that start with a dot", 0, {"Поле заголовка письма 3", "«Subject»"});
    row("RETR header end", 0, "", 0, {"кончаются заголовки"});
    row("RETR stuffed line", 0, "..This line starts with one dot.", 0,
        {"ещё одну точку", "«.This line starts with one dot.»", "RFC 1939, раздел 3"});
    row("RETR stuffed dot", 0, "..", 0, {"ещё одну точку", "«.»"});
    row("RETR body line", 0, "End of message.", 0, {"Строка текста письма 3"});
    row("RETR end", 0, ".", 4, {"Конец многострочного ответа", "«RETR 3»"});
    row("TOP status", 0, "+OK", 3, {"первые 0 строк", "RFC 1939, раздел 7"});
    row("TOP header", 0, "Subject: Hello from the test server", 0, {"Поле заголовка письма 1"});
    row("DELE", 0, "+OK Marked to be deleted.", 0, {"Письмо 1 помечено", "QUIT", "RFC 1939, раздел 5"});
    row("NOOP", 0, "+OK", 4, {"Связь жива"});
    row("unknown command", 0, "-ERR Unknown command: XYZZY", 0, {"«XYZZY»", "не знает"});
    row("QUIT", 0, "+OK Logging out.", 0, {"закрывает соединение", "RFC 1939, раздел 6"});
    row("RETR echo", 0, "C:RETR 3", 0, {"Команда, отправленная серверу", "«RETR 3»", "получить письмо"});
    row("user at Connect", 1, "+OK", 0, {"нужен пароль", "Connect", "RFC 1939, раздел 7"});
    row("pass refused", 1, "-ERR [AUTH] Authentication failed.", 0,
        {"Вход не выполнен", "[AUTH]", "RFC 1939, раздел 7", "RFC 3206, раздел 5"});
    row("AUTH LOGIN prompt", 1, "+ VXNlcm5hbWU6", 0, {"«Username:»", "LOGIN —"});
    // Other servers.
    row("APOP greeting", 2, "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>", 0,
        {"APOP", "«<1896.697170952@dbc.mtview.ca.us>»", "раздел 7"});
    row("IN-USE", 2, "-ERR [IN-USE] Unable to lock maildrop", 0, {"[IN-USE]", "занят", "RFC 2449, раздел 8.2"});
    row("LOGIN-DELAY", 2, "-ERR [LOGIN-DELAY] Wait a little", 0, {"[LOGIN-DELAY]", "RFC 2449, раздел 8.1"});
    row("SYS/TEMP", 2, "-ERR [SYS/TEMP] Backend down", 0, {"временный", "RFC 3206, раздел 4"});
    row("SYS/PERM", 2, "-ERR [SYS/PERM] Account disabled", 0, {"постоянный", "RFC 3206, раздел 4"});
    row("UTF8 code", 2, "-ERR [UTF8] Message needs UTF-8", 0, {"[UTF8]", "RFC 6856"});
    row("CAPA EXPIRE", 2, "EXPIRE NEVER", 0, {"NEVER", "RFC 2449, раздел 6.7"});
    row("CAPA LOGIN-DELAY", 2, "LOGIN-DELAY 900", 0, {"900 с", "RFC 2449, раздел 6.5"});
    row("CAPA IMPLEMENTATION", 2, "IMPLEMENTATION Shlemazle-Plotz-v302", 0,
        {"«Shlemazle-Plotz-v302»", "RFC 2449, раздел 6.9"});
    row("CAPA STLS", 2, "STLS", 0, {"STLS", "RFC 2595, раздел 4"});
    row("CAPA UTF8", 2, "UTF8 USER", 0, {"UTF8", "RFC 6856, раздел 2"});
    row("CAPA LANG", 2, "LANG", 0, {"LANG", "RFC 6856, раздел 3"});
    row("CAPA private", 2, "XFOO", 0, {"частное расширение"});
    row("line after a reply ended", 2, ".", 1, {"не отвечает ни на одну команду", "«NOOP» уже закончился"});
    row("line received before its command went out", 2, "+OK stray", 0,
        {"не отвечает ни на одну команду", "раньше, чем команда «STAT» ушла", "строка состояния"});
    row("the real reply after it", 2, "+OK 2 320", 0, {"Писем в ящике: 2", "320 байт"});
    row("QUIT could not delete", 2, "-ERR Some deleted messages not removed", 0,
        {"не смог удалить", "DELE", "RFC 1939, раздел 6"});
    row("line before the greeting", 3, "* junk from a proxy", 0, {"раньше приветствия"});
    row("no status line where one is due", 2, "S:", 0, {"не отвечает", "«DELE 2»", "а эта строка — нет"});
    row("greeting after junk", 3, "+OK ready", 0, {"Приветствие"});
}

void TestExplain::transcriptLines()
{
    QFETCH(int, transcript);
    QFETCH(QByteArray, line);
    QFETCH(int, occurrence);
    QFETCH(QStringList, facts);

    mail::ExchangeRecord record;
    QList<Fed> fed;
    switch (transcript) {
    case 0: fed = feed(record, std::begin(kDovecotSession), std::end(kDovecotSession)); break;
    case 1: fed = feed(record, std::begin(kDovecotRefused), std::end(kDovecotRefused)); break;
    case 2: fed = feed(record, std::begin(kOtherServers), std::end(kOtherServers)); break;
    default: fed = feed(record, std::begin(kJunkFirst), std::end(kJunkFirst)); break;
    }
    qsizetype at = -1;
    for (qsizetype i = 0, seen = 0; i < fed.size() && at < 0; ++i)
        if (fed[i].line == line && seen++ == occurrence)
            at = i;
    QVERIFY2(at >= 0, line.constData());
    const QString explanation = explanationOf(fed, record, at);
    for (const QString& fact : facts)
        QVERIFY2(explanation.contains(fact), qPrintable(fact + QStringLiteral(" not in: ") + explanation));
}

void TestExplain::base64_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("Username:") << QByteArray("VXNlcm5hbWU6") << true << QByteArray("Username:");
    QTest::newRow("PLAIN response") << QByteArray("AGFsaWNlAHNlY3JldA==") << true << QByteArray("\0alice\0secret", 13);
    QTest::newRow("one pad") << QByteArray("YWI=") << true << QByteArray("ab");
    QTest::newRow("empty") << QByteArray("") << true << QByteArray();
    QTest::newRow("bad length") << QByteArray("YWJ") << false << QByteArray();
    QTest::newRow("bad character") << QByteArray("YW!j") << false << QByteArray();
    QTest::newRow("pad inside") << QByteArray("Y=Jj") << false << QByteArray();
}

void TestExplain::base64()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, decoded);
    std::string out;
    QCOMPARE(mail::decodeBase64(text.toStdString(), out), valid);
    if (valid)
        QCOMPARE(QByteArray::fromStdString(out), decoded);
}

void TestExplain::recordCostsNothingPerLine()
{
    // A reply of 300 000 lines: one exchange, three tags, whatever its length.
    mail::ExchangeRecord record;
    record.opened(0);
    std::uint64_t at = 0;
    record.received("+OK hi", at += 8);
    const mail::ExchangeTag echo = record.sent("RETR 1", mail::ExchangeKind::Command, at);
    const mail::ExchangeTag status = record.received("+OK", at += 5);
    mail::ExchangeTag body = 0;
    for (int i = 0; i < 300000; ++i)
        body = record.received("x", at += 3);
    QCOMPARE(record.received(".", at += 3), body);
    QCOMPARE(record.exchangeCount(), std::size_t(2));
    QCOMPARE(record.tagOf(body, mail::LineRole::Sent), echo);
    QCOMPARE(record.tagOf(echo, mail::LineRole::Status), status);
    QCOMPARE(record.role(body), mail::LineRole::Body);
}

void TestExplain::dovecotSessionInTheWindow()
{
    DovecotFixture server;
    QVERIFY2(server.ok(), qPrintable(server.error()));
    QVERIFY(server.addDemoMailbox(QStringLiteral("alice")));
    WindowDriver w;
    w.connectTo(server.port());
    QTRY_COMPARE(w.status(), kConnected);
    auto* explanations = w.form.findChild<ReplyExplanations*>(QStringLiteral("replyExplanations"));
    QVERIFY(explanations != nullptr);
    w.type(QStringLiteral("CAPA"));
    w.type(QStringLiteral("RETR 3"));
    const QStringList lines = w.lines();
    auto explained = [&](const QString& line, int occurrence = 0) {
        for (int i = 0, seen = 0; i < lines.size(); ++i)
            if (lines[i] == line && seen++ == occurrence)
                return QString::fromStdString(explanations->explain(std::size_t(i)).text);
        return QStringLiteral("(no line %1)").arg(line);
    };
    QVERIFY(explained(QStringLiteral("+OK Dovecot (Debian) ready.")).contains(QStringLiteral("Приветствие")));
    QVERIFY(explained(QStringLiteral("+OK")).contains(QStringLiteral("нужен пароль")));
    QVERIFY(explained(QStringLiteral("+OK Logged in.")).contains(QStringLiteral("Пароль принят")));
    QVERIFY(explained(QStringLiteral("+OK"), 1).contains(QStringLiteral("возможностей")));
    QVERIFY(explained(QStringLiteral("PIPELINING")).contains(QStringLiteral("не дожидаясь")));
    QVERIFY(explained(QStringLiteral("..This line starts with one dot.")).contains(QStringLiteral("ещё одну точку")));
    QVERIFY(
        explained(QStringLiteral("Subject: Lines that start with a dot")).contains(QStringLiteral("Поле заголовка")));
    // The separator line is the program's own: nothing to explain.
    QVERIFY(explained(QStringLiteral(" ")).isEmpty());

    // The context menu on the RETR reply: both entries on; the explanation links to RETR.
    ReplyPane* pane = w.results();
    const auto retr = std::size_t(lines.indexOf(QStringLiteral("+OK 406 octets")));
    pane->setSelection({retr, 0}, {retr, 0});
    std::unique_ptr<QMenu> menu(pane->createContextMenu());
    auto* explain = menu->findChild<QAction*>(QStringLiteral("actExplainLine"));
    auto* save = menu->findChild<QAction*>(QStringLiteral("actSaveMessage"));
    QVERIFY(explain && explain->isEnabled() && explain->text() == QStringLiteral("Что означает эта строка?"));
    QVERIFY(save && save->isEnabled() && save->text() == QStringLiteral("Сохранить письмо..."));
    explain->trigger();
    QTRY_VERIFY(explanations->popup() != nullptr && explanations->popup()->isVisible());
    auto* label = explanations->popup()->findChild<QLabel*>(QStringLiteral("explanationText"));
    QVERIFY(label->text().contains(QStringLiteral("href=\"#RETR\"")));
    emit label->linkActivated(QStringLiteral("#RETR"));
    QTRY_VERIFY(w.form.helpWindow() != nullptr && w.form.helpWindow()->isVisible());
    QTRY_VERIFY(explanations->popup() == nullptr);
    // Scrolled to the RETR section: its heading is at the top of the view.
    QTextBrowser* browser = w.form.helpWindow()->browser();
    QVERIFY(browser->cursorForPosition(QPoint(4, 4)).block().text().startsWith(QStringLiteral("RETR")));

    // The mouse rests on the first line (the greeting): the tooltip explains it.
    pane->verticalScrollBar()->setValue(0);
    QTRY_COMPARE(pane->topLine(), std::size_t(0));
    const QPoint onGreeting(20, pane->fontMetrics().height() / 2 + 2);
    QHelpEvent hover(QEvent::ToolTip, onGreeting, pane->viewport()->mapToGlobal(onGreeting));
    QApplication::sendEvent(pane->viewport(), &hover);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(QToolTip::text().contains(QStringLiteral("Приветствие")));
    QToolTip::hideText();

    // A right click explains the line under the mouse, not the caret's (here the program's
    // own separator line, which has nothing to explain).
    const auto separator = std::size_t(lines.indexOf(QStringLiteral(" ")));
    pane->setSelection({separator, 0}, {separator, 0});
    QContextMenuEvent click(QContextMenuEvent::Mouse, onGreeting, pane->viewport()->mapToGlobal(onGreeting));
    QApplication::sendEvent(pane->viewport(), &click);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
    auto* popupMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(popupMenu->findChild<QAction*>(QStringLiteral("actExplainLine"))->isEnabled());
    QVERIFY(!popupMenu->findChild<QAction*>(QStringLiteral("actSaveMessage"))->isEnabled());
    popupMenu->close();
    std::unique_ptr<QMenu> byKey(pane->createContextMenu());
    QVERIFY(!byKey->findChild<QAction*>(QStringLiteral("actExplainLine"))->isEnabled());

    // Shift+F1 at the caret's line.
    const auto pipelining = std::size_t(lines.indexOf(QStringLiteral("PIPELINING")));
    pane->setSelection({pipelining, 0}, {pipelining, 0});
    pane->setFocus();
    explanations->explainCaretLine();
    QTRY_VERIFY(explanations->popup() != nullptr);
    QVERIFY(explanations->popup()->findChild<QLabel*>()->text().contains(QStringLiteral("6.6")));
    explanations->popup()->close();
    w.disconnect();
}

void TestExplain::tagsAfterClearAndPaneLimit()
{
    DovecotFixture server;
    QVERIFY2(server.ok(), qPrintable(server.error()));
    QVERIFY(server.addDemoMailbox(QStringLiteral("alice")));
    WindowDriver w;
    auto* explanations = w.form.findChild<ReplyExplanations*>(QStringLiteral("replyExplanations"));
    w.connectTo(server.port());
    QTRY_COMPARE(w.status(), kConnected);
    w.type(QStringLiteral("LIST"));
    w.button("btnClear")->click();
    QCOMPARE(w.lines(), QStringList());
    QCOMPARE(w.type(QStringLiteral("STAT")), QStringList({"+OK 5 1006606"}));
    QVERIFY(QString::fromStdString(explanations->explain(0).text).contains(QStringLiteral("Писем в ящике: 5")));

    // The pane limit closes the connection in the middle of the big message; after a new
    // connect the lines are explained as theirs.
    w.form.setPaneLimit(w.results()->byteSize() + 64 * 1024);
    {
        ModalCloser closer;
        w.type(QStringLiteral("RETR 5"));
        QVERIFY(closer.waitForBoxes(1));
    }
    const std::size_t before = w.shownLineCount();
    w.form.setPaneLimit(mail::kDefaultResultLimit);
    w.connectTo(server.port());
    QTRY_COMPARE(w.status(), kConnected);
    QCOMPARE(w.type(QStringLiteral("LIST 2")), QStringList({"+OK 2 496"}));
    const QStringList lines = w.lines();
    QCOMPARE(lines.value(int(before)), QStringLiteral("+OK Dovecot (Debian) ready."));
    QVERIFY(QString::fromStdString(explanations->explain(before).text).contains(QStringLiteral("Приветствие")));
    QVERIFY(QString::fromStdString(explanations->explain(std::size_t(lines.size() - 1)).text)
                .contains(QStringLiteral("Письмо 2 есть")));
    // A line of the cut-off message still says what it is.
    QVERIFY(QString::fromStdString(explanations->explain(3).text).contains(QStringLiteral("письма 5")));
    w.disconnect();
}

void TestExplain::savedMessageIsTheMessage()
{
    DovecotFixture server;
    QVERIFY2(server.ok(), qPrintable(server.error()));
    const QByteArray message = "From: bob@example.org\nSubject: dots\n\n.one dot\n..two dots\n.\nplain\n\nlast\n";
    QVERIFY(server.addMessage(QStringLiteral("alice"), message));
    WindowDriver w;
    w.results()->setShowSentLines(true);
    w.connectTo(server.port());
    QTRY_COMPARE(w.status(), kConnected);
    w.type(QStringLiteral("RETR 1"));
    w.type(QStringLiteral("TOP 1 1"));
    const QStringList lines = w.lines();
    const ReplyStore& store = w.results()->store();
    const mail::ExchangeRecord& record = w.form.exchangeRecord();

    QByteArray expected = message;
    expected.replace("\n", "\r\n");
    QTemporaryDir dir;
    // From the echo, the status line, a body line and the final "." alike.
    for (const char* at : {"> RETR 1", "+OK 80 octets", "...two dots", "last", "."}) {
        const auto line = std::size_t(lines.indexOf(QString::fromLatin1(at)));
        const std::optional<messagesave::Message> found = messagesave::messageAt(store, record, line);
        QVERIFY2(found.has_value(), at);
        QCOMPARE(messagesave::proposedName(*found), QStringLiteral("message-1.eml"));
        std::string error;
        const QString path = dir.filePath(QStringLiteral("m.eml"));
        QVERIFY(messagesave::writeMessage(store, *found, QFile::encodeName(path).toStdString(), error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), expected);
    }
    // TOP: the header, the empty line and one line of text.
    const auto top = std::size_t(lines.lastIndexOf(QStringLiteral("+OK")));
    const std::optional<messagesave::Message> head = messagesave::messageAt(store, record, top);
    QVERIFY(head.has_value());
    std::string error;
    const QString path = dir.filePath(QStringLiteral("top.eml"));
    QVERIFY(messagesave::writeMessage(store, *head, QFile::encodeName(path).toStdString(), error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("From: bob@example.org\r\nSubject: dots\r\n\r\n.one dot\r\n"));
    // No message on the log-in lines, nor once the status line is cleared away.
    QVERIFY(!messagesave::messageAt(store, record, 0).has_value());
    w.disconnect();
}

void TestExplain::saveDialogsProposeNameAndFolder()
{
    QTemporaryDir first;
    QTemporaryDir second;
    QSettings(QStringLiteral("pop3client"), QStringLiteral("pop3client"))
        .setValue(QString::fromLatin1(savedialog::kLastFolderKey), first.path());
    QStringList asked;
    savedialog::setAnswer([&](const QString& proposed, const QString& filters) {
        asked << proposed << filters;
        return QDir(second.path()).filePath(QFileInfo(proposed).fileName());
    });
    ReplyPane pane;
    pane.appendLine("+OK");
    pane.save();
    QCOMPARE(asked.value(0), QDir(first.path()).filePath(QStringLiteral("pop3-replies.txt")));
    QVERIFY(asked.value(1).startsWith(QStringLiteral("Текстовые файлы (*.txt)")));
    QVERIFY(QFile::exists(QDir(second.path()).filePath(QStringLiteral("pop3-replies.txt"))));
    // The folder chosen is where the next dialog opens.
    QCOMPARE(savedialog::startFolder(), second.path());
    QVERIFY(savedialog::filters(savedialog::Kind::Message).startsWith(QStringLiteral("Письма (*.eml)")));
    // Nothing remembered: the documents folder (or home when there is none).
    QSettings(QStringLiteral("pop3client"), QStringLiteral("pop3client"))
        .remove(QString::fromLatin1(savedialog::kLastFolderKey));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QCOMPARE(savedialog::startFolder(), QFileInfo(documents).isDir() ? documents : QDir::homePath());
    savedialog::setAnswer(nullptr);
}

QTEST_MAIN(TestExplain)
#include "tst_explain.moc"
