// POP3 over TLS: implicit TLS on its own port and STLS on a plain connection, through the
// real window and the line connection, against a real Dovecot with its own CA and against
// a fake server that gets TLS wrong on purpose. Also the demo command's server.
#include "net/Errors.h"
#include "net/TIdTCPClient.h"
#include "support/DialogAnswers.h"
#include "support/DovecotFixture.h"
#include "support/FakePop3Server.h"
#include "support/Loopback.h"
#include "support/WindowDriver.h"
#include "support/ModalCloser.h"
#include "support/Timing.h"
#include "support/UnderWine.h"
#include "window/ClientMain.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include "support/TestSockets.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

const QString kPlainTip = QStringLiteral("Без шифрования (TLS не используется)");
const QString kGreeting = QStringLiteral("+OK Dovecot (Debian) ready.");

// The Dovecot fixture made these with its own CA: a certificate for localhost and
// 127.0.0.1, one for wrong.example, and a self-signed one for localhost.
QString g_certDir;

std::string certFile(const char* name)
{
    return (g_certDir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".pem")).toStdString();
}

std::string keyFile(const char* name)
{
    return (g_certDir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("-key.pem")).toStdString();
}

Step StartTlsWith(const char* name)
{
    return StartTls(certFile(name), keyFile(name));
}

// Nothing of the log-in may have left the client, neither in the clear nor under TLS.
bool sentNoCredentials(const FakePop3Server& server)
{
    const QByteArray received = QByteArray::fromStdString(server.received()).toLower();
    return !received.contains("user") && !received.contains("pass");
}

QString joined(const std::vector<std::string>& list)
{
    QStringList out;
    for (const std::string& item : list)
        out << QString::fromStdString(item);
    return out.join(QLatin1Char('\n'));
}

QString sniSeen(const FakePop3Server& server)
{
    for (const FakePop3Server::Event& e : server.events()) {
        if (e.kind == FakePop3Server::Event::Kind::TlsEstablished)
            return QString::fromStdString(e.data);
    }
    return QStringLiteral("<no TLS session>");
}

// Qt Test ends the whole run on an exception that leaves a test function, and the Dovecot
// of initTestCase would be left running; a failing step fails its own test instead.
template <class Body> void failOnException(Body body)
{
    try {
        body();
    } catch (const std::exception& e) {
        QFAIL(qPrintable(QStringLiteral("unexpected failure: ") + QString::fromLocal8Bit(e.what())));
    }
}

using Window = WindowDriver;

// Sits between the client and a server and hands every piece the server sends on in two
// halves, the second one `delayMs` later: the client sees TLS records arrive half at a time.
class SplittingProxy {
public:
    SplittingProxy(int upstreamPort, int delayMs) : upstreamPort_(upstreamPort), delayMs_(delayMs)
    {
        listen_ = listenOnLoopback(1, port_);
        if (listen_ < 0)
            qFatal("the splitting proxy cannot listen");
        int wake[2];
        if (!net::wakePair(wake))
            qFatal("wake pipe");
        wakeRead_ = wake[0];
        wakeWrite_ = wake[1];
        worker_ = std::thread([this] { run(); });
    }

    ~SplittingProxy()
    {
        // The worker also ends when the connection does.
        net::wake(wakeWrite_);
        worker_.join();
        for (int fd : {listen_, wakeRead_, wakeWrite_})
            net::closeSocket(fd);
    }

    int port() const { return port_; }
    // Pieces handed on in two halves so far.
    int splits() const { return splits_; }

private:
    // Waits for `fd` (or only for the stop when fd < 0); false once stopped.
    bool wait(int fd, int ms)
    {
        pollfd fds[2] = {net::pollEntry(wakeRead_, POLLIN), net::pollEntry(fd >= 0 ? fd : wakeRead_, POLLIN)};
        const int r = net::pollSockets(fds, fd >= 0 ? 2 : 1, ms);
        return r >= 0 && fds[0].revents == 0;
    }

    void run()
    {
        if (!wait(listen_, -1))
            return;
        const int client = net::acceptSocket(listen_, false);
        const int server = net::openStream(false);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(upstreamPort_));
        if (client >= 0 && server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            pump(client, server);
        if (client >= 0)
            net::closeSocket(client);
        if (server >= 0)
            net::closeSocket(server);
    }

    void pump(int client, int server)
    {
        char buffer[65536];
        for (;;) {
            pollfd fds[3] = {net::pollEntry(wakeRead_, POLLIN), net::pollEntry(client, POLLIN),
                             net::pollEntry(server, POLLIN)};
            if (net::pollSockets(fds, 3, -1) < 0 || fds[0].revents != 0)
                return;
            if (fds[1].revents != 0) {
                const ssize_t n = net::receive(client, buffer, sizeof buffer);
                if (n <= 0 || net::sendSome(server, buffer, static_cast<std::size_t>(n)) != n)
                    return;
            }
            if (fds[2].revents != 0) {
                const ssize_t n = net::receive(server, buffer, sizeof buffer);
                if (n <= 0)
                    return;
                const ssize_t half = n / 2;
                if (half > 0) {
                    if (net::sendSome(client, buffer, static_cast<std::size_t>(half)) != half)
                        return;
                    ++splits_;
                    if (!wait(-1, delayMs_))
                        return;
                }
                if (net::sendSome(client, buffer + half, static_cast<std::size_t>(n - half)) != n - half)
                    return;
            }
        }
    }

