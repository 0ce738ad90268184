// A server certificate that does not verify: the dialog that shows it and asks, what the
// person's choice leads to (connected or not, what is remembered, what the status tooltip
// says), a remembered certificate that changed, a private CA file, the exceptions list,
// STLS, and the dialog's reason for each verification error. Against the scripted server
// with certificates made for the run, and against the private Dovecot with its own CA.
#include "net/tls/CertificateReport.h"
#include "support/DialogAnswers.h"
#include "support/DovecotFixture.h"
#include "support/FakePop3Server.h"
#include "support/ModalCloser.h"
#include "support/TestCertificates.h"
#include "support/WindowDriver.h"
#include "window/certificates/CertificateDialog.h"
#include "window/certificates/CertificateExceptions.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

using namespace testsupport;

namespace {

// Held without a line end, as the reply pane would show it; acceptedScript adds the CRLF that goes
// over the wire.
const QString kGreeting = QStringLiteral("+OK fake POP3 ready");
// Compared whole with the first reply line in privateCaFileConnectsToDovecot, so it has to match
// the installed Dovecot's greeting to the letter.
const QString kDovecotGreeting = QStringLiteral("+OK Dovecot (Debian) ready.");

// The connection the person accepted: greeting, log-in, and the close after DisConnect.
Script acceptedScript(const QString& cert, const QString& key)
{
    // The steps run in order. TLS comes before the greeting because the tests make this port one
    // where the client starts TLS at once. The log-in lines repeat what the tests put in with
    // fill(), so a change of "alice" or "secret" there has to be made here too.
    return {StartTls(cert.toStdString(), key.toStdString()),
            Send(kGreeting.toStdString() + "\r\n"),
            ExpectLine("user alice"),
            Send("+OK\r\n"),
            ExpectLine("pass secret"),
            Send("+OK Logged in.\r\n"),
            WaitForClientClose(10000)};
}

// The connection the person turned down: it ends before any POP3 byte.
Script refusedScript(const QString& cert, const QString& key)
{
    // No Send stands here: a client that turned the certificate down must leave without a
    // greeting, and whatever it sent after the handshake would show in the server's received().
    return {StartTls(cert.toStdString(), key.toStdString()), WaitForClientClose(10000)};
}

// The SHA-256 of the certificate in a PEM file, taken through the same mail::describeCertificate
// the program uses, so it can be compared directly with what an exception stores. For display it
// still has to go through mail::fingerprintForReading.
QString fingerprintOf(const QString& pemFile)
{
    // OpenSSL takes the file name as bytes, hence encodeName.
    BIO* in = BIO_new_file(QFile::encodeName(pemFile).constData(), "r");
    // Reads only the first certificate in the file. Where a file holds a chain, the result is the
    // server's own fingerprint only if its certificate comes first.
    X509* cert = in != nullptr ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    const std::string sha = mail::describeCertificate(cert).sha256;
    // The string above is a copy, so the certificate can go now. Both free functions accept null,
    // so a file that did not open needs no branch here.
    X509_free(cert);
    BIO_free(in);
    return QString::fromStdString(sha);
}

// The test answers the file dialog without showing it. Windows' native dialog knows a
// selection only once a person has made it there, so the choice goes to Qt's own widgets.
void chooseInWidgets(QFileDialog& files, const QString& file)
{
    // The option has to come before selectFile, so that the selection is made in Qt's widgets and
    // not handed to a native dialog.
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.selectFile(file);
}

}  // namespace

// The trailing underscore keeps the class apart from TestCertificates, the maker of certificates
// that certs_ holds. Qt Test runs the private slots in the order declared here and pairs each name
// with the "_data" slot that fills its table.
class TestCertificates_ : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void kindTimesChoice_data();
    void kindTimesChoice();
    void changedCertificateWarnsAndCancelsByDefault();
    void privateCaFileConnectsToDovecot();
    void caFileThatDoesNotVouchIsRefused();
    void exceptionsListRemovesOne();
    void stlsAsksToo();
    void serverCertificateView();
    void realDialogIsShownAndClosed();
    void reasonPerVerificationError_data();
    void reasonPerVerificationError();
    void fingerprintReadsInGroups();
    void subjectNameAsUtf8Reads_data();
    void subjectNameAsUtf8Reads();

private:
    // Declared first and so destroyed last: the certificates and the settings are written under
    // this directory.
    QTemporaryDir dir_;
    std::unique_ptr<TestCertificates> certs_;
    std::unique_ptr<DovecotFixture> dovecot_;
};

// Runs once, before any test. The paths and SSL_CERT_FILE are process-wide, so they are set before
// a window is made or a connection opened. If a check here fails, Qt Test runs none of the tests.
void TestCertificates_::initTestCase()
{
    // Every test opens and destroys a window of its own. Without this, closing the last one could
    // make the application quit in the middle of the run.
    QApplication::setQuitOnLastWindowClosed(false);
    // Sends QStandardPaths to its test locations, away from the data of the person running the
    // tests.
    QStandardPaths::setTestModeEnabled(true);
    // Has to come before the first QSettings object, since setPath does not affect objects that
    // exist already. On Unix the user's settings then live and die with the temporary directory.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path() + QStringLiteral("/settings"));
    certs_ = std::make_unique<TestCertificates>(dir_.path());
    QVERIFY(certs_->ok());
    // The CA the system trusts in this run; the Dovecot's own CA is not among it.
    qputenv("SSL_CERT_FILE", QFile::encodeName(certs_->cert("trusted-ca")));
    dovecot_ = std::make_unique<DovecotFixture>(true);
    // The fixture's own error text is passed on, so that a Dovecot that did not start says why in
    // the test log.
    QVERIFY2(dovecot_->ok(), qPrintable(dovecot_->error()));
    QVERIFY(dovecot_->addDemoMailbox(QString::fromLatin1(DovecotFixture::kUser)));
}

