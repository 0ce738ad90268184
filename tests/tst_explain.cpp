// What a reply line means: transcripts of a real Dovecot (and a few lines no test server
// sends) fed through the exchange's record, each line explained with the tag it got; the
// tags of the window's pane after Clear and after the pane limit; the message save.
#include "mail/ExchangeRecord.h"
#include "explain/ReplyExplainer.h"
#include "mail/Transcript.h"
#include "charset/Win1251.h"
#include "pane/view/SaveDialog.h"
#include "support/DovecotFixture.h"
#include "support/ModalCloser.h"
#include "support/WindowDriver.h"
#include "window/ClientMain.h"
#include "window/help/HelpWindow.h"
#include "window/MessageSave.h"
#include "window/help/ReplyExplanations.h"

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
    "C:AGCosOOtRXHhM2JgsP==",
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
    "C:PASS secret",
    "S:+OK Logged in.",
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

// A line that comes before the greeting must not use up the greeting's place: the first entry is
// to be explained as too early, and the second still as the greeting.
const char* const kJunkFirst[] = {
    "S:* junk from a proxy",
    "S:+OK ready",
};

// A tag has meaning only together with the ExchangeRecord that issued it, so a list of these is
// passed on with its record, as explanationOf does.
struct Fed {
    QByteArray line;
    mail::ExchangeTag tag;
};

// Feeds a transcript through a record as the exchange does; returns every line (ours
// with a "C:" prefix) and its tag.
QList<Fed> feed(mail::ExchangeRecord& record, const char* const* begin, const char* const* end)
{
    QList<Fed> out;
    // Offset in the received stream, each line counted with its CRLF. The 27-byte Dovecot greeting
    // ends at 29, so the CAPA after it is recorded as sent at 29. The record is given these
    // offsets for both directions and can tell which bytes were there before a command went out.
    std::uint64_t received = 0;
    record.opened(received);
    // True while the last received line was a "+ " request. The next client line is then SASL
    // data, not a command, and that decides both how it is shown and its kind.
    bool continuation = false;
    // Lines that had arrived before the next command left but are read after it, each kept with
    // the offset where it ended.
    QList<std::pair<QByteArray, std::uint64_t>> early;
    for (const char* const* it = begin; it != end; ++it) {
        const QByteArray entry(*it);
        // Just the two prefix characters go: "S:" gives an empty line, and "S:S:" gives the text
        // "S:".
        const QByteArray line = entry.mid(2);
        if (entry.startsWith("B:")) {
            received += line.size() + 2;
            // The bytes count at once but the line waits. The 9 characters of "+OK stray" add 11
            // to the offset, so STAT is recorded as sent exactly where the stray line ends, and
            // that line cannot be its answer.
            early.append({line, received});
        } else if (entry.startsWith("S:")) {
            received += line.size() + 2;
            out.append({line, record.received(line.toStdString(), received)});
            // The space matters: "+OK" is a status line and must not turn the next command into
            // SASL data.
            continuation = line.startsWith("+ ");
        } else {
            // Masking comes first, and both the returned list and the record get the masked text.
            // Tests must therefore look up a SASL answer as "C:********", not by the bytes in the
            // transcript.
            const std::string shown = mail::shownCommand(line.toStdString(), continuation);
            const mail::ExchangeKind kind = entry.startsWith("L:") ? mail::ExchangeKind::LogIn
                : continuation                                     ? mail::ExchangeKind::SaslResponse
                                                                   : mail::ExchangeKind::Command;
            // The "C:" kept here separates our "CAPA" from the line "CAPA" in the server's
            // capability list when a test searches by text.
            out.append({"C:" + QByteArray::fromStdString(shown), record.sent(shown, kind, received)});
            continuation = false;
            // Held lines go in after sent(), each with its own earlier end offset, to reproduce
            // the order in which the exchange reads them. A "B:" entry needs a client line
            // somewhere after it; with none it would not reach the result.
            for (const auto& [earlyLine, endsAt] : early)
                out.append({earlyLine, record.received(earlyLine.toStdString(), endsAt)});
            early.clear();
        }
    }
    // The list is in the order the record saw the lines, so a "B:" line stands after the command
    // that was sent before it was read.
    return out;
}

// Whether an empty line with the same tag comes before entry `at`.
bool headerEnded(const QList<Fed>& fed, qsizetype at)
{
    // Body lines of one reply share a tag, so the walk stops at the status line, which has
    // another. For "End of message." in RETR 3 it meets the empty separator; for "Subject:" it
    // reaches the status line first. The search starts one above the line, so the separator itself
    // still counts as part of the header.
    for (qsizetype i = at - 1; i >= 0 && fed[i].tag == fed[at].tag; --i)
        if (fed[i].line.isEmpty())
            return true;
    // No empty line under this tag: the line is in the header, or is the separator that ends it.
    return false;
}

// Text and source are joined with " | " so that one list of expected substrings can check both the
// wording and the RFC section quoted.
QString explanationOf(const QList<Fed>& fed, const mail::ExchangeRecord& record, qsizetype at)
{
    QByteArray line = fed[at].line;
    if (line.startsWith("C:"))
        line = line.mid(2);
    // The record keeps nothing per line, so whether the header has ended must be worked out here
    // from the neighbouring lines and passed in.
    const mail::Explanation e = mail::explainLine(record, fed[at].tag, line.toStdString(), headerEnded(fed, at));
    return QString::fromStdString(e.text) + QStringLiteral(" | ") + QString::fromStdString(e.source);
}

// How a single reply line is met.
enum Met {
    // Being zero, it also means "no flag" when a command is given: the reply is then the command's
    // status line, right after the greeting and without a log-in.
    Greeting = 0,       // `command` empty: the reply is the greeting
    LoggedIn = 1,       // a log-in succeeded before the command
    // Flags combine: InBody | LoggedIn, which is 3, is a capability line read after a successful
    // log-in.
    InBody = 2,         // the reply is a line of the command's multi-line reply
    ImplicitTls = 4,    // the connection was TLS from its first byte
    AfterGreeting = 8,  // the reply comes after the greeting with no command
    Cancelled = 16,     // the command got "+ ", the client sent "*", and this is the reply
};