    int upstreamPort_;
    int delayMs_;
    int listen_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = 0;
    std::atomic<int> splits_{0};
    std::thread worker_;
};

// The log-in lines Dovecot wrote so far; each names how the client came in (", TLS,").
QStringList dovecotLogins(const DovecotFixture& server)
{
    QFile log(server.dir() + QStringLiteral("/dovecot.log"));
    QStringList logins;
    if (!log.open(QIODevice::ReadOnly))
        return logins;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.contains("pop3-login: Info: Login: user=<alice>"))
            logins << QString::fromUtf8(line);
    }
    return logins;
}

}  // namespace

class TestTls : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // Against the real Dovecot
    void implicitTlsLogsInAndLists_data();
    void implicitTlsLogsInAndLists();
    void stlsThenLogInByHand();

    // Connect failures, through the window
    void certificateOrServerProblemIsAConnectFailure_data();
    void certificateOrServerProblemIsAConnectFailure();
    void serverEndingTheHandshakeIsAConnectFailure_data();
    void serverEndingTheHandshakeIsAConnectFailure();
    void disconnectDuringAnUnansweredHandshake();

    // STLS, through the window
    void stlsIgnoresBytesPipelinedAfterItsOk();
    void failedStlsHandshakeEndsTheExchangeWithItsBox_data();
    void failedStlsHandshakeEndsTheExchangeWithItsBox();

    // The line connection over TLS
    void onlyPort995IsImplicitTls();
    void stlsDropsBytesBufferedAfterTheOk();
    void sniCarriesNamesButNeverAddresses_data();
    void sniCarriesNamesButNeverAddresses();
    void lineRulesHoldOverTls_data();
    void lineRulesHoldOverTls();
    void serverCloseOverTls_data();
    void serverCloseOverTls();
    void disconnectSendsCloseNotifyAndLeavesNotConnected();
    void halfReceivedRecordsKeepTheWindowAlive();

    // The demo command
    void demoRunsTheProgramAgainstItsServerAndStopsIt();
    void demoStopsTheServerOnInterrupt();

private:
    std::unique_ptr<DovecotFixture> dovecot_;
};

void TestTls::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
    dovecot_ = std::make_unique<DovecotFixture>(true);
    QVERIFY2(dovecot_->ok(), qPrintable(dovecot_->error()));
    QVERIFY2(dovecot_->tlsPort() > 0 && QFile::exists(dovecot_->caFile()),
             "the TLS server started without a TLS port or a CA file");
    QVERIFY(dovecot_->addDemoMailbox(QString::fromLatin1(DovecotFixture::kUser)));
    g_certDir = dovecot_->dir();
    // OpenSSL's own way for a person (and a test) to trust a private CA; read at every
    // connect, and set before the first one.
    qputenv("SSL_CERT_FILE", dovecot_->caFile().toLocal8Bit());
}

void TestTls::cleanupTestCase()
{
    dovecot_.reset();
}

// --- Against the real Dovecot ------------------------------------------------------------

void TestTls::implicitTlsLogsInAndLists_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("host name") << QStringLiteral("localhost");
    QTest::newRow("IP address") << QStringLiteral("127.0.0.1");
}

void TestTls::implicitTlsLogsInAndLists()
{
    QFETCH(QString, host);
    Window w;
    w.form.Client.ImplicitTlsPort = dovecot_->tlsPort();
    w.fill(host, dovecot_->tlsPort(), QStringLiteral("alice"), QStringLiteral("secret"));
    const int loginsBefore = dovecotLogins(*dovecot_).size();

    w.connect();
    QCOMPARE(w.lines(), QStringList({kGreeting, "+OK", "+OK Logged in.", " "}));
    QCOMPARE(w.status(), kConnected);
    QVERIFY2(w.tip().startsWith(QStringLiteral("TLS 1.")), qPrintable(w.tip()));
    QVERIFY2(w.tip().contains(QStringLiteral("сертификат проверен: CN=localhost")), qPrintable(w.tip()));
    QVERIFY2(w.tip().contains(QStringLiteral("выдан: CN=pop3-server test CA")), qPrintable(w.tip()));

    const QStringList list = w.type(QStringLiteral("LIST"));
    QCOMPARE(list.size(), 7);
    QCOMPARE(list.first(), QStringLiteral("+OK 5 messages:"));
    QCOMPARE(list.last(), QStringLiteral("."));

    // Dovecot itself tells how the log-in came.
    QTRY_COMPARE(dovecotLogins(*dovecot_).size(), loginsBefore + 1);
    const QString login = dovecotLogins(*dovecot_).last();
    QVERIFY2(login.contains(QStringLiteral(", TLS")), qPrintable(login));

    w.disconnect();
    QCOMPARE(w.status(), kDisconnected);
    QCOMPARE(w.tip(), QString());
}

