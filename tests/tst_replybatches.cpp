// A multi-line reply reaches the window a receive's worth of lines at a time. What the
// window shows, which exchange the record places each line in, and where the pane limit
// cuts must be what showing the lines one by one gave.
#include "mail/MailExchange.h"
#include "support/FakePop3Server.h"

#include <QStringList>
#include <QTest>

#include <string>

using namespace testsupport;

namespace {

const char* roleName(mail::LineRole role)
{
    switch (role) {
    case mail::LineRole::Sent: return "Sent";
    case mail::LineRole::Status: return "Status";
    case mail::LineRole::Body: return "Body";
    case mail::LineRole::Unanswered: return "Unanswered";
    }
    return "?";
}

// A window that takes batches as the real one does, with a pane limit counted the same
// way (each line and its CR LF), and writes down every line with its role.
struct BatchWindow : mail::ClientWindow {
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
        if (held + line.size() + 2 > limit)
            return false;
        held += line.size() + 2;
        if (record != nullptr)
            events << QString::fromLatin1(roleName(record->role(tag))) + ":" + QString::fromLatin1(line);
        return true;
    }
    std::size_t receivedLinesFitting(const mail::LineRun& run, std::size_t first, std::size_t count) override
    {
        std::uint64_t more = 0;
        for (std::size_t i = 0; i < count; ++i) {
            more += run.line(first + i).size() + 2;
            if (held + more > limit)
                return i;
        }
        return count;
    }
    std::size_t appendReceivedLines(const mail::LineRun& run, std::size_t first, std::size_t count) override
    {
        ++batches;
        return mail::ClientWindow::appendReceivedLines(run, first, count);
    }
    void setStatusText(const std::string&) override {}
    void enableClear() override {}
    void showMessage(const std::string&) override { events << QStringLiteral("box"); }
    void setResultTag(std::uint32_t t) override { tag = t; }

    std::string command;
    QStringList events;
    const mail::ExchangeRecord* record = nullptr;
    mail::ExchangeTag tag = 0;
    std::uint64_t held = 0;
    std::uint64_t limit = mail::kDefaultResultLimit;
    int batches = 0;
};

}  // namespace

class TestReplyBatches : public QObject {
    Q_OBJECT

private slots:
    void linesAsShownOneByOne_data();
    void linesAsShownOneByOne();
};

void TestReplyBatches::linesAsShownOneByOne_data()
{
    QTest::addColumn<QByteArray>("reply");      // sent in one go after RETR 1
    QTest::addColumn<bool>("filter");
    QTest::addColumn<int>("limit");             // bytes the pane takes after the log-in; 0: no limit
    QTest::addColumn<QStringList>("events");    // after the log-in
    QTest::addColumn<QByteArrayList>("bodies"); // the body lines given back as received
    QTest::addColumn<int>("bodyLines");         // received lines the record gives the body

    QTest::newRow("the next reply waits behind the dot")
        << QByteArray("+OK\r\nb1\r\n..b2\r\n.\r\n+OK early\r\n") << false << 0
        << QStringList{"Status:+OK", "Body:b1", "Body:..b2", "Body:.", "Unanswered:+OK early"}
        << QByteArrayList{"b1", "..b2", "."} << 3;
    QTest::newRow("the filter on: a byte that becomes a CR at a line's end")
        << QByteArray("+OK\r\na\x8D\r\nb\x8D\n\xAE\r\n.\r\n+OK early\r\n") << true << 0
        << QStringList{"Status:+OK", "Body:a\r", "Body:b\r", "Body:.", "Body:.", "Unanswered:+OK early"}
        << QByteArrayList{"a\x8D", "b\x8D", "\xAE", "."} << 4;
    QTest::newRow("the pane limit cuts a batch")
        << QByteArray("+OK\r\nb1\r\nb2\r\nb3\r\nb4\r\n.\r\n") << false << 5 + 4 + 4 + 3
        << QStringList{"Status:+OK", "Body:b1", "Body:b2", "box"} << QByteArrayList{"b1", "b2"} << 3;
}

void TestReplyBatches::linesAsShownOneByOne()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, filter);
    QFETCH(int, limit);
    QFETCH(QStringList, events);
    QFETCH(QByteArrayList, bodies);
    QFETCH(int, bodyLines);

    FakePop3Server server(loginScript()
                          + Script{ExpectLine("RETR 1"), Send(reply.toStdString()), ExpectLine("NOOP"), Hold()});
    BatchWindow window;
    mail::TIdTCPClient client;
    mail::MailExchange exchange(client, window);
    client.Host = "127.0.0.1";
    client.Port = server.port();
    client.OnConnected = [&] { exchange.connected(); };
    client.connect();
    QVERIFY(exchange.loggedIn());
    client.ASCIIFilter = filter;
    window.record = &exchange.record();
    if (limit > 0)
        window.limit = window.held + std::uint64_t(limit);
    window.command = "RETR 1";
    exchange.commandEnter();
    if (client.connected()) {
        window.command = "NOOP";
        exchange.commandEnter();
    }
    QCOMPARE(window.events, events);
    // More than one line went in one batch.
    QVERIFY(window.batches > 0);

    const mail::ExchangeRecord& record = exchange.record();
    mail::ExchangeTag body = 0;
    for (mail::ExchangeTag tag = 1; record.exchange(tag) != nullptr; ++tag)
        if (record.role(tag) == mail::LineRole::Body)
            body = tag;
    QVERIFY(body != 0);
    QCOMPARE(record.linesOf(body), std::uint64_t(bodyLines));
    QByteArrayList received;
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        // Shown as the filter made it, given back as it came.
        QByteArray shown = bodies[i];
        if (filter)
            for (char& c : shown)
                c = static_cast<char>(c & 0x7F);
        std::string out;
        received << (record.asReceived(body, std::uint64_t(i), shown.toStdString(), out) ? QByteArray::fromStdString(out)
                                                                                          : shown);
    }
    QCOMPARE(received, bodies);
    if (client.connected())
        client.disconnect();
}

QTEST_GUILESS_MAIN(TestReplyBatches)
#include "tst_replybatches.moc"