// Explains `reply` as met in a record fed like the exchange feeds it.
QString explainOne(const QByteArray& command, const QByteArray& reply, int met,
                   mail::TextEncoding encoding = mail::TextEncoding::Windows1251)
{
    mail::ExchangeRecord record;
    std::uint64_t at = 0;
    // The TLS flag belongs to the connection, so it has to be set before the greeting is recorded.
    record.opened(at, (met & ImplicitTls) != 0);
    // Advances the shared offset by the line and its CRLF before the record sees it, so a later
    // sent() gets the position after the last received byte. The view is built from an explicit
    // size because test lines may contain zero bytes.
    auto receive = [&](const QByteArray& line) {
        return record.received(std::string_view(line.constData(), std::size_t(line.size())), at += line.size() + 2);
    };
    mail::ExchangeTag tag = 0;
    // Nothing has been received yet, so the reply takes the greeting's place. Of the flags,
    // ImplicitTls alone has an effect on this path.
    if (command.isEmpty()) {
        tag = receive(reply);
    } else {
        // Uses up the greeting, otherwise the reply under test would itself be taken for it.
        receive("+OK ready");
        // No command is recorded on this path. The command argument serves merely to be non-empty,
        // so NOOP in such a row is not sent.
        if (met & AfterGreeting) {
            tag = receive(reply);
        } else {
            // A full log-in is played through because some explanations depend on it: QUIT deletes
            // marked messages after log-in, and USER in a capability line changes meaning.
            if (met & LoggedIn) {
                record.sent("USER alice", mail::ExchangeKind::LogIn, at);
                receive("+OK");
                record.sent("PASS ********", mail::ExchangeKind::LogIn, at);
                receive("+OK Logged in.");
            }
            record.sent(mail::shownCommand(command.toStdString(), false), mail::ExchangeKind::Command, at);
            // The reply under test then follows the "*" response, not AUTH itself, which is what
            // lets the explanation speak of a cancelled log-in instead of wrong credentials.
            if (met & Cancelled) {
                receive("+ ");
                record.sent("*", mail::ExchangeKind::SaslResponse, at);
            }
            // The status line must be taken first; the next line received then falls into the body
            // of a multi-line reply.
            if (met & InBody)
                receive("+OK");
            tag = receive(reply);
        }
    }
    // The header is passed as not ended: with InBody the reply is the first line after the status,
    // so no empty line can stand before it.
    const mail::Explanation e =
        mail::explainLine(record, tag, std::string_view(reply.constData(), std::size_t(reply.size())), false, encoding);
    return QString::fromStdString(e.text) + QStringLiteral(" | ") + QString::fromStdString(e.source);
}

// No control character, no invalid sequence: what a label may show as it is.
bool isClean(const QString& text)
{
    // Works on UTF-16 units, which is enough because the ranges refused all lie below U+10000.
    // They are C0 (tab and line feed included), DEL with C1, and the bidi embeddings and overrides
    // U+202A to U+202E. The replacement character U+FFFD passes: it is how broken bytes are meant
    // to appear.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || (u >= 0x202A && u <= 0x202E))
            return false;
    }
    return true;
}

}  // namespace

// Qt Test runs the slots in the order declared and fills each table from the slot of the same name
// with _data. The tests up to quotingDecodesAsThePane, and recordCostsNothingPerLine, work on the
// classes directly; those using DovecotFixture drive the real window against a running server, so
// they depend on the event loop and wait with QTRY macros.
class TestExplain : public QObject {
    Q_OBJECT

private slots:
    // Several tests create and destroy a window. With Qt's default, closing the last one would ask
    // the application to quit while later tests still need it.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    void transcriptLines_data();
    void transcriptLines();
    void base64_data();
    void base64();
    void serverLines_data();
    void serverLines();
    void boundedWork_data();
    void boundedWork();
    void quoting_data();
    void quoting();
    void quotingDecodesAsThePane_data();
    void quotingDecodesAsThePane();
    void filteredLinesAsReceived();
    void recordCostsNothingPerLine();
    void dovecotSessionInTheWindow();
    void tagsAfterClearAndPaneLimit();
    void savedMessageIsTheMessage();
    void saveDialogsProposeNameAndFolder();
};