void TestTls::stlsThenLogInByHand()
{
    Window w;
    // Empty boxes: the automatic log-in fails and leaves the connection in the state where
    // STLS is allowed (RFC 2595: only before a successful log-in).
    w.fill(QStringLiteral("localhost"), dovecot_->port(), QString(), QString());
    const int loginsBefore = dovecotLogins(*dovecot_).size();
    w.connect();
    QCOMPARE(w.lines(), QStringList({kGreeting, "+OK", "-ERR [AUTH] Authentication failed.", " "}));
    QCOMPARE(w.status(), refused(QStringLiteral("-ERR [AUTH] Authentication failed.")));
    QVERIFY2(w.tip().startsWith(kPlainTip + QStringLiteral("\nсервер: 127.0.0.1:")), qPrintable(w.tip()));

    QCOMPARE(w.type(QStringLiteral("STLS")), QStringList({"+OK Begin TLS negotiation now."}));
    QVERIFY2(w.tip().startsWith(QStringLiteral("TLS 1.")), qPrintable(w.tip()));
    QVERIFY2(w.tip().contains(QStringLiteral("сертификат проверен: CN=localhost")), qPrintable(w.tip()));

    QCOMPARE(w.type(QStringLiteral("USER alice")), QStringList({"+OK"}));
    QCOMPARE(w.type(QStringLiteral("PASS secret")), QStringList({"+OK Logged in."}));
    // The status line follows the log-in by hand; its tooltip still tells of the TLS.
    QCOMPARE(w.status(), kConnected);
    QVERIFY2(w.tip().startsWith(QStringLiteral("TLS 1.")), qPrintable(w.tip()));
    const QStringList list = w.type(QStringLiteral("LIST"));
    QCOMPARE(list.size(), 7);
    QCOMPARE(list.first(), QStringLiteral("+OK 5 messages:"));
    QTRY_COMPARE(dovecotLogins(*dovecot_).size(), loginsBefore + 1);
    const QString login = dovecotLogins(*dovecot_).last();
    QVERIFY2(login.contains(QStringLiteral(", TLS")), qPrintable(login));

    // QUIT ends the session; the server's close comes over TLS and is taken as a close:
    // the next command fails with its box, and DisConnect then has nothing left to close.
    QCOMPARE(w.type(QStringLiteral("QUIT")), QStringList({"+OK Logging out."}));
    ModalCloser closer;
    w.type(QStringLiteral("NOOP"));
    QVERIFY(closer.waitForBoxes(1));
    QCOMPARE(closer.texts(), QStringList({kReadError}));
    QVERIFY(!w.form.Client.connected());
    w.disconnect();
    QCOMPARE(w.status(), kDisconnected);
    QCOMPARE(closer.boxes().size(), 1);
}

// --- Connect failures, through the window ------------------------------------------------

void TestTls::certificateOrServerProblemIsAConnectFailure_data()
{
    QTest::addColumn<QString>("certificate");  // empty: no TLS at all
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("reason");

    QTest::newRow("certificate for another host name")
        << "wrong-name"
        << "localhost" << QStringLiteral("Сертификат сервера выдан не для localhost (hostname mismatch)");
    QTest::newRow("certificate for another address")
        << "wrong-name"
        << "127.0.0.1" << QStringLiteral("Сертификат сервера выдан не для 127.0.0.1 (IP address mismatch)");
    QTest::newRow("self-signed certificate")
        << "self-signed"
        << "localhost"
        << QStringLiteral("Сертификат сервера не заверен доверенным центром сертификации (self-signed certificate)");
    QTest::newRow("plain POP3 server on the TLS port")
        << QString() << "localhost" << QStringLiteral("Сервер отвечает не по TLS");
}

void TestTls::certificateOrServerProblemIsAConnectFailure()
{
    QFETCH(QString, certificate);
    QFETCH(QString, host);
    QFETCH(QString, reason);

    const std::string name = certificate.toStdString();
    Script script;
    if (!certificate.isEmpty())
        script.push_back(StartTls(certFile(name.c_str()), keyFile(name.c_str())));
    // Were the client to go on regardless, the log-in would show up in received().
    for (const Step& step : {Send("+OK fake POP3 ready\r\n"), ExpectLine("user alice"), Send("+OK\r\n"),
                             ExpectLine("pass secret"), Send("+OK\r\n"), WaitForClientClose(5000)})
        script.push_back(step);
    FakePop3Server server(script);

    Window w;
    w.form.Client.ImplicitTlsPort = server.port();
    w.fill(host, server.port(), QStringLiteral("alice"), QStringLiteral("secret"));
    // The certificate's dialog is answered with Отмена, as Esc does.
    DialogAnswers answers;
    w.connect();

    QCOMPARE(w.status(), kCannotConnect);
    QVERIFY2(w.tip().contains(reason), qPrintable(w.tip()));
    // Nothing the server said, a plain greeting included, reached the reply pane.
    QCOMPARE(w.lines(), QStringList());
    QVERIFY(!w.form.Client.connected());
    QVERIFY(server.waitFinished(10000));
    QVERIFY2(sentNoCredentials(server), server.received().c_str());
    // The server did offer its certificate, and the person, asked, turned it down: not
    // one byte went to the server under TLS.
    QCOMPARE(answers.count(QStringLiteral("CertificateDialog")), certificate.isEmpty() ? 0 : 1);
    if (!certificate.isEmpty())
        QVERIFY2(server.received().empty(), server.received().c_str());
}

