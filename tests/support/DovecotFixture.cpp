#include "support/DovecotFixture.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryFile>

#include <cstdlib>

namespace testsupport {

DovecotFixture::DovecotFixture(bool tls, bool ipv6)
{
    // Dovecot's socket paths must stay short, so the folder is a short one right in /tmp.
    char pattern[] = "/tmp/pop3t.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        error_ = QStringLiteral("cannot make a temporary folder");
        return;
    }
    dir_ = QString::fromLocal8Bit(pattern);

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
    QTemporaryFile file;
    if (!file.open())
        return false;
    file.write(message);
    file.close();
    return run({QStringLiteral("add-message"), dir_, user, file.fileName()}, nullptr);
}

bool DovecotFixture::addDemoMailbox(const QString& user)
{
    return run({QStringLiteral("demo-mailbox"), dir_, user}, nullptr);
}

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

}  // namespace testsupport