void TestExplain::transcriptLines_data()
{
    // Picks the session in the switch of transcriptLines: 0 kDovecotSession, 1 kDovecotRefused, 2
    // kOtherServers, 3 kJunkFirst.
    QTest::addColumn<int>("transcript");
    QTest::addColumn<QByteArray>("line");  // "C:" for our own line
    // Counts equal lines from zero. In transcript 0 a bare "+OK" answers CAPA (0), AUTH (1), UIDL
    // (2), TOP (3) and NOOP (4), so a new entry in the transcript can shift the numbers used
    // below.
    QTest::addColumn<int>("occurrence");
    // Every string must occur in the text or the source. The full wording is left open, so
    // sentences can be reworded as long as these facts stay.
    QTest::addColumn<QStringList>("facts");

    auto row = [](const char* name, int transcript, const QByteArray& line, int occurrence, QStringList facts) {
        QTest::newRow(name) << transcript << line << occurrence << facts;
    };
    // Dovecot.
    row("greeting", 0, "+OK Dovecot (Debian) ready.", 0, {"Приветствие", "RFC 1939, раздел 4"});
    // The same three bytes are explained differently in the rows for CAPA, AUTH, TOP, NOOP and
    // USER: the meaning comes from the tag, not from the line.
    row("CAPA status", 0, "+OK", 0, {"Начало списка возможностей", "RFC 2449, раздел 5"});
    row("CAPA TOP", 0, "TOP", 0, {"TOP", "RFC 2449, раздел 6.1"});
    row("CAPA USER", 0, "USER", 0, {"USER и PASS", "RFC 2449, раздел 6.2"});
    row("CAPA SASL", 0, "SASL PLAIN LOGIN", 0, {"AUTH", "PLAIN —", "LOGIN —", "RFC 2449, раздел 6.3"});
    row("CAPA RESP-CODES", 0, "RESP-CODES", 0, {"квадратных скобках", "RFC 2449, раздел 6.4"});
    row("CAPA PIPELINING", 0, "PIPELINING", 0, {"не дожидаясь ответов", "RFC 2449, раздел 6.6"});
    row("CAPA UIDL", 0, "UIDL", 0, {"UIDL", "RFC 2449, раздел 6.8"});
    row("CAPA AUTH-RESP-CODE", 0, "AUTH-RESP-CODE", 0, {"[AUTH]", "RFC 3206, раздел 6"});
    row("CAPA end", 0, ".", 0, {"Конец многострочного ответа", "«CAPA»", "RFC 1939, раздел 3"});
    // The second bare "+OK", the answer to AUTH without a mechanism: a list of SASL mechanisms,
    // not an accepted log-in.
    row("AUTH list", 0, "+OK", 1, {"механизмы SASL", "CAPA"});
    row("AUTH mechanism", 0, "PLAIN", 0, {"PLAIN —", "base64", "не стандарт", "RFC 5034, раздел 3"});
    row("AUTH PLAIN continuation", 0, "+ ", 0,
        {"Запрос продолжения SASL", "Данных в запросе нет", "\\0имя\\0пароль", "RFC 5034, раздел 4"});
    // The record holds the masked text alone, so the explanation can say that data was sent and
    // hidden but cannot quote it.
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
    // Both rows undo dot-stuffing, which takes off one leading dot: "..This" stands for ".This",
    // and ".." for a text line of a single dot, not for the end of the reply.
    row("RETR stuffed line", 0, "..This line starts with one dot.", 0,
        {"ещё одну точку", "«.This line starts with one dot.»", "RFC 1939, раздел 3"});
    row("RETR stuffed dot", 0, "..", 0, {"ещё одну точку", "«.»"});
    row("RETR body line", 0, "End of message.", 0, {"Строка текста письма 3"});
    // Fifth "." of the session, after those ending CAPA, AUTH, LIST and UIDL. The stuffed ".."
    // does not count, because lines are compared whole.
    row("RETR end", 0, ".", 4, {"Конец многострочного ответа", "«RETR 3»"});
    row("TOP status", 0, "+OK", 3, {"не больше 0 строк", "RFC 1939, раздел 7"});
    row("TOP header", 0, "Subject: Hello from the test server", 0, {"Поле заголовка письма 1"});
    row("DELE", 0, "+OK Marked to be deleted.", 0, {"Письмо 1 помечено", "QUIT", "RFC 1939, раздел 5"});
    row("NOOP", 0, "+OK", 4, {"Связь жива"});
    row("unknown command", 0, "-ERR Unknown command: XYZZY", 0, {"«XYZZY»", "не знает"});
    row("QUIT", 0, "+OK Logging out.", 0, {"закрывает соединение", "RFC 1939, раздел 6"});
    row("RETR echo", 0, "C:RETR 3", 0, {"Команда, отправленная серверу", "«RETR 3»", "получить письмо"});
    // USER went out as part of the window's own log-in (the "L:" entries), hence the mention of
    // Connect, which a typed command would not get.
    row("user at Connect", 1, "+OK", 0, {"нужен пароль", "Connect", "RFC 1939, раздел 7"});
    // Two sources are expected: one for the PASS command, one for the response code in brackets.
    row("pass refused", 1, "-ERR [AUTH] Authentication failed.", 0,
        {"[AUTH]", "данных входа", "RFC 1939, раздел 7", "RFC 3206, раздел 5"});
    row("AUTH LOGIN prompt", 1, "+ VXNlcm5hbWU6", 0, {"«Username:»", "LOGIN —"});
    // Other servers.
    row("APOP greeting", 2, "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>", 0,
        {"APOP", "«<1896.697170952@dbc.mtview.ca.us>»", "раздел 7"});
    // The command failed although the credentials were accepted, so the text has to say that the
    // log-in went through and the mailbox is busy.
    row("IN-USE", 2, "-ERR [IN-USE] Unable to lock maildrop", 0,
        {"[IN-USE]", "вход прошёл", "занят", "RFC 2449, раздел 8.1.2"});
    row("LOGIN-DELAY", 2, "-ERR [LOGIN-DELAY] Wait a little", 0, {"[LOGIN-DELAY]", "RFC 2449, раздел 8.1.1"});
    row("SYS/TEMP", 2, "-ERR [SYS/TEMP] Backend down", 0, {"временный", "RFC 3206, раздел 4"});
    row("SYS/PERM", 2, "-ERR [SYS/PERM] Account disabled", 0, {"постоянная", "RFC 3206, раздел 4"});
    // By this point the fifth PASS has succeeded, so the advice is to reconnect. The serverLines
    // rows check the same code before and after log-in.
    row("UTF8 code after log-in", 2, "-ERR [UTF8] Message needs UTF-8", 0,
        {"[UTF8]", "переподключиться", "RFC 6856, раздел 5"});
    row("CAPA EXPIRE", 2, "EXPIRE NEVER", 0, {"NEVER", "RFC 2449, раздел 6.7"});
    row("CAPA LOGIN-DELAY", 2, "LOGIN-DELAY 900", 0, {"900 с", "RFC 2449, раздел 6.5"});
    row("CAPA IMPLEMENTATION", 2, "IMPLEMENTATION Shlemazle-Plotz-v302", 0,
        {"«Shlemazle-Plotz-v302»", "RFC 2449, раздел 6.9"});
    row("CAPA STLS", 2, "STLS", 0, {"STLS", "RFC 2595, раздел 4"});
    row("CAPA UTF8", 2, "UTF8 USER", 0, {"UTF8", "RFC 6856, раздел 2"});
    row("CAPA LANG", 2, "LANG", 0, {"LANG", "RFC 6856, раздел 3"});
    row("CAPA private", 2, "XFOO", 0, {"частное расширение", "RFC 2449, раздел 9"});
    // The first "." ends the CAPA list; this second one follows NOOP, whose reply is a single line
    // and already over.
    row("line after a reply ended", 2, ".", 1, {"не отвечает ни на одну команду", "«NOOP» уже закончился"});
    // Looks like a proper status line for STAT. It is turned down because its last byte was
    // received before STAT went out.
    row("line received before its command went out", 2, "+OK stray", 0,
        {"не отвечает ни на одну команду", "раньше, чем команда «STAT» ушла", "строка состояния"});
    // The stray line must not use up STAT's place: the reply that follows is still read as its
    // status.
    row("the real reply after it", 2, "+OK 2 320", 0, {"Писем в ящике: 2", "320 байт"});
    row("QUIT could not delete", 2, "-ERR Some deleted messages not removed", 0,
        {"не смог удалить", "DELE", "RFC 1939, раздел 6"});
    row("line before the greeting", 3, "* junk from a proxy", 0, {"раньше приветствия"});
    // Comes from the entry "S:S:". DELE 2 waits for a status line, and a line beginning with
    // neither "+OK" nor "-ERR" cannot be one.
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
    // The right side of && runs for equal lines alone, so seen counts matches, not entries. The
    // loop ends at the first hit, and at stays -1 when the transcript has too few.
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
    // Length 13 is 1 + 5 + 1 + 6. Without it the constructor would stop at the leading zero byte
    // and give an empty array.
    QTest::newRow("PLAIN response") << QByteArray("AGCosOOtRXHhM2JgsP==") << true << QByteArray("\0alice\0secret", 13);
    // Four characters with one pad give two bytes.
    QTest::newRow("one pad") << QByteArray("YWI=") << true << QByteArray("ab");
    // Empty input is valid and decodes to nothing, which differs from a failure: a "+ " request
    // may carry no data.
    QTest::newRow("empty") << QByteArray("") << true << QByteArray();
    // Three characters are not a whole group of four. Missing padding is an error here and is not
    // filled in.
    QTest::newRow("bad length") << QByteArray("YWJ") << false << QByteArray();
    QTest::newRow("bad character") << QByteArray("YW!j") << false << QByteArray();
    // A pad is allowed at the end only; here it stands second, with data after it.
    QTest::newRow("pad inside") << QByteArray("Y=Jj") << false << QByteArray();
}

void TestExplain::base64()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, decoded);
    std::string out;
    QCOMPARE(mail::decodeBase64(text.toStdString(), out), valid);
    // After a failure the content of out is left unspecified by this test, so callers must look at
    // the result first.
    if (valid)
        QCOMPARE(QByteArray::fromStdString(out), decoded);
}