void TestTls::serverEndingTheHandshakeIsAConnectFailure_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("reason");
    const QString closed = QStringLiteral("Сервер закрыл соединение, не завершив установку TLS");
    QTest::newRow("closes after the client's hello") << 0 << closed;
    QTest::newRow("resets after the client's hello")
        << 1 << QStringLiteral("Соединение оборвалось во время установки TLS (Socket Error # 10054");
    QTest::newRow("closes within its own hello") << 2 << closed;
}

void TestTls::serverEndingTheHandshakeIsAConnectFailure()
{
    QFETCH(int, how);
    QFETCH(QString, reason);
    if (how == 1)
        SKIP_IF_WINE_HIDES_RESETS();
    // The client's hello is read (as the plaintext it is not) during the pause.
    Script script{Sleep(300)};
    if (how == 0)
        script.push_back(Close());
    if (how == 1)
        script.push_back(Reset());
    if (how == 2) {
        // A handshake record header announcing 122 bytes, and 6 of them.
        script.push_back(Send(std::string("\x16\x03\x03\x00\x7a\x02\x00\x00\x76\x03\x03", 11)));
        script.push_back(Close());
    }
    FakePop3Server server(script);

    Window w;
    w.form.Client.ImplicitTlsPort = server.port();
    w.fill(QStringLiteral("localhost"), server.port(), QStringLiteral("alice"), QStringLiteral("secret"));
    QElapsedTimer clock;
    clock.start();
    w.connect();
    QVERIFY2(clock.elapsed() < 10000, "the connect hung on the broken handshake");

    QCOMPARE(w.status(), kCannotConnect);
    QVERIFY2(w.tip().contains(reason), qPrintable(w.tip()));
    QCOMPARE(w.lines(), QStringList());
    QVERIFY(!w.form.Client.connected());
    QVERIFY(server.waitFinished(5000));
    QVERIFY2(sentNoCredentials(server), server.received().c_str());
}

void TestTls::disconnectDuringAnUnansweredHandshake()
{
    // The server takes the TCP connection and never answers the client's hello.
    FakePop3Server server({Hold()});
    Window w;
    w.form.Client.ImplicitTlsPort = server.port();
    w.fill(QStringLiteral("localhost"), server.port(), QStringLiteral("alice"), QStringLiteral("secret"));
    ModalCloser closer;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    QTimer::singleShot(800, &w.form, [&] { QTest::mouseClick(w.find<QPushButton>("btnDisConnect"), Qt::LeftButton); });
    QElapsedTimer clock;
    clock.start();
    w.connect();

    // As during a plain connect: no session stands yet, so nothing is said QUIT to; the
    // attempt ends quietly, and the window answered all along.
    QVERIFY2(clock.elapsed() < 10000, "DisConnect did not end the handshake");
    QVERIFY(closer.boxes().isEmpty());
    QCOMPARE(w.status(), kDisconnected);
    QVERIFY(!w.form.Client.connected());
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QVERIFY2(sentNoCredentials(server), server.received().c_str());
}

// --- STLS, through the window -----------------------------------------------------------

void TestTls::stlsIgnoresBytesPipelinedAfterItsOk()
{
    // Someone on the path appends lines after the +OK in the clear; the client must take
    // nothing of them for the server's replies once TLS runs.
    FakePop3Server server({Send("+OK fake POP3 ready\r\n"), ExpectLine("user alice"), Send("+OK\r\n"),
                           ExpectLine("pass secret"), Send("-ERR [AUTH] STLS first\r\n"), ExpectLine("STLS"),
                           Send("+OK Begin TLS\r\n-ERR injected in the clear\r\n+OK injected too\r\n"),
                           StartTlsWith("server"), ExpectLine("USER alice"), Send("+OK over TLS\r\n"),
                           ExpectLine("PASS secret"), Send("+OK logged in over TLS\r\n"), ExpectLine("QUIT"),
                           Send("+OK bye\r\n"), WaitForClientClose(5000)});
    Window w;
    w.fill(QStringLiteral("localhost"), server.port(), QStringLiteral("alice"), QStringLiteral("secret"));
    w.connect();
    QCOMPARE(w.lines(), QStringList({"+OK fake POP3 ready", "+OK", "-ERR [AUTH] STLS first", " "}));
    QVERIFY2(w.tip().startsWith(kPlainTip + QStringLiteral("\nсервер: 127.0.0.1:")), qPrintable(w.tip()));

    QCOMPARE(w.type(QStringLiteral("STLS")), QStringList({"+OK Begin TLS"}));
    QVERIFY2(w.tip().startsWith(QStringLiteral("TLS 1.")), qPrintable(w.tip()));
    QCOMPARE(w.type(QStringLiteral("USER alice")), QStringList({"+OK over TLS"}));
    QCOMPARE(w.type(QStringLiteral("PASS secret")), QStringList({"+OK logged in over TLS"}));
    QCOMPARE(w.status(), kConnected);
    QVERIFY2(!w.lines().join(QLatin1Char('\n')).contains(QStringLiteral("injected")), qPrintable(w.lines().join('\n')));

    w.disconnect();
    QCOMPARE(w.status(), kDisconnected);
    QVERIFY(server.waitFinished(5000));
    QVERIFY2(server.mismatches().empty(), qPrintable(joined(server.mismatches())));
    QVERIFY2(server.ioErrors().empty(), qPrintable(joined(server.ioErrors())));
}

