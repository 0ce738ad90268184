#include "support/DovecotFixture.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryFile>

#include <cstdlib>

#ifdef _WIN32
#include "support/TestSockets.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#endif

namespace testsupport {

#ifdef _WIN32
// A Windows program (under Wine) cannot run the server script of the machine it runs on
// and wait for it: scripts/test-windows runs a helper on loopback that does it, at the
// port in POP3CLIENT_SERVER_BRIDGE. The folder and the files are the machine's, which
// Wine shows as drive Z:; dir() stays the machine's path, which a test reads through the
// current drive, Z: when the tests run in a folder of the machine (as that script does).
namespace {

QString windowsPath(const QString& path)
{
    return QStringLiteral("Z:") + path;
}

}  // namespace
#endif

DovecotFixture::DovecotFixture(bool tls, bool ipv6)
{
#ifdef _WIN32
    // The script makes the folder.
    dir_ = QStringLiteral("/tmp/pop3w.%1.%2")
               .arg(QCoreApplication::applicationPid())
               .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
#else
    // Dovecot's socket paths must stay short, so the folder is a short one right in /tmp.
    char pattern[] = "/tmp/pop3t.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        error_ = QStringLiteral("cannot make a temporary folder");
        return;
    }
    dir_ = QString::fromLocal8Bit(pattern);
#endif

    QStringList arguments{QStringLiteral("start"), dir_};
    if (tls)
        arguments << QStringLiteral("--tls");
    if (ipv6)
        arguments << QStringLiteral("--ipv6");
    QByteArray output;
    if (!run(arguments, &output))
        return;
    for (const QByteArray& line : output.split('\n')) {
        const int eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "POP3_PORT")
            port_ = value.toInt();
        else if (key == "POP3S_PORT")
            tlsPort_ = value.toInt();
        else if (key == "CA_FILE")
            caFile_ = QString::fromLocal8Bit(value);
    }
#ifdef _WIN32
    if (!caFile_.isEmpty())
        caFile_ = windowsPath(caFile_);
#endif
    if (port_ <= 0) {
        error_ = QStringLiteral("the server started but printed no port:\n") + QString::fromLocal8Bit(output);
        return;
    }
    ok_ = true;
}

DovecotFixture::~DovecotFixture()
{
    stop();
}

void DovecotFixture::stop()
{
    if (dir_.isEmpty() || stopped_)
        return;
    stopped_ = true;
    run({QStringLiteral("stop"), dir_, QStringLiteral("--remove")}, nullptr);
}

bool DovecotFixture::addMessage(const QString& user, const QByteArray& message)
{
#ifdef _WIN32
    const QString name = dir_ + QStringLiteral("/incoming.eml");
    QFile file(windowsPath(name));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(message);
    file.close();
    const bool added = run({QStringLiteral("add-message"), dir_, user, name}, nullptr);
    file.remove();
    return added;
#else
    QTemporaryFile file;
    if (!file.open())
        return false;
    file.write(message);
    file.close();
    return run({QStringLiteral("add-message"), dir_, user, file.fileName()}, nullptr);
#endif
}

bool DovecotFixture::addDemoMailbox(const QString& user)
{
    return run({QStringLiteral("demo-mailbox"), dir_, user}, nullptr);
}

#ifdef _WIN32
// Sends the arguments (NUL-separated, ended by closing the sending side); the helper
// answers with the exit code and the output's length on a line each, the output, then
// the error output.
bool DovecotFixture::run(const QStringList& arguments, QByteArray* output, int)
{
    const int port = qEnvironmentVariableIntValue("POP3CLIENT_SERVER_BRIDGE");
    const int s = port > 0 ? net::openStream(false) : -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    if (s < 0 || ::connect(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (s >= 0)
            net::closeSocket(s);
        error_ = QStringLiteral("no server helper (POP3CLIENT_SERVER_BRIDGE, see scripts/test-windows)");
        return false;
    }
    const QByteArray request = arguments.join(QChar(0)).toLocal8Bit();
    bool sent = true;
    for (qsizetype done = 0; sent && done < request.size();) {
        const auto n = net::sendSome(s, request.constData() + done, static_cast<std::size_t>(request.size() - done));
        sent = n > 0;
        done += sent ? n : 0;
    }
    net::shutdownWrite(s);
    QByteArray reply;
    char buffer[4096];
    for (;;) {
        const auto n = net::receive(s, buffer, sizeof buffer);
        if (n <= 0)
            break;
        reply.append(buffer, n);
    }
    net::closeSocket(s);
    const qsizetype first = reply.indexOf('\n');
    const qsizetype second = first < 0 ? -1 : reply.indexOf('\n', first + 1);
    bool codeOk = false;
    bool lengthOk = false;
    const int code = reply.left(first).toInt(&codeOk);
    const qsizetype length = reply.mid(first + 1, second - first - 1).toLongLong(&lengthOk);
    if (!sent || second < 0 || !codeOk || !lengthOk || code != 0) {
        error_ = QStringLiteral("scripts/pop3-server %1 failed:\n%2")
                     .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(reply));
        return false;
    }
    if (output)
        *output = reply.mid(second + 1, length);
    return true;
}
#else
bool DovecotFixture::run(const QStringList& arguments, QByteArray* output, int timeoutMs)
{
    QProcess process;
    process.start(QStringLiteral(POP3_SERVER_SCRIPT), arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        error_ = QStringLiteral("scripts/pop3-server %1 failed: %2\n%3")
                     .arg(arguments.join(QLatin1Char(' ')), process.errorString(),
                          QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}
#endif

}  // namespace testsupport