void TestExplain::serverLines_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    // Bits of Met, kept as an int because the table needs a plain type and rows combine them.
    QTest::addColumn<int>("met");
    QTest::addColumn<QStringList>("facts");
    // Phrases that must not appear. They catch explanations that sound right but claim too much,
    // such as blaming the password when the server refused for another reason.
    QTest::addColumn<QStringList>("absent");
    auto row = [](const char* name, const QByteArray& command, const QByteArray& reply, int met, QStringList facts,
                  QStringList absent = {}) { QTest::newRow(name) << command << reply << met << facts << absent; };
    // Dovecot.
    row("Dovecot greeting", "", "+OK Dovecot ready.", Greeting, {"Приветствие", "RFC 1939, раздел 4"}, {"RFC 8314"});
    row("Dovecot greeting on 995", "", "+OK Dovecot ready.", ImplicitTls,
        {"с первого байта", "STLS здесь не нужен", "RFC 8314, раздел 3"});
    // The server refused to take a password without encryption and did not judge it, so the text
    // must point to STLS or port 995 and not call the name or password wrong.
    row("Dovecot plaintext refused", "PASS secret",
        "-ERR [AUTH] Plaintext authentication disallowed on non-secure (SSL/TLS) connections.", Greeting,
        {"открытым текстом", "STLS", "995", "[AUTH]", "правилах", "RFC 3206, раздел 5"},
        {"Вход не выполнен: неверное имя"});
    // The same refusal one step earlier: answering USER, it must not be read as an unknown
    // mailbox.
    row("Dovecot plaintext refused at USER", "USER alice",
        "-ERR [AUTH] Plaintext authentication disallowed on non-secure (SSL/TLS) connections.", Greeting,
        {"STLS", "[AUTH]"}, {"такого ящика нет"});
    // The words say "authentication failure", but the code says the trouble is temporary, and the
    // code wins. The second bracketed part, at the end of the line, is ordinary text.
    row("Dovecot temporary failure", "PASS secret",
        "-ERR [SYS/TEMP] Temporary authentication failure. [mail.example.org:2025-12-01 09:10:00]", Greeting,
        {"[SYS/TEMP]", "временный", "RFC 3206, раздел 4"}, {"неверное имя или пароль"});
    row("Dovecot inactivity", "NOOP", "-ERR Disconnected for inactivity.", LoggedIn,
        {"автоматического выхода", "10 минут", "RFC 1939, раздел 3"});
    // The same line without a command waiting: the explanation has to give both the timeout and
    // the fact that it answers nothing.
    row("Dovecot inactivity unasked", "NOOP", "-ERR Disconnected for inactivity.", AfterGreeting,
        {"автоматического выхода", "не отвечает ни на одну команду"});
    row("Dovecot SASL", "CAPA", "SASL PLAIN LOGIN", InBody, {"PLAIN —", "RFC 4616", "LOGIN —", "не стандарт"});
    row("Dovecot AUTH listing", "AUTH", "+OK", Greeting, {"не стандарт", "RFC 5034, раздел 3"});
    // A mechanism in the bare AUTH listing must cite the section on listing, not the one on the
    // exchange itself.
    row("Dovecot AUTH listing line", "AUTH", "LOGIN", InBody, {"LOGIN —", "RFC 5034, раздел 3"},
        {"RFC 5034, раздел 4"});
    // Courier.
    row("Courier greeting", "", "+OK Hello there.", Greeting, {"Приветствие"}, {"похоже на метку"});
    // The wording is "looks like" an APOP timestamp: such a mark in the greeting alone does not
    // prove that the server accepts APOP, and the Cyrus row below forbids that claim.
    row("Courier APOP greeting", "", "+OK Hello there. <2143.1700000000@mail.example.org>", Greeting,
        {"похоже на метку APOP", "«<2143.1700000000@mail.example.org>»", "раздел 7"});
    row("Courier refusal", "PASS secret", "-ERR Login failed.", Greeting, {"Вход не выполнен", "«Login failed.»"});
    row("Courier IMPLEMENTATION", "CAPA", "IMPLEMENTATION Courier Mail Server", InBody,
        {"«Courier Mail Server»", "RFC 2449, раздел 6.9"});
    // Cyrus.
    row("Cyrus greeting", "", "+OK mail.example.org Cyrus POP3 v2.4.17 server ready <1896.697170952@mail.example.org>",
        Greeting, {"похоже на метку APOP"}, {"означает, что сервер поддерживает"});
    // This code is given after the credentials have been checked, so any hint at a wrong name or
    // password would mislead.
    row("Cyrus IN-USE", "PASS secret", "-ERR [IN-USE] Unable to lock maildrop", Greeting,
        {"[IN-USE]", "имя и пароль верны", "RFC 2449, раздел 8.1.2"}, {"неверное имя или пароль", "раздел 8.2"});
    row("Cyrus AUTH", "PASS secret", "-ERR [AUTH] Invalid login", Greeting, {"[AUTH]", "RFC 3206, раздел 5"});
    row("Cyrus EXPIRE NEVER", "CAPA", "EXPIRE NEVER", InBody, {"сам сервер писем не удаляет", "RFC 2449, раздел 6.7"});
    // GNU Mailutils, popa3d, Solid POP3.
    row("Mailutils greeting", "", "+OK POP3 Ready <4032.1700000000@mail.example.org>", Greeting, {"похоже на метку"});
    row("Mailutils IMPLEMENTATION", "CAPA", "IMPLEMENTATION GNU Mailutils 3.15", InBody, {"«GNU Mailutils 3.15»"});
    row("popa3d greeting", "", "+OK", Greeting, {"Приветствие"});
    row("popa3d refusal", "PASS secret", "-ERR Authentication failed (bad password?)", Greeting,
        {"Вход не выполнен", "«Authentication failed (bad password?)»"});
    // A server refusing CAPA may still know other optional commands. The advice is to try them,
    // not to conclude that it supports RFC 1939 alone.
    row("popa3d knows no CAPA", "CAPA", "-ERR Unknown or unsupported command", Greeting,
        {"пробовать", "RFC 2449, раздел 5"}, {"поддерживает только RFC 1939"});
    row("Solid POP3 greeting", "", "+OK Solid POP3 server ready <12.1700000000@mail.example.org>", Greeting,
        {"похоже на метку APOP"});
    // Large providers' documented lines.
    row("Gmail greeting", "", "+OK Gpop ready for requests from 203.0.113.5 a1mb12345678pfb", Greeting,
        {"Приветствие"});
    row("Gmail wrong password", "PASS secret", "-ERR [AUTH] Username and password not accepted.", Greeting,
        {"[AUTH]", "«Username and password not accepted.»"});
    row("Gmail app password", "PASS secret",
        "-ERR [AUTH] Application-specific password required: https://support.google.com/accounts/answer/185833",
        Greeting, {"пароль приложения", "[AUTH]"}, {"Вход не выполнен: неверное имя"});
    // The code by itself would suggest calling an administrator, but the text says the owner can
    // change the setting, and the explanation must follow the text.
    row("Gmail POP off", "PASS secret",
        "-ERR [SYS/PERM] Your account is not enabled for POP access. Please visit your Gmail settings page and "
        "enable your account for POP access.",
        Greeting, {"владелец ящика в настройках", "[SYS/PERM]", "RFC 3206, раздел 4"}, {"нужен администратор"});
    // Besides the meaning of zero days, this checks that an abbreviated unit at the end of a
    // sentence does not leave two full stops.
    row("Gmail EXPIRE 0", "CAPA", "EXPIRE 0", InBody, {"может удалить", "RFC 2449, раздел 6.7"}, {"дн.."});
    row("Gmail private tag", "CAPA", "X-GOOGLE-RICO", InBody, {"частное расширение", "RFC 2449, раздел 9"});
    row("Gmail SASL", "CAPA", "SASL PLAIN XOAUTH2 OAUTHBEARER", InBody, {"XOAUTH2 —", "OAUTHBEARER —", "RFC 7628"});
    row("Exchange greeting", "", "+OK The Microsoft Exchange POP3 service is ready.", Greeting, {"Приветствие"});
    row("Exchange refusal", "PASS secret", "-ERR Logon failure: unknown user name or bad password.", Greeting,
        {"Вход не выполнен", "«Logon failure: unknown user name or bad password.»"});
    // RFC 2449's own CAPA example (section 5).
    row("RFC 2449 SASL", "CAPA", "SASL CRAM-MD5 KERBEROS_V4", InBody, {"CRAM-MD5 —", "KERBEROS_V4 —"}, {"неизвестный"});
    // With the next row this checks the Russian number forms: "60 дней" but "1 дня".
    row("RFC 2449 EXPIRE 60", "CAPA", "EXPIRE 60", InBody, {"не меньше 60 дней", "RFC оставляет серверу"});
    row("EXPIRE 1", "CAPA", "EXPIRE 1", InBody, {"не меньше 1 дня"});
    // USER means the value differs between users. Before log-in the line gives the extreme over
    // all of them: the shortest term for EXPIRE, the longest pause for LOGIN-DELAY.
    row("EXPIRE USER before log-in", "CAPA", "EXPIRE 30 USER", InBody, {"наименьший срок среди всех"});
    row("LOGIN-DELAY USER before log-in", "CAPA", "LOGIN-DELAY 900 USER", InBody,
        {"900 с", "наибольшая пауза среди всех", "RFC 2449, раздел 6.5"}, {"для этого пользователя"});
    // After log-in the same bytes give this user's own value, so the remark about the largest
    // value must be gone.
    row("LOGIN-DELAY USER after log-in", "CAPA", "LOGIN-DELAY 900 USER", InBody | LoggedIn, {"для этого пользователя"},
        {"наибольшая"});
    row("UTF8 without USER", "CAPA", "UTF8", InBody, {"Без аргумента USER", "RFC 6856, раздел 2"});
    row("UTF8 USER", "CAPA", "UTF8 USER", InBody, {"имена и пароли тоже"});
    // Tags and mechanisms no RFC names.
    row("APOP tag", "CAPA", "APOP", InBody, {"RFC 2449 не знает", "метка <...>"}, {"неизвестна"});
    row("STARTTLS tag", "CAPA", "STARTTLS", InBody, {"STLS", "RFC 2595, раздел 4"}, {"неизвестна"});
    row("AUTH tag", "CAPA", "AUTH PLAIN LOGIN", InBody, {"Не стандартная", "PLAIN —", "RFC 5034, раздел 3"});
    // None of the real mechanism names in these rows may fall through to "unknown". The -PLUS form
    // must also mention that it is tied to the TLS connection.
    row("SCRAM and Kerberos", "CAPA", "SASL SCRAM-SHA-256-PLUS SCRAM-SHA-1 NTLM GS2-KRB5", InBody,
        {"SCRAM-SHA-256-PLUS —", "привязан к этому соединению TLS", "NTLM —", "GS2-KRB5 —"}, {"неизвестный"});
    row("old mechanisms", "CAPA", "SASL CRAM-SHA1 CRAM-SHA256 OTP SKEY", InBody,
        {"CRAM-SHA1 —", "CRAM-SHA256 —", "OTP —", "SKEY —"}, {"неизвестный"});
    row("Kerberos and digests", "CAPA", "SASL GSSAPI DIGEST-MD5", InBody, {"GSSAPI —", "RFC 6331"}, {"неизвестный"});
    // The list is cut after four names: A to D are quoted, the other 10 - 4 = 6 are counted, and E
    // must not appear.
    row("ten mechanisms", "CAPA", "SASL A B C D E F G H I J", InBody, {"«D»", "и ещё 6"}, {"«E»"});
    // Codes: the longest known level leads; an unknown one is said to be unknown.
    row("SYS/TEMP/DB", "PASS secret", "-ERR [SYS/TEMP/DB] Backend down", Greeting,
        {"разновидность [SYS/TEMP]", "временный"}, {"[SYS]: причина"});
    // The same reply to the same command as in the next row; only the log-in differs. Before
    // log-in the advice to reconnect makes no sense, and in neither case is the message missing.
    row("UTF8 code before log-in", "RETR 1", "-ERR [UTF8] needs UTF-8", Greeting, {"дают до входа"},
        {"Нет письма", "переподключиться"});
    row("UTF8 code after log-in", "RETR 1", "-ERR [UTF8] needs UTF-8", LoggedIn,
        {"переподключиться", "RFC 6856, раздел 5"}, {"Нет письма"});
    row("code on a +OK greeting", "", "+OK [X-PROXY] ready", Greeting,
        {"Приветствие", "«X-PROXY»", "RFC 2449, раздел 8"});
    // A refusal in place of a greeting is outside RFC 1939, so section 4 must not be cited as its
    // source.
    row("-ERR greeting", "", "-ERR [SYS/TEMP] Too many connections", Greeting,
        {"[SYS/TEMP]", "вне RFC 1939", "«Too many connections»"}, {"RFC 1939, раздел 4;"});
    // QUIT, cancelling, and the grammar.
    row("QUIT before log-in", "QUIT", "+OK Logging out.", Greeting, {"до входа", "RFC 1939, раздел 4"}, {"удалены"});
    row("QUIT -ERR before log-in", "QUIT", "-ERR not now", Greeting, {"удалять нечего", "RFC 1939, раздел 4"},
        {"не смог удалить"});
    row("QUIT after log-in", "QUIT", "+OK Logging out.", LoggedIn, {"теперь удалены", "RFC 1939, раздел 6"});
    // The user broke off with "*", so the refusal says nothing about whether the data was right.
    row("cancelled by *", "AUTH PLAIN", "-ERR Authentication aborted", Cancelled,
        {"Вход отменён", "«*»", "RFC 5034, раздел 4"}, {"данные неверны"});
    row("TOP one line", "TOP 1 1", "+OK", Greeting, {"не больше 1 строки"}, {"первые 1 строк"});
    // With no command recorded there is no name to quote, and the explanation must not print an
    // empty pair of quotes in its place.
    row("stray line after the greeting", "NOOP", "+OK extra", AfterGreeting, {"Приветствие уже пришло"}, {"«»"});
}