void TestTls::failedStlsHandshakeEndsTheExchangeWithItsBox_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("reason");
    QTest::newRow("untrusted certificate") << 0 << QStringLiteral("не заверен доверенным центром сертификации");
    QTest::newRow("server stays plain") << 1 << QStringLiteral("Сервер отвечает не по TLS");
    QTest::newRow("server closes") << 2 << QStringLiteral("Сервер закрыл соединение, не завершив установку TLS");
}

void TestTls::failedStlsHandshakeEndsTheExchangeWithItsBox()
{
    QFETCH(int, how);
    QFETCH(QString, reason);
    Script script{
        Send("+OK fake POP3 ready\r\n"),    ExpectLine("user "), Send("+OK\r\n"),          ExpectLine("pass "),
        Send("-ERR [AUTH] STLS first\r\n"), ExpectLine("STLS"),  Send("+OK Begin TLS\r\n")};
    if (how == 0)
        script.push_back(StartTlsWith("self-signed"));
    if (how == 1) {
        script.push_back(Sleep(300));
        script.push_back(Send("-ERR what is this?\r\n"));
    }
    if (how == 2) {
        script.push_back(Sleep(300));
        script.push_back(Close());
    }
    FakePop3Server server(script);

    Window w;
    w.fill(QStringLiteral("localhost"), server.port(), QString(), QString());
    w.connect();
    QCOMPARE(w.status(), refused(QStringLiteral("-ERR [AUTH] STLS first")));

    ModalCloser closer;
    DialogAnswers answers;
    QCOMPARE(w.type(QStringLiteral("STLS")), QStringList({"+OK Begin TLS"}));
    QCOMPARE(answers.count(QStringLiteral("CertificateDialog")), how == 0 ? 1 : 0);
    QVERIFY(closer.waitForBoxes(1));
    QCOMPARE(closer.texts(), QStringList({kReadError}));
    QVERIFY(!w.form.Client.connected());
    QVERIFY2(w.tip().contains(reason), qPrintable(w.tip()));
    QCOMPARE(w.find<QLineEdit>("edtCommand")->text(), QStringLiteral("QUIT"));

    // The failed handshake closed the connection: DisConnect has nothing to send.
    w.disconnect();
    QCOMPARE(w.status(), kDisconnected);
    QCOMPARE(closer.boxes().size(), 1);
    QVERIFY(server.waitFinished(5000));
    QVERIFY2(server.received().find("QUIT") == std::string::npos, server.received().c_str());
}

// --- The line connection over TLS --------------------------------------------------------

void TestTls::onlyPort995IsImplicitTls()
{
    failOnException([&] {
        mail::TIdTCPClient client;
        QCOMPARE(client.ImplicitTlsPort, 995);

        // Any other port stays plain: a TLS server there sees a plain line, not a handshake.
        FakePop3Server plain({Send("+OK plain\r\n"), ExpectLine("NOOP"), Send("+OK\r\n"), WaitForClientClose(5000)});
        client.Host = "localhost";
        client.Port = plain.port();
        client.connect();
        QVERIFY(!client.tlsSession().has_value());
        QCOMPARE(client.readLine(), std::string("+OK plain"));
        client.writeLine("NOOP");
        QCOMPARE(client.readLine(), std::string("+OK"));
        client.disconnect();
        QVERIFY(plain.waitFinished(5000));
        QVERIFY2(plain.mismatches().empty(), qPrintable(joined(plain.mismatches())));
    });
}

void TestTls::stlsDropsBytesBufferedAfterTheOk()
{
    failOnException([&] {
        FakePop3Server server({Send("+OK ready\r\n"), ExpectLine("STLS"), Send("+OK Begin TLS\r\n-ERR injected\r\n"),
                               StartTlsWith("server"), ExpectLine("NOOP"), Send("+OK over TLS\r\n"),
                               WaitForClientClose(5000)});
        mail::TIdTCPClient client;
        client.Host = "localhost";
        client.Port = server.port();
        client.connect();
        QCOMPARE(client.readLine(), std::string("+OK ready"));
        client.writeLine("STLS");
        QCOMPARE(client.readLine(), std::string("+OK Begin TLS"));
        // The injected line came in the same piece as the +OK and waits in the buffer.
        QVERIFY(client.bufferedBytes() > 0);

        client.startTls();
        QCOMPARE(client.bufferedBytes(), std::size_t(0));
        QVERIFY(client.tlsSession().has_value());
        QCOMPARE(client.tlsSession()->subject, std::string("CN=localhost"));
        client.writeLine("NOOP");
        QCOMPARE(client.readLine(), std::string("+OK over TLS"));
        client.disconnect();
        QVERIFY(server.waitFinished(5000));
        QVERIFY2(server.mismatches().empty(), qPrintable(joined(server.mismatches())));
    });
}