// Qt Test calls this before every test function and also before every row of a table. Exceptions
// go by host and port, and a port can come round again, so one left behind could make a later row
// connect without its question. A private CA file left behind would likewise change what verifies.
void TestCertificates_::init()
{
    for (const CertificateException& e : certificateExceptions::all())
        certificateExceptions::remove(e.host, e.port);
    // An empty name means that no file is set; caFileThatDoesNotVouchIsRefused counts on starting
    // from there.
    certificateExceptions::setPrivateCaFile({});
}

// reset() does nothing on a null pointer, so this also holds when the set-up stopped before the
// fixture was made.
void TestCertificates_::cleanupTestCase()
{
    dovecot_.reset();
}

// Choices of the table; NoQuestion: the certificate verifies and nothing is asked.
enum { NoQuestion = -1, PressEnter = -2 };

// Each row is one certificate, the host name it is asked for under, and one answer. The rows cover
// verified, cancelled, accepted once and trusted; kindTimesChoice works out from the answer what a
// second connection must do.
void TestCertificates_::kindTimesChoice_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("host");
    // Holds either a result code of CertificateDialog or one of the two negative markers above, so
    // the dialog's own codes must not be -1 or -2.
    QTest::addColumn<int>("choice");
    // A part of the dialog's text, not the whole of it. It stays empty, and is not looked at,
    // where nothing is asked.
    QTest::addColumn<QString>("reason");  // in the dialog
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("tip");  // in the status tooltip afterwards

    // Plain ints on purpose: QTest's << takes the type of the value it is given, and it has to be
    // the type of the column. The casts of NoQuestion and PressEnter below are there for the same
    // reason.
    const int cancel = CertificateDialog::Cancel;
    const int once = CertificateDialog::ConnectOnce;
    const int trust = CertificateDialog::TrustCertificate;
    const QString selfSigned = QStringLiteral("Сертификат самоподписанный");
    const QString onceTip = QStringLiteral("принят один раз, без проверки, по решению пользователя: CN=localhost");
    // Stops before the date, which is known only once the exception is made; the second connection
    // in kindTimesChoice checks the tooltip with the date in it.
    const QString exceptionTip = QStringLiteral("принят по исключению пользователя (с ");

    QTest::newRow("verified: nothing asked")
        << "good"
        << "localhost" << int(NoQuestion) << QString() << true << QStringLiteral("сертификат проверен: CN=localhost");
    QTest::newRow("self-signed, cancel") << "self-signed"
                                         << "localhost" << cancel << selfSigned << false
                                         << QStringLiteral(
                                                "не заверен доверенным центром сертификации (self-signed certificate)");
    // The same certificate and outcome as the row above, but by way of the default button: it
    // shows that pressing Enter without reading does not connect.
    QTest::newRow("self-signed, Enter is cancel") << "self-signed"
                                                  << "localhost" << int(PressEnter) << selfSigned << false
                                                  << QStringLiteral("не заверен доверенным центром сертификации");
    QTest::newRow("self-signed, once") << "self-signed"
                                       << "localhost" << once << selfSigned << true << onceTip;
    QTest::newRow("self-signed, trust") << "self-signed"
                                        << "localhost" << trust << selfSigned << true << exceptionTip;
    QTest::newRow("expired, cancel") << "expired"
                                     << "localhost" << cancel << QStringLiteral("Срок действия сертификата истёк.")
                                     << false
                                     << QStringLiteral("просрочен или ещё не действует (certificate has expired)");
    QTest::newRow("expired, trust") << "expired"
                                    << "localhost" << trust << QStringLiteral("Срок действия сертификата истёк.")
                                    << true << exceptionTip;
    // Accepted but not remembered: the first connection goes through, no exception is stored, and
    // the second connection asks again.
    QTest::newRow("not yet valid, once") << "not-yet-valid"
                                         << "localhost" << once << QStringLiteral("Сертификат ещё не действует") << true
                                         << onceTip;
    QTest::newRow("another host name, trust")
        << "wrong-host"
        << "localhost" << trust
        << QStringLiteral("Сертификат выдан не для localhost: среди имён, для которых он действует, этого нет.") << true
        << exceptionTip;
    // The same certificate as in the row above, asked for by address. A numeric host is checked
    // against the certificate's addresses rather than its names, so both the reason and OpenSSL's
    // words differ.
    QTest::newRow("another address, cancel")
        << "wrong-host"
        << "127.0.0.1" << cancel << QStringLiteral("Сертификат выдан не для адреса 127.0.0.1") << false
        << QStringLiteral("Сертификат сервера выдан не для 127.0.0.1 (IP address mismatch)");
    QTest::newRow("for clients only, once")
        << "client-only"
        << "localhost" << once << QStringLiteral("не предназначен для сервера TLS") << true << onceTip;
    // The root is not sent, so OpenSSL finds no issuer for the last certificate it has. In the
    // next row the root is sent but is not among the trusted ones, which is a different error with
    // a different reason.
    QTest::newRow("private CA, intermediate sent, trust")
        << "private-leaf"
        << "localhost" << trust << QStringLiteral("Издатель сертификата неизвестен") << true << exceptionTip;
    QTest::newRow("private CA, root sent too, cancel")
        << "private-full"
        << "localhost" << cancel << QStringLiteral("корневому центру сертификации, которому эта система не доверяет")
        << false
        << QStringLiteral("не заверен доверенным центром сертификации (self-signed certificate in certificate chain)");
}