void TestExplain::serverLines()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(int, met);
    QFETCH(QStringList, facts);
    QFETCH(QStringList, absent);
    // Uses the default encoding, Windows-1251, for all rows; other encodings are covered by
    // boundedWork and quoting.
    const QString explanation = explainOne(command, reply, met);
    for (const QString& fact : facts)
        QVERIFY2(explanation.contains(fact), qPrintable(fact + QStringLiteral(" not in: ") + explanation));
    for (const QString& fact : absent)
        QVERIFY2(!explanation.contains(fact), qPrintable(fact + QStringLiteral(" in: ") + explanation));
}

void TestExplain::boundedWork_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("met");
    // Hostile filler: words with control bytes, C1 bytes, bidi overrides and broken UTF-8.
    const QByteArray nasty = QByteArray("a\x01\x1b[2J\x7f\x85\x98\xe2\x80\xae\xc3\xff ", 16);
    // Each line is head plus filler repeated up to the size wanted. The unclosed "[" and "<" make
    // a search for the closing bracket run to the end. "QUJD" is added in whole groups of four, so
    // that challenge stays decodable at any size. The length 16 given for nasty is its 15 written
    // bytes plus the literal's closing zero, so it carries a NUL as well.
    const struct {
        const char* kind;
        const char* command;
        QByteArray head;
        QByteArray filler;
        int met;
    } kinds[] = {
        {"body line of words", "RETR 1", "", "word ", InBody},
        {"nasty body line", "RETR 1", ".", nasty, InBody},
        {"SASL short names", "CAPA", "SASL", " A1", InBody},
        {"SASL nasty names", "CAPA", "SASL ", nasty, InBody},
        {"LOGIN-DELAY argument", "CAPA", "LOGIN-DELAY ", "9\x01", InBody},
        {"AUTH listing name", "AUTH", "", "M\x02", InBody},
        {"LIST line of words", "LIST", "1 ", "2 ", InBody},
        {"base64 challenge", "AUTH PLAIN", "+ ", "QUJD", Greeting},
        {"other challenge", "AUTH PLAIN", "+ ", nasty, Greeting},
        {"refusal text", "PASS x", "-ERR [AUTH] ", nasty, Greeting},
        {"code name", "PASS x", "-ERR [", "SYS/", Greeting},
        {"greeting", "", "+OK <", nasty, Greeting},
        {"unknown capability", "CAPA", "", nasty, InBody},
    };
    for (const auto& kind : kinds)
        for (const int size : {100, 70 * 1024, 4 * 1024 * 1024}) {
            // The loop stops at the first length not below size: "SASL" and 32 times " A1" make
            // exactly 100 bytes, while "." and 7 times nasty make 113.
            QByteArray line = kind.head;
            // Room for the last filler to run over the size, so that building the 4 MiB line does
            // not reallocate on the way.
            line.reserve(size + kind.filler.size());
            while (line.size() < size)
                line += kind.filler;
            QTest::addRow("%s, %d bytes", kind.kind, size) << QByteArray(kind.command) << line << kind.met;
        }
}