void TestTls::sniCarriesNamesButNeverAddresses_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("sni");
    QTest::newRow("host name") << "localhost"
                               << "localhost";
    QTest::newRow("IP address") << "127.0.0.1"
                                << "";
}

void TestTls::sniCarriesNamesButNeverAddresses()
{
    QFETCH(QString, host);
    QFETCH(QString, sni);
    failOnException([&] {
        FakePop3Server server({StartTlsWith("server"), Send("+OK ready\r\n"), WaitForClientClose(5000)});
        mail::TIdTCPClient client;
        client.Host = host.toStdString();
        client.Port = server.port();
        client.ImplicitTlsPort = server.port();
        client.connect();
        QCOMPARE(client.readLine(), std::string("+OK ready"));
        QCOMPARE(sniSeen(server), sni);
        client.disconnect();
        QVERIFY(server.waitFinished(5000));
    });
}

void TestTls::lineRulesHoldOverTls_data()
{
    QTest::addColumn<QList<QByteArray>>("records");
    QTest::addColumn<bool>("filter");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<bool>("tooLong");

    using L = QList<QByteArray>;
    QTest::newRow("a line split across two records") << L{"+OK hel", "lo\r\n"} << false << L{"+OK hello"} << false;
    QTest::newRow("several lines in one record, a bare LF too")
        << L{"one\r\ntwo\nthree\r\n"} << false << L{"one", "two", "three"} << false;
    QTest::newRow("CR LF split between records") << L{"one\r", "\ntwo\r\n"} << false << L{"one", "two"} << false;
    QTest::newRow("8-bit bytes without the filter")
        << L{"\xC0\xE9 caf\xE9\r\n"} << false << L{"\xC0\xE9 caf\xE9"} << false;
    // The filter is for what the window shows: the line connection keeps the bytes.
    QTest::newRow("8-bit bytes, the filter on") << L{"\xC0\xE9 caf\xE9\r\n"} << true << L{"\xC0\xE9 caf\xE9"} << false;
    // The limit counts every byte before the LF, a CR included.
    QTest::newRow("16384 bytes before LF")
        << L{QByteArray(16384, 'x') + "\n"} << false << L{QByteArray(16384, 'x')} << false;
    QTest::newRow("16383 bytes and CR before LF")
        << L{QByteArray(16383, 'y') + "\r\n"} << false << L{QByteArray(16383, 'y')} << false;
    QTest::newRow("16384 bytes and CR before LF") << L{QByteArray(16384, 'x') + "\r\n"} << false << L{} << true;
}

void TestTls::lineRulesHoldOverTls()
{
    QFETCH(QList<QByteArray>, records);
    QFETCH(bool, filter);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(bool, tooLong);
    failOnException([&] {
        std::vector<std::string> chunks;
        for (const QByteArray& record : records)
            chunks.push_back(record.toStdString());
        FakePop3Server server({StartTlsWith("server"), SendChunks(chunks, 50), Hold()});
        mail::TIdTCPClient client;
        client.Host = "localhost";
        client.Port = server.port();
        client.ImplicitTlsPort = server.port();
        client.ASCIIFilter = filter;
        client.MaxLineLength = 16384;
        client.connect();
        QVERIFY(client.tlsSession().has_value());
        for (const QByteArray& line : lines)
            QCOMPARE(QByteArray::fromStdString(client.readLine()), line);
        if (tooLong)
            QVERIFY_THROWS_EXCEPTION(mail::EIdReadLnMaxLineLengthExceeded, client.readLine());
        client.disconnect();
    });
}

void TestTls::serverCloseOverTls_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("close_notify, then the TCP close") << 0;
    QTest::newRow("a reset") << 1;
    QTest::newRow("close_notify cutting a line short") << 2;
}

void TestTls::serverCloseOverTls()
{
    QFETCH(int, how);
    if (how == 1)
        SKIP_IF_WINE_HIDES_RESETS();
    failOnException([&] {
        Script script{StartTlsWith("server"), Send("+OK last\r\n")};
        if (how == 2)
            script.push_back(Send("+OK cut"));
        script.push_back(Sleep(200));
        script.push_back(how == 1 ? Reset() : Close());
        FakePop3Server server(script);

        mail::TIdTCPClient client;
        client.Host = "localhost";
        client.Port = server.port();
        client.ImplicitTlsPort = server.port();
        client.connect();
        QCOMPARE(client.readLine(), std::string("+OK last"));
        QVERIFY(server.waitFinished(5000));

        // The same rules as on a plain connection: a close ends the connection, and a line it
        // cut short comes as one empty text; a reset keeps the socket until the next read.
        if (how == 0) {
            QVERIFY_THROWS_EXCEPTION(mail::EIdConnClosedGracefully, client.readLine());
            QVERIFY(!client.connected());
        }
        if (how == 1) {
            try {
                client.readLine();
                QFAIL("the reset was not reported");
            } catch (const mail::EIdSocketError& e) {
                QCOMPARE(e.code(), mail::wsa::kConnReset);
            }
            QVERIFY(client.connected());
            QVERIFY_THROWS_EXCEPTION(mail::EIdConnClosedGracefully, client.readLine());
            QVERIFY(!client.connected());
        }
        if (how == 2) {
            QCOMPARE(client.readLine(), std::string());
            QVERIFY(!client.connected());
            QVERIFY_THROWS_EXCEPTION(mail::EIdConnClosedGracefully, client.readLine());
        }
    });
}