// Connects twice to one server. The first connection shows what the answer does at once: dialog
// text, status, reply lines, tooltip and stored exception. The second shows what was remembered.
// The server's two scripts are chosen to match, so a connection that goes on where it should stop,
// or the other way round, also shows up as a script that was not followed.
void TestCertificates_::kindTimesChoice()
{
    QFETCH(QString, kind);
    QFETCH(QString, host);
    QFETCH(int, choice);
    QFETCH(QString, reason);
    QFETCH(bool, connected);
    QFETCH(QString, tip);
    const std::string name = kind.toStdString();
    const QString cert = certs_->cert(name.c_str());
    const QString key = certs_->key(name.c_str());
    // Only this answer may leave an exception behind; "once" connects just as well but must store
    // nothing.
    const bool remembered = choice == CertificateDialog::TrustCertificate;

    // The second connection goes on without a question only when the certificate verifies
    // or was trusted.
    FakePop3Server server(
        Scripts{connected ? acceptedScript(cert, key) : refusedScript(cert, key),
                choice == NoQuestion || remembered ? acceptedScript(cert, key) : refusedScript(cert, key)});
    WindowDriver w;
    // Tells the client that TLS starts at once on the scripted server's port. Otherwise it would
    // wait for a greeting that the script sends only after the handshake.
    w.form.Client.ImplicitTlsPort = server.port();
    w.fill(host, server.port(), QStringLiteral("alice"), QStringLiteral("secret"));

    // Has to exist, with its answer queued, before connect(): the question comes up inside that
    // call. In the NoQuestion row nothing is queued, and a dialog that came up all the same would
    // be counted below.
    DialogAnswers answers;
    if (choice == PressEnter)
        answers.pressDefault();
    else if (choice != NoQuestion)
        answers.then(choice);
    w.connect();

    if (choice == NoQuestion) {
        QCOMPARE(answers.seen().size(), 0);
    } else {
        QCOMPARE(answers.count(QStringLiteral("CertificateDialog")), 1);
        const DialogAnswers::Seen& seen = answers.seen().first();
        // The host and port as the dialog writes them, for example "localhost:40123". The
        // underscore keeps the name apart from the server object.
        const QString server_ = host + QLatin1Char(':') + QString::number(server.port());
        QCOMPARE(seen.title, QStringLiteral("Сертификат сервера %1 не прошёл проверку").arg(server_));
        QVERIFY2(seen.text.contains(reason), qPrintable(seen.text));
        QVERIFY2(seen.text.contains(QStringLiteral("Доверять этому сертификату для ") + server_),
                 qPrintable(seen.text));
        // The dialog shows the grouped form, so the expected value goes through the same function:
        // "AB:01:CD:23" reads "AB01 CD23".
        QVERIFY2(
            seen.text.contains(QString::fromStdString(mail::fingerprintForReading(fingerprintOf(cert).toStdString()))),
            qPrintable(seen.text));
    }
    QCOMPARE(w.form.Client.connected(), connected);
    QCOMPARE(w.status(), connected ? kConnected : kCannotConnect);
    // A refused connection ends before the greeting, so the reply pane must have nothing in it at
    // all.
    QCOMPARE(w.lines().isEmpty(), !connected);
    QVERIFY2(w.tip().contains(tip), qPrintable(w.tip()));

    const auto exception = certificateExceptions::find(host, server.port());
    QCOMPARE(exception.has_value(), remembered);
    if (remembered) {
        QCOMPARE(exception->sha256, fingerprintOf(cert));
        QCOMPARE(exception->port, server.port());
    }
    // Closes the first connection so that its script, which waits for the client to go, can end
    // and the second script can serve the next connection.
    if (connected)
        w.disconnect();

    // Again: the remembered certificate (and one that verifies) goes on without asking;
    // anything else asks again, and the Esc of no answer cancels.
    const int asked = answers.seen().size();
    w.connect();
    // In numbers: a "once" row goes from 1 question to 2, a "trust" row stays at 1, and the
    // verified row stays at 0.
    QCOMPARE(answers.seen().size(), asked + (choice == NoQuestion || remembered ? 0 : 1));
    QCOMPARE(w.form.Client.connected(), choice == NoQuestion || remembered);
    // Now the whole phrase, with the date the exception itself carries.
    if (remembered)
        QVERIFY2(w.tip().contains(QStringLiteral("принят по исключению пользователя (с ")
                                  + certificateExceptions::sinceText(exception->since) + QStringLiteral(")")),
                 qPrintable(w.tip()));
    w.disconnect();
    // The mismatches are read only after the server is done, since until then a script may still
    // add to them.
    QVERIFY(server.waitFinished(10000));
    for (const std::string& mismatch : server.mismatches())
        QFAIL(mismatch.c_str());
}