void TestExplain::boundedWork()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, line);
    QFETCH(int, met);
    // The same bytes are harmless in one encoding and controls in another, so each line is tried
    // in all three.
    for (const mail::TextEncoding encoding :
         {mail::TextEncoding::Windows1251, mail::TextEncoding::Utf8, mail::TextEncoding::Koi8R}) {
        const QString text = explainOne(command, line, met, encoding);
        // The text within its bound (plus the source), and nothing a label should not show.
        QVERIFY2(text.toUtf8().size() <= qsizetype(mail::kMostTextBytes) + 200, qPrintable(text.left(200)));
        // Checked on the final string, after decoding, cutting and escaping, because a fault in
        // any of these steps would show here.
        QVERIFY2(isClean(text), qPrintable(text.left(300)));
        // explainOne puts " | " after the text, so a result beginning with it would mean that the
        // explanation itself was empty.
        QVERIFY(!text.startsWith(QStringLiteral(" |")));
    }
}

void TestExplain::quoting_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("quoted");
    const int cp1251 = int(mail::TextEncoding::Windows1251);
    const int utf8 = int(mail::TextEncoding::Utf8);
    const int koi8 = int(mail::TextEncoding::Koi8R);
    // Controls are written as two upper-case hex digits. The explicit length is the four bytes of
    // the literal.
    QTest::newRow("C0 and DEL") << QByteArray("a\x01\x1b\x7f", 4) << cp1251 << QStringLiteral("«a\\x01\\x1B\\x7F»");
    QTest::newRow("unassigned 0x98") << QByteArray("\x98") << cp1251 << QStringLiteral("«\\x98»");
    QTest::newRow("Windows-1251") << QByteArray("\xcf\xf0\xe8") << cp1251 << QStringLiteral("«При»");
    QTest::newRow("KOI8-R") << QByteArray("\xf0\xd2\xc9") << koi8 << QStringLiteral("«При»");
    // In KOI8-R the bytes 0x80 and 0x98 are printable characters. The test for controls must
    // therefore look at the decoded character, not at the raw byte.
    QTest::newRow("KOI8-R box drawing") << QByteArray("\x80\x98") << koi8 << QStringLiteral("«─≤»");
    QTest::newRow("UTF-8") << QByteArray("\xd0\x9f\xd1\x80\xd0\xb8") << utf8 << QStringLiteral("«При»");
    // The two bytes decode to the single control U+0085 and give one escape, named by code point
    // rather than by bytes.
    QTest::newRow("UTF-8 C1") << QByteArray("\xc2\x85") << utf8 << QStringLiteral("«\\x85»");
    QTest::newRow("UTF-8 bidi override") << QByteArray("\xe2\x80\xae") << utf8 << QStringLiteral("«\\u202E»");
    // One U+FFFD for each bad byte. 0xC3 starts a pair, but "(" does not continue it, so the
    // bracket is kept; the three bytes of an encoded surrogate give three marks.
    QTest::newRow("UTF-8 invalid") << QByteArray("\xff\xc3(\xed\xa0\x80") << utf8
                                   << QStringLiteral("«\uFFFD\uFFFD(\uFFFD\uFFFD\uFFFD»");
    // An overlong form of "/". It must not be decoded to the slash but refused byte by byte.
    QTest::newRow("UTF-8 overlong") << QByteArray("\xc0\xaf") << utf8 << QStringLiteral("«\uFFFD\uFFFD»");
    // A quotation holds at most 60 characters: of 100, the first 60 are kept and "…" marks the
    // cut.
    QTest::newRow("cut") << QByteArray(100, 'x') << cp1251 << QStringLiteral("«%1…»").arg(QString(60, u'x'));
}

void TestExplain::quoting()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, encoding);
    QFETCH(QString, quoted);
    const std::string out =
        mail::quoteText(std::string_view(bytes.constData(), std::size_t(bytes.size())), mail::TextEncoding(encoding));
    QCOMPARE(QString::fromStdString(out), quoted);
}

void TestExplain::quotingDecodesAsThePane_data()
{
    QTest::addColumn<int>("encoding");
    // Just the single-byte encodings: the test compares byte by byte, and a lone byte above 0x7F
    // means nothing in UTF-8.
    QTest::newRow("Windows-1251") << int(ReplyEncoding::Windows1251);
    QTest::newRow("KOI8-R") << int(ReplyEncoding::Koi8R);
}