void TestTls::disconnectSendsCloseNotifyAndLeavesNotConnected()
{
    failOnException([&] {
        FakePop3Server server({StartTlsWith("server"), Send("+OK ready\r\n"), WaitForClientClose(5000)});
        mail::TIdTCPClient client;
        client.Host = "localhost";
        client.Port = server.port();
        client.ImplicitTlsPort = server.port();
        client.connect();
        QCOMPARE(client.readLine(), std::string("+OK ready"));
        client.disconnect();
        QVERIFY(!client.connected());
        QVERIFY(!client.tlsSession().has_value());
        QVERIFY_THROWS_EXCEPTION(mail::EIdNotConnected, client.writeLine("NOOP"));
        QVERIFY_THROWS_EXCEPTION(mail::EIdNotConnected, client.readLine());

        QVERIFY(server.waitFinished(5000));
        QVERIFY2(server.mismatches().empty(), qPrintable(joined(server.mismatches())));
        QString closeSeen = QStringLiteral("<none>");
        for (const FakePop3Server::Event& e : server.events()) {
            if (e.kind == FakePop3Server::Event::Kind::ClientClosed)
                closeSeen = QString::fromStdString(e.data);
        }
        QCOMPARE(closeSeen, QStringLiteral("close_notify"));
    });
}

void TestTls::halfReceivedRecordsKeepTheWindowAlive()
{
    failOnException([&] {
        // Long enough that a blocked wait stands out from a slow handshake on a loaded
        // machine.
        constexpr int kDelayMs = 1000 * kSlowBuildFactor;
        FakePop3Server server({StartTlsWith("server"), Send("+OK ready over TLS\r\n"), Hold()});
        SplittingProxy proxy(server.port(), kDelayMs);

        mail::TIdTCPClient client;
        client.Host = "localhost";
        client.Port = proxy.port();
        client.ImplicitTlsPort = proxy.port();
        std::vector<Clock::time_point> calls;
        client.setProcessMessages([&calls] { calls.push_back(Clock::now()); });

        calls.push_back(Clock::now());
        client.connect();
        const int splitsBeforeRead = proxy.splits();
        QCOMPARE(client.readLine(), std::string("+OK ready over TLS"));
        calls.push_back(Clock::now());

        // The handshake and the greeting both came half a record at a time.
        QVERIFY(splitsBeforeRead >= 1);
        QVERIFY(proxy.splits() > splitsBeforeRead);
        // A wait for the rest of a record that blocked would leave a gap of the whole delay.
        Clock::duration longest{};
        for (std::size_t i = 1; i < calls.size(); ++i)
            longest = std::max(longest, calls[i] - calls[i - 1]);
        const auto longestMs = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
        QVERIFY2(longestMs < kDelayMs * 6 / 10,
                 qPrintable(QStringLiteral("the window froze for %1 ms").arg(longestMs)));
        client.disconnect();
    });
}

// --- The demo command --------------------------------------------------------------------
// scripts/demo is a shell script of the Linux desktop; a Windows build has no demo.
#ifndef _WIN32