// An exception is stored for one certificate and the server then shows another under the same host
// and port. The dialog has to say so, with both fingerprints, and its default button has to leave
// everything as it was.
void TestCertificates_::changedCertificateWarnsAndCancelsByDefault()
{
    const QString first = certs_->cert("self-signed");
    const QString changed = certs_->cert("self-signed-2");
    FakePop3Server server(Scripts{refusedScript(changed, certs_->key("self-signed-2"))});
    // Comes after the server is made, because the port is part of what an exception is stored
    // under, and before connect(), which looks it up.
    certificateExceptions::remember(QStringLiteral("localhost"), server.port(), fingerprintOf(first));

    WindowDriver w;
    w.form.Client.ImplicitTlsPort = server.port();
    w.fill(QStringLiteral("localhost"), server.port(), QStringLiteral("alice"), QStringLiteral("secret"));
    DialogAnswers answers;
    QString warning;
    // Runs in place of showing the dialog. It takes the warning's text while the dialog still
    // exists; if there is no such label the text stays empty and the checks below fail.
    answers.then([&](QDialog& dialog) {
        if (auto* label = dialog.findChild<QLabel*>(QStringLiteral("certificateChanged")))
            warning = label->text();
        // Presses whichever button is the default, as Enter would, without naming it. The answer
        // returned is then the result that the button itself gave the dialog.
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->isDefault())
                button->click();
        }
        return dialog.result();
    });
    w.connect();

    QCOMPARE(answers.count(QStringLiteral("CertificateDialog")), 1);
    // The warning has to open with this sentence; the two fingerprints may stand anywhere after
    // it.
    QVERIFY2(warning.startsWith(QStringLiteral("Внимание: сертификат сервера изменился!")), qPrintable(warning));
    QVERIFY2(
        warning.contains(QStringLiteral("Прежний отпечаток SHA-256: ")
                         + QString::fromStdString(mail::fingerprintForReading(fingerprintOf(first).toStdString()))),
        qPrintable(warning));
    QVERIFY2(
        warning.contains(QStringLiteral("Новый отпечаток SHA-256: ")
                         + QString::fromStdString(mail::fingerprintForReading(fingerprintOf(changed).toStdString()))),
        qPrintable(warning));
    // Enter pressed Отмена: not connected, the old exception kept as it was.
    QVERIFY(!w.form.Client.connected());
    QCOMPARE(w.status(), kCannotConnect);
    // Still the first certificate's fingerprint: turning the new one down neither replaces the
    // exception nor removes it.
    QCOMPARE(certificateExceptions::find(QStringLiteral("localhost"), server.port())->sha256, fingerprintOf(first));
    QVERIFY(server.waitFinished(10000));
    // Nothing at all after the handshake: a client that went on would have left its "user alice"
    // here, and the password after it.
    QVERIFY2(server.received().empty(), server.received().c_str());
}

// The Dovecot's certificate comes from its own CA, which is not in SSL_CERT_FILE, so the first
// connection asks. Pointing to the CA file answers the question by a real verification, and the
// file then serves later connections too.
void TestCertificates_::privateCaFileConnectsToDovecot()
{
    WindowDriver w;
    w.form.Client.ImplicitTlsPort = dovecot_->tlsPort();
    w.fill(QStringLiteral("localhost"), dovecot_->tlsPort(), QStringLiteral("alice"), QStringLiteral("secret"));
    DialogAnswers answers;
    QString offered;
    // The answers are used in the order the dialogs come up: first the certificate question, then
    // the file dialog that TrustCaFile leads to. The cast below relies on that order.
    answers.then(CertificateDialog::TrustCaFile).then([&](QDialog& dialog) {
        auto& files = static_cast<QFileDialog&>(dialog);
        offered = files.windowTitle();
        chooseInWidgets(files, dovecot_->caFile());
        return int(QDialog::Accepted);
    });
    w.connect();

    // One certificate question and one file dialog; a file that does vouch must not bring the
    // question back.
    QCOMPARE(answers.seen().size(), 2);
    QVERIFY2(answers.seen()[0].text.contains(QStringLiteral("Издатель сертификата неизвестен")),
             qPrintable(answers.seen()[0].text));
    QCOMPARE(offered, QStringLiteral("Файл центра сертификации (PEM)"));
    QCOMPARE(w.status(), kConnected);
    // The replies to the log-in as the pane has them: greeting, user, pass, and then the line with
    // one blank that the window itself adds as a separator.
    QCOMPARE(w.lines(), QStringList({kDovecotGreeting, "+OK", "+OK Logged in.", " "}));
    QVERIFY2(w.tip().contains(QStringLiteral("после проверки по центру сертификации из файла ") + dovecot_->caFile()),
             qPrintable(w.tip()));
    // What is kept is the CA file and not an exception for this one server, hence the empty list
    // on the next line.
    QCOMPARE(certificateExceptions::privateCaFile(), dovecot_->caFile());
    QVERIFY(certificateExceptions::all().isEmpty());
    w.disconnect();

    // From now on the file is trusted with the system's CAs: verified, nothing asked.
    w.connect();
    // Still the two dialogs of the first connection: the second one added none.
    QCOMPARE(answers.seen().size(), 2);
    QCOMPARE(w.status(), kConnected);
    QVERIFY2(w.tip().contains(QStringLiteral("сертификат проверен: CN=localhost")), qPrintable(w.tip()));
    // Verified, but the tooltip has to keep telling a CA from the person's file apart from one the
    // system trusts.
    QVERIFY2(w.tip().contains(QStringLiteral("заверен центром сертификации из файла ") + dovecot_->caFile()),
             qPrintable(w.tip()));
    // A server the file does not vouch for is still asked about.
    w.disconnect();
}

// The chosen file holds a CA that has nothing to do with the self-signed certificate. The path is
// question, file dialog, message, the question again, and Cancel, which is why three answers are
// queued.
void TestCertificates_::caFileThatDoesNotVouchIsRefused()
{
    FakePop3Server server(Scripts{refusedScript(certs_->cert("self-signed"), certs_->key("self-signed"))});
    WindowDriver w;
    w.form.Client.ImplicitTlsPort = server.port();
    w.fill(QStringLiteral("localhost"), server.port(), QStringLiteral("alice"), QStringLiteral("secret"));
    DialogAnswers answers;
    answers.then(CertificateDialog::TrustCaFile)
        .then([&](QDialog& dialog) {
            chooseInWidgets(static_cast<QFileDialog&>(dialog), certs_->cert("private-ca"));
            return int(QDialog::Accepted);
        })
        .then(CertificateDialog::Cancel);
    // Has to be there before connect(): it closes the message box that comes up during the call
    // and keeps its text for the check below.
    ModalCloser closer;
    w.connect();

    QCOMPARE(closer.texts(),
             QStringList({QStringLiteral("Центр сертификации из файла %1 не заверяет сертификат "
                                         "сервера (или файл не читается как PEM).")
                              .arg(certs_->cert("private-ca"))}));
    // Back to the question, then cancelled.
    QCOMPARE(answers.count(QStringLiteral("CertificateDialog")), 2);
    QVERIFY(!w.form.Client.connected());
    // A file that did not help must not be stored, or later connections would trust a CA that was
    // never accepted for anything.
    QVERIFY(certificateExceptions::privateCaFile().isEmpty());
    QVERIFY(server.waitFinished(10000));
}