void TestExplain::quotingDecodesAsThePane()
{
    // Every byte reads in an explanation as the pane shows it, controls written out.
    QFETCH(int, encoding);
    ReplyStore store;
    store.setEncoding(ReplyEncoding(encoding));
    // Holds every byte value at its own index, the line feed included; appendLine is expected to
    // store them all as one line.
    std::string all(256, '\0');
    for (int b = 0; b < 256; ++b)
        all[std::size_t(b)] = char(b);
    store.appendLine(all);
    const std::u16string pane = store.text(TextPos{0, 0}, TextPos{0, all.size()});
    // One UTF-16 unit for each byte is what allows pane[b] to be matched with byte b below.
    QCOMPARE(pane.size(), std::size_t(256));
    const auto ours =
        encoding == int(ReplyEncoding::Koi8R) ? mail::TextEncoding::Koi8R : mail::TextEncoding::Windows1251;
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        const QString quoted = QString::fromStdString(mail::safeText(std::string_view(&byte, 1), ours));
        const char16_t c = pane[std::size_t(b)];
        // The pane draws C0 controls as pictures; an explanation writes them out.
        const int code = b < 0x20 || b == 0x7F ? b : int(c);
        const QString expected = (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            ? QStringLiteral("\\x") + QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper()
            : QString(QChar(c));
        QVERIFY2(quoted == expected, qPrintable(QStringLiteral("byte %1: %2 vs %3").arg(b).arg(quoted, expected)));
    }
}

void TestExplain::filteredLinesAsReceived()
{
    // With the high-bit filter on, the pane shows 0xAE as "." and 0x8A as LF; the lines are
    // explained and the message saved as the server sent them.
    DovecotFixture server;
    QVERIFY2(server.ok(), qPrintable(server.error()));
    // The bytes are chosen for what is left when the top bit goes: 0xAE becomes 0x2E, a line
    // looking like the end of the reply, and 0x8A becomes 0x0A, a line break within a line. The
    // lines with a leading dot need stuffing on the way.
    const QByteArray message = "Subject: t\n\n\xae\n\xae\xae x\n.y\nz\x8az\n.\xd0\x9f\xd1\x80\xd0\xb8\n";
    QVERIFY(server.addMessage(QStringLiteral("alice"), message));
    WindowDriver w;
    auto* explanations = w.form.findChild<ReplyExplanations*>(QStringLiteral("replyExplanations"));
    w.connectTo(server.port());
    QTRY_COMPARE(w.status(), kConnected);
    // Clicked after the log-in, so the filter is on for the whole RETR reply.
    w.button("btnFilter")->click();
    w.type(QStringLiteral("RETR 1"));
    const ReplyStore& store = w.results()->store();
    // Takes the last match because "+OK Logged in." also begins with "+OK ", and because the
    // message is fetched twice. Returns lineCount() when nothing matches, so callers compare with
    // that.
    auto lastLine = [&](std::string_view start) {
        std::size_t found = store.lineCount();
        for (std::size_t i = 0; i < store.lineCount(); ++i)
            if (store.lineBytes(i).starts_with(start))
                found = i;
        return found;
    };
    // The lines after it are the Subject field, the empty line and then the 0xAE line, which is
    // why the checks use status + 3.
    const std::size_t status = lastLine("+OK ");
    QVERIFY(status < store.lineCount());
    // The pane shows the filtered bytes: 0xAE as ".".
    QCOMPARE(QByteArray::fromStdString(std::string(store.lineBytes(status + 3))), QByteArray("."));
    // The explanation reads what came.
    const QString dotLine = QString::fromStdString(explanations->explain(status + 3).text);
    QVERIFY2(dotLine.contains(QStringLiteral("Строка текста письма 1")), qPrintable(dotLine));
    // Judged by the pane's "." the line would be the end of the reply; it has to be explained as
    // text.
    QVERIFY(!dotLine.contains(QStringLiteral("Конец")));

    // Saved as the server holds it (dot-stuffing undone), with the filter on and then off.
    const mail::ExchangeRecord& record = w.form.exchangeRecord();
    QByteArray expected = message;
    // The message was stored with bare LF, while POP3 sends CRLF, and the saved file keeps the
    // form sent.
    expected.replace("\n", "\r\n");
    QTemporaryDir dir;
    // Failures come back as bytes in place of the message, so that a failed comparison prints the
    // reason.
    auto saved = [&](std::size_t at) {
        const std::optional<messagesave::Message> found = messagesave::messageAt(store, record, at);
        if (!found)
            return QByteArray("(no message)");
        const QString path = dir.filePath(QStringLiteral("m.eml"));
        std::string error;
        if (!messagesave::writeMessage(store, record, *found, QFile::encodeName(path).toStdString(), error))
            return QByteArray::fromStdString(error);
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unread)");
    };
    QCOMPARE(saved(status), expected);
    w.button("btnFilter")->click();
    w.type(QStringLiteral("RETR 1"));
    // The second RETR arrives with the filter off; lastLine now finds its status line, and the
    // file must be the same as before.
    QCOMPARE(saved(lastLine("+OK ")), expected);

    // Quoted text is decoded in the pane's encoding: the stuffed line "..При" in UTF-8.
    const std::size_t stuffed = lastLine("..\xd0");
    QVERIFY(stuffed < store.lineCount());
    // The encoding is read when the explanation is asked for, so switching the pane changes the
    // quotation for a line received long before.
    w.results()->setEncoding(ReplyEncoding::Utf8);
    QVERIFY2(QString::fromStdString(explanations->explain(stuffed).text).contains(QStringLiteral("«.При»")),
             explanations->explain(stuffed).text.c_str());
    w.results()->setEncoding(ReplyEncoding::Windows1251);
    QVERIFY(!QString::fromStdString(explanations->explain(stuffed).text).contains(QStringLiteral("«.При»")));
    w.disconnect();
}