namespace {

QString demoScript()
{
    return QFileInfo(QStringLiteral(POP3_SERVER_SCRIPT)).absolutePath() + QStringLiteral("/demo");
}

// A stand-in for the window: notes what it was given and ends once told to.
QString writeStandIn(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("program"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/bash\n"
               "echo $$ > \"$DEMO_OUT/pid.tmp\" && mv \"$DEMO_OUT/pid.tmp\" \"$DEMO_OUT/pid\"\n"
               "printf '%s' \"$SSL_CERT_FILE\" > \"$DEMO_OUT/cert\"\n"
               "for ((i = 0; i < 6000; i++)); do\n"
               "  [ -e \"$DEMO_OUT/go\" ] || [ ! -d \"$DEMO_OUT\" ] && break\n"
               "  sleep 0.05\n"
               "done\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

struct DemoRun {
    QString port;
    QString dir;
};

// Whatever a test's outcome, the demo ends the way it is meant to (its stand-in told to
// go, then a TERM like a closing terminal), so it stops its server; QProcess alone would
// kill it outright.
struct DemoGuard {
    QProcess& demo;
    const QTemporaryDir& out;
    ~DemoGuard()
    {
        QFile go(out.filePath(QStringLiteral("go")));
        if (go.open(QIODevice::WriteOnly))
            go.close();
        if (demo.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(demo.processId()), SIGTERM);
            demo.waitForFinished(30000);
        }
    }
};

// Starts the demo with the stand-in and waits until the stand-in runs.
bool startDemo(QProcess& demo, const QTemporaryDir& out, DemoRun& run)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DEMO_OUT"), out.path());
    demo.setProcessEnvironment(environment);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(demoScript(), {QStringLiteral("--program"), writeStandIn(out)});
    if (!demo.waitForStarted(5000))
        return false;
    QByteArray output;
    const bool started = QTest::qWaitFor(
        [&] {
            output += demo.readAll();
            return QFile::exists(out.filePath(QStringLiteral("pid"))) || demo.state() == QProcess::NotRunning;
        },
        60000);
    output += demo.readAll();
    const QString text = QString::fromUtf8(output);
    run.port = QRegularExpression(QStringLiteral("Port +(\\d+)")).match(text).captured(1);
    run.dir = QRegularExpression(QStringLiteral("Server log: (\\S+)/dovecot\\.log")).match(text).captured(1);
    if (!started || run.port.isEmpty() || run.dir.isEmpty()) {
        qWarning("%s", qPrintable(text));
        return false;
    }
    return true;
}

bool processGone(const QString& pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(')');
    // A zombie waits only for its parent to collect it.
    return end > 0 && line.size() > end + 2 && (line[end + 2] == 'Z' || line[end + 2] == 'X');
}

bool refusesConnections(int port)
{
    mail::TIdTCPClient client;
    client.Port = port;
    try {
        client.connect();
    } catch (const mail::EIdConnectException& e) {
        return e.code() == mail::wsa::kConnRefused;
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace

#endif

void TestTls::demoRunsTheProgramAgainstItsServerAndStopsIt()
{
#ifdef _WIN32
    QSKIP("scripts/demo is not part of the Windows build");
#else
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QProcess demo;
    DemoGuard guard{demo, out};
    DemoRun run;
    QVERIFY2(startDemo(demo, out, run), "the demo did not start its server and the program");
    const int port = run.port.toInt();

    // The program was told to trust the demo server's own CA.
    QFile cert(out.filePath(QStringLiteral("cert")));
    QTRY_VERIFY(cert.exists() && cert.size() > 0);
    QVERIFY(cert.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(cert.readAll()), run.dir + QStringLiteral("/ca.pem"));

    // What the demo told to type works: the demo mailbox, and STLS with that CA.
    const QByteArray testCa = qgetenv("SSL_CERT_FILE");
    qputenv("SSL_CERT_FILE", (run.dir + QStringLiteral("/ca.pem")).toLocal8Bit());
    failOnException([&] {
        mail::TIdTCPClient client;
        client.Host = "localhost";
        client.Port = port;
        client.connect();
        QCOMPARE(client.readLine(), kGreeting.toStdString());
        client.writeLine("STLS");
        QCOMPARE(client.readLine(), std::string("+OK Begin TLS negotiation now."));
        client.startTls();
        client.writeLine("USER alice");
        QCOMPARE(client.readLine(), std::string("+OK"));
        client.writeLine("PASS secret");
        QCOMPARE(client.readLine(), std::string("+OK Logged in."));
        client.writeLine("STAT");
        QVERIFY(client.readLine().rfind("+OK 5 ", 0) == 0);
        client.disconnect();
    });
    qputenv("SSL_CERT_FILE", testCa);
    if (QTest::currentTestFailed())
        return;

    // The window closes: the demo stops its server and removes it.
    QFile go(out.filePath(QStringLiteral("go")));
    QVERIFY(go.open(QIODevice::WriteOnly));
    go.close();
    QTRY_COMPARE_WITH_TIMEOUT(demo.state(), QProcess::NotRunning, 30000);
    QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(demo.exitCode(), 0);
    QVERIFY2(!QFileInfo::exists(run.dir), qPrintable(run.dir));
    QVERIFY(refusesConnections(port));
#endif
}

void TestTls::demoStopsTheServerOnInterrupt()
{
#ifdef _WIN32
    QSKIP("scripts/demo is not part of the Windows build");
#else
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QProcess demo;
    DemoGuard guard{demo, out};
    DemoRun run;
    QVERIFY2(startDemo(demo, out, run), "the demo did not start its server and the program");
    QFile pidFile(out.filePath(QStringLiteral("pid")));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const QString programPid = QString::fromLatin1(pidFile.readAll().trimmed());
    QVERIFY(!processGone(programPid));

    // Ctrl+C in the terminal.
    QVERIFY(::kill(static_cast<pid_t>(demo.processId()), SIGINT) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(demo.state(), QProcess::NotRunning, 30000);
    QVERIFY2(!QFileInfo::exists(run.dir), qPrintable(run.dir));
    QVERIFY(refusesConnections(run.port.toInt()));
    QTRY_VERIFY(processGone(programPid));
#endif
}

QTEST_MAIN(TestTls)
#include "tst_tls.moc"