// Two of the three exceptions share a host and differ only in port, so removing one shows that
// both parts count.
void TestCertificates_::exceptionsListRemovesOne()
{
    certificateExceptions::remember(QStringLiteral("mail.example"), 995, QStringLiteral("AA:BB"));
    certificateExceptions::remember(QStringLiteral("localhost"), 995, QStringLiteral("CC:DD"));
    // Written in capitals on purpose: the list below must show it as "localhost", so host names
    // are kept without regard to case.
    certificateExceptions::remember(QStringLiteral("LOCALHOST"), 1995, QStringLiteral("EE:FF"));
    // Only the name is shown and kept in this test, so the file does not have to exist.
    certificateExceptions::setPrivateCaFile(QStringLiteral("/tmp/ca.pem"));

    WindowDriver w;
    auto* action = w.form.findChild<QAction*>(QStringLiteral("actCertificateExceptions"));
    QVERIFY(action != nullptr);
    DialogAnswers answers;
    QStringList rows;
    QString caLine;
    // Stands in for the person at the list dialog: reads all rows and the CA line first, then
    // selects the second row (index 1, localhost:995) and presses the remove button.
    answers.then([&](QDialog& dialog) {
        auto* list = dialog.findChild<QTreeWidget*>(QStringLiteral("certificateExceptionList"));
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows << list->topLevelItem(i)->text(0) + QLatin1Char(' ') + list->topLevelItem(i)->text(1);
        caLine = dialog.findChild<QLabel*>(QStringLiteral("privateCaFileLabel"))->text();
        list->setCurrentItem(list->topLevelItem(1));
        dialog.findChild<QPushButton*>(QStringLiteral("btnExceptionRemove"))->click();
        return int(QDialog::Accepted);
    });
    action->trigger();

    QCOMPARE(answers.count(QStringLiteral("CertificateExceptionsDialog")), 1);
    // In the order they were added, with the fingerprint's colons gone: "AA:BB" shows as "AABB".
    QCOMPARE(rows, QStringList({"mail.example:995 AABB", "localhost:995 CCDD", "localhost:1995 EEFF"}));
    QCOMPARE(caLine, QStringLiteral("Файл центра сертификации: /tmp/ca.pem"));
    const QList<CertificateException> left = certificateExceptions::all();
    QCOMPARE(left.size(), 2);
    QCOMPARE(left[0].host, QStringLiteral("mail.example"));
    // The other localhost entry is the one left, so removal went by host and port together. The CA
    // file checked next is untouched by it.
    QCOMPARE(left[1].port, 1995);
    QCOMPARE(certificateExceptions::privateCaFile(), QStringLiteral("/tmp/ca.pem"));
}

// The certificate question also has to come when TLS starts in the middle of a session. The
// connection opens in the clear, the log-in is turned down, and the typed STLS leads to the
// handshake and the dialog.
void TestCertificates_::stlsAsksToo()
{
    const std::string cert = certs_->cert("self-signed").toStdString();
    const std::string key = certs_->key("self-signed").toStdString();
    // No user name is filled in, so the expected lines end in the blank after "user" and "pass".
    // The -ERR answer leaves the connection open for the STLS that follows.
    FakePop3Server server(Script{Send("+OK fake POP3 ready\r\n"), ExpectLine("user "), Send("+OK\r\n"),
                                 ExpectLine("pass "), Send("-ERR [AUTH] STLS first\r\n"), ExpectLine("STLS"),
                                 Send("+OK Begin TLS\r\n"), StartTls(cert, key), ExpectLine("CAPA"),
                                 Send("+OK\r\nUSER\r\n.\r\n"), WaitForClientClose(10000)});
    WindowDriver w;
    // ImplicitTlsPort is not set here, so the client waits for the plain greeting that the script
    // sends first.
    w.fill(QStringLiteral("localhost"), server.port(), QString(), QString());
    w.connect();
    DialogAnswers answers;
    answers.then(CertificateDialog::TrustCertificate);
    // The dialog comes up inside type(), between the server's +OK and the return, so its answer
    // has to be queued before this line.
    QCOMPARE(w.type(QStringLiteral("STLS")), QStringList({"+OK Begin TLS"}));
    QCOMPARE(answers.count(QStringLiteral("CertificateDialog")), 1);
    QVERIFY2(answers.seen()[0].text.contains(QStringLiteral("Сертификат самоподписанный")),
             qPrintable(answers.seen()[0].text));
    QVERIFY(w.form.Client.connected());
    QVERIFY2(w.tip().contains(QStringLiteral("принят по исключению пользователя")), qPrintable(w.tip()));
    // This exchange runs inside TLS: it shows that the session goes on after the question, with
    // the reply read to its closing dot.
    QCOMPARE(w.type(QStringLiteral("CAPA")), QStringList({"+OK", "USER", "."}));
    // Stored under the port the session was opened on, since STLS does not change it.
    QCOMPARE(certificateExceptions::find(QStringLiteral("localhost"), server.port())->sha256,
             fingerprintOf(certs_->cert("self-signed")));
    w.disconnect();
    QVERIFY(server.waitFinished(10000));
}