void TestExplain::recordCostsNothingPerLine()
{
    // A reply of 300 000 lines: one exchange, three tags, whatever its length.
    mail::ExchangeRecord record;
    record.opened(0);
    std::uint64_t at = 0;
    // Offsets are counted as in feed: 6 + 2 bytes for this line, 3 + 2 for "+OK" and 1 + 2 for
    // each body line.
    record.received("+OK hi", at += 8);
    const mail::ExchangeTag echo = record.sent("RETR 1", mail::ExchangeKind::Command, at);
    const mail::ExchangeTag status = record.received("+OK", at += 5);
    mail::ExchangeTag body = 0;
    for (int i = 0; i < 300000; ++i)
        body = record.received("x", at += 3);
    // The closing "." gets the tag of the body lines. It is known as the end by its text, not by a
    // tag of its own.
    QCOMPARE(record.received(".", at += 3), body);
    // The greeting counts as an exchange too, so the two are the greeting and RETR.
    QCOMPARE(record.exchangeCount(), std::size_t(2));
    // From the tag of any line the others of its exchange can be reached by role: here from the
    // body to the command, and next from the command to its status line.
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
    // Taken once, after both commands. Its indexes are used below as line numbers of the pane, so
    // nothing may be added to the pane while they are in use.
    const QStringList lines = w.lines();
    // A line that is not there gives a non-empty notice, so the check that the separator has no
    // explanation cannot pass merely because the separator was not found.
    auto explained = [&](const QString& line, int occurrence = 0) {
        for (int i = 0, seen = 0; i < lines.size(); ++i)
            if (lines[i] == line && seen++ == occurrence)
                return QString::fromStdString(explanations->explain(std::size_t(i)).text);
        return QStringLiteral("(no line %1)").arg(line);
    };
    QVERIFY(explained(QStringLiteral("+OK Dovecot (Debian) ready.")).contains(QStringLiteral("Приветствие")));
    // The first bare "+OK" answers USER of the window's log-in; the next one, occurrence 1, is the
    // status line of CAPA.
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
    // An empty selection just moves the caret, and a menu made by createContextMenu goes by the
    // caret's line. The caller owns that menu.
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
    // The signal is emitted directly, which spares finding the link's pixels in the label. What is
    // tested is the way from the link to the help window.
    emit label->linkActivated(QStringLiteral("#RETR"));
    QTRY_VERIFY(w.form.helpWindow() != nullptr && w.form.helpWindow()->isVisible());
    // Following the link also closes the popup, and popup() must then return null rather than a
    // closed widget.
    QTRY_VERIFY(explanations->popup() == nullptr);
    // Scrolled to the RETR section: its heading is at the top of the view.
    QTextBrowser* browser = w.form.helpWindow()->browser();
    QVERIFY(browser->cursorForPosition(QPoint(4, 4)).block().text().startsWith(QStringLiteral("RETR")));

    // The mouse rests on the first line (the greeting): the tooltip explains it.
    pane->verticalScrollBar()->setValue(0);
    QTRY_COMPARE(pane->topLine(), std::size_t(0));
    const QPoint onGreeting(20, pane->fontMetrics().height() / 2 + 2);
    // The event is sent by hand, so the test does not have to wait for Qt's hover delay or move
    // the real mouse.
    QHelpEvent hover(QEvent::ToolTip, onGreeting, pane->viewport()->mapToGlobal(onGreeting));
    QApplication::sendEvent(pane->viewport(), &hover);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(QToolTip::text().contains(QStringLiteral("Приветствие")));
    QToolTip::hideText();

    // A right click explains the line under the mouse, not the caret's (here the program's
    // own separator line, which has nothing to explain).
    const auto separator = std::size_t(lines.indexOf(QStringLiteral(" ")));
    // Caret and mouse are set on different lines on purpose: with both on the greeting, a menu
    // that wrongly used the caret would pass too.
    pane->setSelection({separator, 0}, {separator, 0});
    QContextMenuEvent click(QContextMenuEvent::Mouse, onGreeting, pane->viewport()->mapToGlobal(onGreeting));
    QApplication::sendEvent(pane->viewport(), &click);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
    auto* popupMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(popupMenu->findChild<QAction*>(QStringLiteral("actExplainLine"))->isEnabled());
    // The greeting can be explained but belongs to no message, so there is nothing to save.
    QVERIFY(!popupMenu->findChild<QAction*>(QStringLiteral("actSaveMessage"))->isEnabled());
    popupMenu->close();
    // Made without a mouse position, the menu goes back to the caret, which is still on the
    // separator.
    std::unique_ptr<QMenu> byKey(pane->createContextMenu());
    QVERIFY(!byKey->findChild<QAction*>(QStringLiteral("actExplainLine"))->isEnabled());

    // Shift+F1 at the caret's line.
    const auto pipelining = std::size_t(lines.indexOf(QStringLiteral("PIPELINING")));
    pane->setSelection({pipelining, 0}, {pipelining, 0});
    pane->setFocus();
    explanations->explainCaretLine();
    QTRY_VERIFY(explanations->popup() != nullptr);
    // The section of RFC 2449 for PIPELINING, which shows that the popup belongs to the caret's
    // line.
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
    // The number of lines now is also the index of the first line after the new connect, where the
    // second greeting is expected.
    const std::size_t before = w.shownLineCount();
    // The pane is already at the small limit, so it has to be raised before connecting or the new
    // session would be cut as well.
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
    // Lines with one dot, two dots and a dot alone cover each case of stuffing. With CRLF the
    // message is 80 bytes (23 + 15 + 2 + 10 + 12 + 3 + 7 + 2 + 6), the number in the status line
    // looked up below.
    const QByteArray message = "From: bob@example.org\nSubject: dots\n\n.one dot\n..two dots\n.\nplain\n\nlast\n";
    QVERIFY(server.addMessage(QStringLiteral("alice"), message));
    WindowDriver w;
    // Set before connecting, so that the echo "> RETR 1" is in the pane and can serve as a
    // starting line.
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
        QVERIFY(messagesave::writeMessage(store, record, *found, QFile::encodeName(path).toStdString(), error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The same bytes from every starting line: messageAt finds the whole reply, not just the
        // part after the line it was given.
        QCOMPARE(file.readAll(), expected);
    }
    // TOP: the header, the empty line and one line of text.
    const auto top = std::size_t(lines.lastIndexOf(QStringLiteral("+OK")));
    const std::optional<messagesave::Message> head = messagesave::messageAt(store, record, top);
    QVERIFY(head.has_value());
    std::string error;
    const QString path = dir.filePath(QStringLiteral("top.eml"));
    QVERIFY(messagesave::writeMessage(store, record, *head, QFile::encodeName(path).toStdString(), error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // TOP 1 1 gives one line of text, so the file ends after it, with the stuffing undone and the
    // empty line after the header kept.
    QCOMPARE(file.readAll(), QByteArray("From: bob@example.org\r\nSubject: dots\r\n\r\n.one dot\r\n"));
    // No message on the log-in lines, nor once the status line is cleared away.
    QVERIFY(!messagesave::messageAt(store, record, 0).has_value());
    w.disconnect();
}

void TestExplain::saveDialogsProposeNameAndFolder()
{
    QTemporaryDir first;
    QTemporaryDir second;
    // Sets the remembered folder, so that the path proposed first is known. The organization and
    // application names have to be those the dialog code uses.
    QSettings(QStringLiteral("pop3client"), QStringLiteral("pop3client"))
        .setValue(QString::fromLatin1(savedialog::kLastFolderKey), first.path());
    QStringList asked;
    // Stands in for the file dialog: it gets the proposed path and the filters and returns the
    // path the user would choose. It refers to local variables, so it must be removed before this
    // test ends.
    savedialog::setAnswer([&](const QString& proposed, const QString& filters) {
        asked << proposed << filters;
        // Keeps the proposed name but changes the folder, which shows whether the chosen folder,
        // not the proposed one, is remembered.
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
    // The documents path can be reported without existing, so the expected value depends on what
    // is on the disk of the machine running the test.
    QCOMPARE(savedialog::startFolder(), QFileInfo(documents).isDir() ? documents : QDir::homePath());
    savedialog::setAnswer(nullptr);
}

// Creates the application object and runs the slots. The class with Q_OBJECT is defined in this
// source file, so its moc output has to be included after it or the meta-object would be missing
// at link time.
QTEST_MAIN(TestExplain)
#include "tst_explain.moc"
