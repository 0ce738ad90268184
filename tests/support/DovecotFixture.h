// A private Dovecot POP3 server on loopback for one test case, started and stopped by the
// project's scripts/pop3-server (the same script the demo uses).
#pragma once

#include <QByteArray>
#include <QString>

namespace testsupport {

class DovecotFixture {
public:
    // Starts the server; with `tls` it also listens for POP3 over TLS and STLS with its
    // own CA; with `ipv6` it listens on ::1 as well as on 127.0.0.1. ok() tells whether
    // it runs, error() why not.
    explicit DovecotFixture(bool tls = false, bool ipv6 = false);
    ~DovecotFixture();
    DovecotFixture(const DovecotFixture&) = delete;
    DovecotFixture& operator=(const DovecotFixture&) = delete;

    bool ok() const { return ok_; }
    QString error() const { return error_; }

    int port() const { return port_; }
    int tlsPort() const { return tlsPort_; }
    QString caFile() const { return caFile_; }
    QString dir() const { return dir_; }

    // Delivers a message (LF line ends) into a user's mailbox; true on success.
    bool addMessage(const QString& user, const QByteArray& message);
    // The demo messages of scripts/pop3-server.
    bool addDemoMailbox(const QString& user);
    // Stops the server now (the destructor does it otherwise).
    void stop();

    static constexpr const char* kUser = "alice";
    static constexpr const char* kPassword = "secret";

private:
    bool run(const QStringList& arguments, QByteArray* output, int timeoutMs = 30000);

    bool ok_ = false;
    bool stopped_ = false;
    QString error_;
    QString dir_;
    int port_ = 0;
    int tlsPort_ = 0;
    QString caFile_;
};

}  // namespace testsupport