// The certificate view opened from the menu: nothing without a connection, then a verified
// certificate, then one accepted once. The same DialogAnswers counts questions and views alike,
// which is where the indices below come from.
void TestCertificates_::serverCertificateView()
{
    // One script for each connection, in order: the verified certificate first, then the expired
    // one.
    FakePop3Server server(Scripts{acceptedScript(certs_->cert("good"), certs_->key("good")),
                                  acceptedScript(certs_->cert("expired"), certs_->key("expired"))});
    WindowDriver w;
    w.form.Client.ImplicitTlsPort = server.port();
    w.fill(QStringLiteral("localhost"), server.port(), QStringLiteral("alice"), QStringLiteral("secret"));
    auto* action = w.form.findChild<QAction*>(QStringLiteral("actServerCertificate"));
    QVERIFY(action != nullptr);
    DialogAnswers answers;
    // No connection: nothing to show.
    action->trigger();
    QCOMPARE(answers.seen().size(), 0);

    w.connect();
    QCOMPARE(w.status(), kConnected);
    action->trigger();
    QCOMPARE(answers.seen().size(), 1);
    QString text = answers.seen()[0].text;
    QCOMPARE(answers.seen()[0].title, QStringLiteral("Сертификат сервера localhost:%1").arg(server.port()));
    QVERIFY2(text.contains(QStringLiteral("Сертификат прошёл проверку.")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Действует для: localhost, 127.0.0.1")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Кем выдан: CN=Test Trusted CA")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Ключ: EC P-256 (256 бит)")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Подпись: ecdsa-with-SHA256")), qPrintable(text));
    // The server sends its own certificate alone; the CA that issued it is found in SSL_CERT_FILE
    // and does not count here.
    QVERIFY2(text.contains(QStringLiteral("Цепочка, присланная сервером (1):")), qPrintable(text));
    // The recorded text includes the captions of the buttons. The view only informs, so it offers
    // closing and none of the choices of the question.
    QVERIFY2(text.contains(QStringLiteral("Закрыть")) && !text.contains(QStringLiteral("Подключиться один раз")),
             qPrintable(text));
    w.disconnect();

    answers.then(CertificateDialog::ConnectOnce);
    w.connect();
    QCOMPARE(w.status(), kConnected);
    action->trigger();
    // The first view, the question about the expired certificate and the second view make three,
    // so the second view is at index 2.
    QCOMPARE(answers.seen().size(), 3);
    text = answers.seen()[2].text;
    // Accepting a certificate does not hide what is wrong with it: the view gives the reason as
    // well as the decision that let it through.
    QVERIFY2(text.contains(QStringLiteral("Срок действия сертификата истёк.")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Принят один раз, без проверки, по решению пользователя.")),
             qPrintable(text));
    w.disconnect();
    QVERIFY(server.waitFinished(10000));
}

// No DialogAnswers here, so the dialog really opens and connect() does not return until it closes.
// A timer, which fires inside the dialog's own event loop, looks at it and sends the key.
void TestCertificates_::realDialogIsShownAndClosed()
{
    FakePop3Server server(Scripts{refusedScript(certs_->cert("self-signed"), certs_->key("self-signed"))});
    WindowDriver w;
    w.form.Client.ImplicitTlsPort = server.port();
    w.fill(QStringLiteral("localhost"), server.port(), QStringLiteral("alice"), QStringLiteral("secret"));

    // The real dialog, modal over the window, closed by Esc as a person would.
    QString title;
    QString focused;
    QString defaultButton;
    QTimer poll;
    poll.setInterval(20);
    // Only collects values: a QCOMPARE in here would leave the lambda and not the test. The
    // captured locals outlive the calls, because the timer is a local of the same function.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // The first ticks may come before the dialog is up, or find some other modal window; they
        // just wait for the next one.
        if (dialog == nullptr || dialog->objectName() != QStringLiteral("CertificateDialog") || !dialog->isVisible())
            return;
        // Stopped before the key is sent, so that no further tick comes in while the dialog
        // closes.
        poll.stop();
        title = dialog->windowTitle();
        // The dialog's own focus widget, which it has even if the window system has not made the
        // dialog the active window.
        if (QWidget* focus = dialog->focusWidget())
            focused = focus->objectName();
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->isDefault())
                defaultButton = button->text();
        }
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    poll.start();
    w.connect();

    QCOMPARE(title, QStringLiteral("Сертификат сервера localhost:%1 не прошёл проверку").arg(server.port()));
    QCOMPARE(defaultButton, QStringLiteral("Отмена"));
    QCOMPARE(focused, QStringLiteral("btnCertCancel"));
    QVERIFY(!w.form.Client.connected());
    QCOMPARE(w.status(), kCannotConnect);
    QVERIFY(server.waitFinished(10000));
}

// One row for each verification error with the full sentence the dialog gives for it. The texts
// are compared whole, so a change of wording in the dialog has to be made here as well.
void TestCertificates_::reasonPerVerificationError_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("self-signed") << int(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT)
                                 << QStringLiteral("Сертификат самоподписанный: сервер заверил его сам, и никакой "
                                                   "доверенный центр сертификации за него не ручается.");
    QTest::newRow("self-signed in chain")
        << int(X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN)
        << QStringLiteral("Цепочка сертификатов ведёт к корневому центру сертификации, которому эта система не "
                          "доверяет (частный центр сертификации).");
    // Two OpenSSL codes share this sentence: whether the missing issuer is that of the server's
    // certificate or of one further up makes no difference to the person.
    const QString unknownIssuer = QStringLiteral("Издатель сертификата неизвестен: центра сертификации, который его "
                                                 "выдал, нет среди доверенных, а сервер не прислал его сертификат.");
    QTest::newRow("issuer unknown") << int(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT) << unknownIssuer;
    QTest::newRow("issuer unknown locally") << int(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY) << unknownIssuer;
    QTest::newRow("leaf alone") << int(X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE)
                                << QStringLiteral("Подпись сертификата сервера нечем проверить: он прислан один, без "
                                                  "цепочки до доверенного центра.");
    QTest::newRow("untrusted root") << int(X509_V_ERR_CERT_UNTRUSTED)
                                    << QStringLiteral(
                                           "Корневой сертификат цепочки не помечен как доверенный для этой цели.");
    QTest::newRow("rejected root") << int(X509_V_ERR_CERT_REJECTED)
                                   << QStringLiteral(
                                          "Корневой сертификат цепочки помечен как отвергнутый для этой цели.");
    QTest::newRow("expired") << int(X509_V_ERR_CERT_HAS_EXPIRED) << QStringLiteral("Срок действия сертификата истёк.");
    QTest::newRow("not yet valid") << int(X509_V_ERR_CERT_NOT_YET_VALID)
                                   << QStringLiteral("Сертификат ещё не действует: его срок начинается позже (или часы "
                                                     "этого компьютера отстают).");
    QTest::newRow("bad validity field") << int(X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD)
                                        << QStringLiteral("Срок действия в сертификате записан с ошибкой.");
    // The name in the sentence is the report's host, which reasonPerVerificationError sets to
    // pop.example.
    QTest::newRow("host name") << int(X509_V_ERR_HOSTNAME_MISMATCH)
                               << QStringLiteral("Сертификат выдан не для pop.example: среди имён, для которых он "
                                                 "действует, этого нет.");
    // The host is still pop.example although the sentence speaks of an address: the wording
    // follows the error code, not the look of the host.
    QTest::newRow("address") << int(X509_V_ERR_IP_ADDRESS_MISMATCH)
                             << QStringLiteral(
                                    "Сертификат выдан не для адреса pop.example: среди адресов, для которых он "
                                    "действует, этого нет.");
    QTest::newRow("chain too long") << int(X509_V_ERR_CERT_CHAIN_TOO_LONG)
                                    << QStringLiteral("Цепочка сертификатов слишком длинная.");
    QTest::newRow("path length") << int(X509_V_ERR_PATH_LENGTH_EXCEEDED)
                                 << QStringLiteral("Цепочка длиннее, чем разрешает один из центров сертификации в ней "
                                                   "(pathLen).");
    QTest::newRow("invalid CA") << int(X509_V_ERR_INVALID_CA)
                                << QStringLiteral("Один из сертификатов цепочки выдаёт себя за центр сертификации, но "
                                                  "им не является.");
    QTest::newRow("CA as server") << int(X509_V_ERR_INVALID_NON_CA)
                                  << QStringLiteral(
                                         "Сертификат центра сертификации использован как сертификат сервера.");
    QTest::newRow("issuer may not sign") << int(X509_V_ERR_KEYUSAGE_NO_CERTSIGN)
                                         << QStringLiteral("Издатель в цепочке не вправе подписывать сертификаты "
                                                           "(keyUsage).");
    QTest::newRow("invalid purpose") << int(X509_V_ERR_INVALID_PURPOSE)
                                     << QStringLiteral("Сертификат не предназначен для сервера TLS (его назначение, "
                                                       "extendedKeyUsage, другое).");
    QTest::newRow("revoked") << int(X509_V_ERR_CERT_REVOKED)
                             << QStringLiteral("Сертификат отозван выдавшим его центром сертификации.");
    QTest::newRow("no CRL") << int(X509_V_ERR_UNABLE_TO_GET_CRL)
                            << QStringLiteral("Не найден список отозванных сертификатов (CRL), по которому его надо "
                                              "проверить.");
    QTest::newRow("CRL expired") << int(X509_V_ERR_CRL_HAS_EXPIRED)
                                 << QStringLiteral("Список отозванных сертификатов (CRL) устарел.");
    QTest::newRow("bad signature") << int(X509_V_ERR_CERT_SIGNATURE_FAILURE)
                                   << QStringLiteral("Подпись сертификата неверна: он изменён или подписан не тем, кто "
                                                     "назван издателем.");
    QTest::newRow("unreadable issuer key") << int(X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY)
                                           << QStringLiteral("Открытый ключ издателя не удалось прочитать.");
    QTest::newRow("unknown critical extension")
        << int(X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION)
        << QStringLiteral("В сертификате есть обязательное (critical) расширение, которое здесь не понимают.");
    QTest::newRow("bad extension") << int(X509_V_ERR_INVALID_EXTENSION)
                                   << QStringLiteral("Расширение сертификата записано с ошибкой.");
    QTest::newRow("policy") << int(X509_V_ERR_NO_EXPLICIT_POLICY)
                            << QStringLiteral("Цепочка не удовлетворяет требуемой политике сертификации.");
    QTest::newRow("name constraints") << int(X509_V_ERR_EXCLUDED_VIOLATION)
                                      << QStringLiteral("Имя в сертификате нарушает ограничения имён (nameConstraints) "
                                                        "издателя.");
    QTest::newRow("short key") << int(X509_V_ERR_EE_KEY_TOO_SMALL)
                               << QStringLiteral("Ключ сертификата сервера слишком короток, чтобы ему доверять.");
    QTest::newRow("short CA key") << int(X509_V_ERR_CA_KEY_TOO_SMALL)
                                  << QStringLiteral("Ключ центра сертификации слишком короток, чтобы ему доверять.");
    QTest::newRow("weak digest") << int(X509_V_ERR_CA_MD_TOO_WEAK)
                                 << QStringLiteral(
                                        "Сертификат подписан устаревшим ненадёжным алгоритмом (например, MD5 "
                                        "или SHA-1).");
    // A code without a sentence of its own falls back to its number and OpenSSL's English text.
    // The number is put in from the constant, so the row does not depend on its value.
    QTest::newRow("any other: the code and OpenSSL's words")
        << int(X509_V_ERR_SUBJECT_ISSUER_MISMATCH)
        << QStringLiteral("Сертификат не прошёл проверку: ошибка OpenSSL %1 (subject issuer mismatch).")
               .arg(X509_V_ERR_SUBJECT_ISSUER_MISMATCH);
}

// Builds a report by hand, with no connection or certificate, because many of these errors are
// hard to bring about with a real server. One problem gives the heading and a single bullet.
void TestCertificates_::reasonPerVerificationError()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    mail::CertificateReport report;
    report.host = "pop.example";
    report.port = 995;
    report.problems = {{0, code}};
    QCOMPARE(CertificateDialog::reasonsText(report), QStringLiteral("Почему проверка не прошла:\n• ") + text);
}

// A certificate's UTF8String names reach the dialog as their issuer wrote them (OpenSSL
// checks nothing there): they read by the one UTF-8 rule, so an overlong form never shows
// as the character it imitates.
void TestCertificates_::subjectNameAsUtf8Reads_data()
{
    // Both columns are raw bytes, since several inputs are not valid UTF-8 and a QString could not
    // carry them unchanged.
    QTest::addColumn<QByteArray>("commonName");
    QTest::addColumn<QByteArray>("subject");

    // The subject comes out in Windows-1251, one byte for each Cyrillic letter: D0 9F is U+041F
    // and becomes CF.
    QTest::newRow("Cyrillic") << QByteArray("\xD0\x9F\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0")
                              << QByteArray("CN=\xCF\xEE\xF7\xF2\xE0");
    // C0 AE is a two-byte spelling of the full stop, 2E, which UTF-8 forbids; each byte becomes
    // one question mark. The literal is split because the "e" of "example" would otherwise be read
    // as part of the hex escape.
    QTest::newRow("overlong full stop") << QByteArray("pop\xC0\xAE"
                                                      "example.org")
                                        << QByteArray("CN=pop??example.org");
    // The forbidden two-byte spelling of NUL gives two question marks, so no zero byte gets into
    // the subject to cut it short.
    QTest::newRow("overlong NUL") << QByteArray("a\xC0\x80z", 4) << QByteArray("CN=a??z");
    // ED A0 80 would be U+D800, half of a surrogate pair, which UTF-8 may not encode: three bytes,
    // three question marks.
    QTest::newRow("encoded surrogate") << QByteArray("a\xED\xA0\x80z") << QByteArray("CN=a???z");
    // F4 90 80 80 would be U+110000, one past the last code point: four bytes, four question
    // marks.
    QTest::newRow("past U+10FFFF") << QByteArray("a\xF4\x90\x80\x80z") << QByteArray("CN=a????z");
    // D0 announces a second byte that never comes; the lone lead byte is one question mark and
    // nothing beyond the end is read.
    QTest::newRow("cut sequence") << QByteArray("a\xD0") << QByteArray("CN=a?");
}

void TestCertificates_::subjectNameAsUtf8Reads()
{
    QFETCH(QByteArray, commonName);
    QFETCH(QByteArray, subject);

    // Owned by the pointer, so the certificate is also freed when a QVERIFY leaves the function
    // early.
    const std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    QVERIFY(cert != nullptr);
    // Points into the certificate and is not freed separately; the entry added below changes the
    // certificate itself.
    X509_NAME* name = X509_get_subject_name(cert.get());
    // Giving V_ASN1_UTF8STRING as the type stores the bytes as they are, with no check or
    // conversion, which is what lets the malformed names in. The length is passed because the data
    // may hold any byte, and -1 with 0 appends the entry as a new part of the name.
    QVERIFY(X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING,
                                       reinterpret_cast<const unsigned char*>(commonName.constData()),
                                       int(commonName.size()), -1, 0)
            == 1);
    QCOMPARE(QByteArray::fromStdString(mail::describeCertificate(cert.get()).subject), subject);
}

void TestCertificates_::fingerprintReadsInGroups()
{
    const std::string sha =
        "AB:01:CD:23:EF:45:67:89:AB:01:CD:23:EF:45:67:89:AB:01:CD:23:EF:45:67:89:AB:01:CD:23:EF:45:67:89";
    const QString grouped = QString::fromStdString(mail::fingerprintForReading(sha));
    // 32 pairs become 16 groups of four digits: "AB:01" and "CD:23" read "AB01 CD23".
    QCOMPARE(grouped,
             QStringLiteral("AB01 CD23 EF45 6789 AB01 CD23 EF45 6789 AB01 CD23 EF45 6789 AB01 CD23 EF45 6789"));
    // Spelt for speech: a blank between the characters, so that they are not read as a word or a
    // number, and a comma for a pause between groups.
    QCOMPARE(CertificateDialog::spokenFingerprint(QStringLiteral("AB01 CD23")), QStringLiteral("A B 0 1, C D 2 3"));
    // What a screen reader gets of the dialog: the fingerprint named and spelt.
    mail::CertificateReport report;
    report.host = "localhost";
    report.port = 995;
    // The fingerprint shown is that of the first certificate in the chain, so one otherwise empty
    // entry is enough.
    report.chain.push_back({});
    report.chain.front().sha256 = sha;
    report.problems = {{0, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT}};
    // Never shown: the names and descriptions checked below are set by the time the constructor
    // returns.
    CertificateDialog dialog(report, CertificateDialog::Mode::Ask);
    auto* print = dialog.findChild<QLabel*>(QStringLiteral("certificateFingerprint"));
    QVERIFY(print != nullptr);
    QCOMPARE(print->accessibleName(), QStringLiteral("Отпечаток SHA-256"));
    QVERIFY(print->accessibleDescription().startsWith(QStringLiteral("A B 0 1, C D 2 3, E F 4 5")));
    // The reason for the failure is also in the dialog's own description, so that it does not
    // depend on finding the right label.
    QVERIFY(dialog.accessibleDescription().contains(QStringLiteral("Сертификат самоподписанный")));
    // A QLabel takes no focus by default; without this, Tab would pass the fingerprint by and its
    // spelt form would be hard to reach.
    QCOMPARE(print->focusPolicy(), Qt::StrongFocus);
}

// Makes the QApplication that the windows and dialogs need, then runs the slots of the class.
QTEST_MAIN(TestCertificates_)
#include "tst_certificates.moc"
