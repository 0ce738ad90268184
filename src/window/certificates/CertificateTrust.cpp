/*
 * Decides whether a connection may go on with a certificate that did not verify, and gives the
 * person the windows to look at certificates and undo such decisions. confirm() first looks for a
 * remembered exception and opens the dialog only when none matches; a lasting choice is saved
 * through certificateExceptions before the acceptance is returned. The exceptions window edits the
 * same settings, so a removal there makes confirm() ask again. The status bar menu leads to both
 * viewing windows and fetches the current connection's data through callbacks.
 */
#include "window/certificates/CertificateTrust.h"

#include "window/Boxes.h"
#include "window/certificates/CertificateDialog.h"
#include "window/certificates/CertificateExceptions.h"
#include "window/ScreenText.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace certificateTrust {

namespace {

// OpenSSL opens files by their bytes: UTF-8 on Windows, the file system's encoding elsewhere.
std::string nativePath(const QString& file)
{
#ifdef _WIN32
    return file.toUtf8().toStdString();
#else
    return QFile::encodeName(file).toStdString();
#endif
}

// The way back from nativePath(), for showing a path; the two must use the same encoding on each
// platform or names outside ASCII come out garbled.
QString fromNativePath(const std::string& file)
{
#ifdef _WIN32
    return QString::fromUtf8(file);
#else
    return QFile::decodeName(QByteArray::fromStdString(file));
#endif
}

// A phrase that continues a sentence, without a capital or full stop; the other texts given to
// accepted() are worded the same way.
QString exceptionText(const QDateTime& since)
{
    return QStringLiteral("по исключению пользователя (с %1)").arg(certificateExceptions::sinceText(since));
}

mail::CertificateDecision accepted(const QString& how)
{
    return {true, screentext::toBytes(how)};
}

}  // namespace

// Returns an acceptance only through accepted(), with the words for how it came about. There are
// four ways there: a matching exception, a single connection, a new exception, or a CA file that
// verifies the certificate. Runs dialogs and so blocks until the person has answered.
mail::CertificateDecision confirm(QWidget* parent, const mail::CertificateReport& report)
{
    const QString host = screentext::fromBytes(report.host);
    const QString fingerprint = QString::fromStdString(report.fingerprint());
    // Without a fingerprint there is nothing to compare or remember, so the person is not even
    // asked.
    if (fingerprint.isEmpty())
        return {};
    std::optional<CertificateDialog::Changed> changed;
    if (const auto exception = certificateExceptions::find(host, report.port)) {
        // Compares the stored form, not the grouped one. The exception's side is always upper
        // case, so the report's must be as well for a match.
        if (exception->sha256 == fingerprint)
            return accepted(exceptionText(exception->since));
        // Never a silent acceptance of another certificate: the person is told.
        changed = CertificateDialog::Changed{exception->sha256, exception->since};
    }
    // Each round shows a new dialog. Only the CA file choice comes back here, when no file was
    // picked or the file did not help, so that the person can still choose something else. The
    // change warning is kept from round to round.
    for (;;) {
        CertificateDialog dialog(report, CertificateDialog::Mode::Ask, changed, {}, parent);
        switch (boxes::exec(dialog)) {
        case CertificateDialog::ConnectOnce:
            return accepted(QStringLiteral("один раз, без проверки, по решению пользователя"));
        case CertificateDialog::TrustCertificate:
            // remember() replaces any earlier exception for this host and port, and the date it
            // returns goes into the text.
            return accepted(exceptionText(certificateExceptions::remember(host, report.port, fingerprint).since));
        case CertificateDialog::TrustCaFile: {
            QFileDialog files(parent, QStringLiteral("Файл центра сертификации (PEM)"));
            files.setObjectName(QStringLiteral("caFileDialog"));
            files.setFileMode(QFileDialog::ExistingFile);
            files.setAcceptMode(QFileDialog::AcceptOpen);
            files.setNameFilters(
                {QStringLiteral("Сертификаты PEM (*.pem *.crt *.cer)"), QStringLiteral("Все файлы (*)")});
            if (boxes::exec(files) != QDialog::Accepted || files.selectedFiles().isEmpty())
                continue;
            const QString file = files.selectedFiles().constFirst();
            // The file is saved only after it has verified this certificate, so a wrong pick
            // leaves the earlier setting in place. A report without the callback ends in the
            // message below.
            if (report.verifiesWithCaFile && report.verifiesWithCaFile(nativePath(file))) {
                // Unlike an exception, this is one setting for all servers: a new file takes the
                // place of the one before.
                certificateExceptions::setPrivateCaFile(file);
                return accepted(QStringLiteral("после проверки по центру сертификации из файла ") + file);
            }
            boxes::showMessageBox(parent,
                                  QStringLiteral("Центр сертификации из файла %1 не заверяет сертификат "
                                                 "сервера (или файл не читается как PEM).")
                                      .arg(file));
            continue;
        }
        // Cancel, Esc and closing the dialog all end here, without an acceptance and with nothing
        // saved.
        default: return {};
        }
    }
}

std::string privateCaFile()
{
    return nativePath(certificateExceptions::privateCaFile());
}

// Builds the tooltip for a connection that stands. An unverified session says how it was accepted;
// a verified one names the CA file only if one was used. The values are filled in by one arg()
// call, so a percent sign in a subject or issuer is not taken for a placeholder.
QString sessionTip(const mail::TlsSession& session)
{
    const QString protocol = screentext::fromBytes(session.protocol);
    const QString subject = screentext::fromBytes(session.subject);
    const QString issuer = screentext::fromBytes(session.issuer);
    const QString cipher = screentext::fromBytes(session.cipher);
    if (!session.verified) {
        return QStringLiteral("%1, сертификат не прошёл проверку и принят %2: %3\nвыдан: %4\nшифр: %5")
            .arg(protocol, screentext::fromBytes(session.acceptedAs), subject, issuer, cipher);
    }
    QString tip =
        QStringLiteral("%1, сертификат проверен: %2\nвыдан: %3\nшифр: %4").arg(protocol, subject, issuer, cipher);
    if (!session.privateCaFile.empty())
        tip += QStringLiteral("\nзаверен центром сертификации из файла ") + fromNativePath(session.privateCaFile);
    return tip;
}

void showCertificate(QWidget* parent, const mail::CertificateReport& report, const mail::TlsSession& session)
{
    // Stays empty for a session verified without a private CA file, and the dialog then leaves out
    // its line about acceptance.
    QString acceptedAs;
    if (!session.verified)
        acceptedAs = screentext::fromBytes(session.acceptedAs);
    else if (!session.privateCaFile.empty())
        acceptedAs =
            QStringLiteral("как заверенный центром сертификации из файла ") + fromNativePath(session.privateCaFile);
    // The result is not needed: in View mode the only button closes the dialog.
    CertificateDialog dialog(report, CertificateDialog::Mode::View, std::nullopt, acceptedAs, parent);
    boxes::exec(dialog);
}

// Lists the exceptions and the CA file, and lets the person drop either. Each change goes to the
// settings at once and fill() then reads everything back, so the window shows what is stored and
// Close has nothing left to save.
void showExceptions(QWidget* parent)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("CertificateExceptionsDialog"));
    dialog.setWindowTitle(QStringLiteral("Исключения сертификатов"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* intro = new QLabel(QStringLiteral("Сертификаты, которым вы доверяете, хотя они не прошли проверку: каждый "
                                            "только для своего сервера и порта."),
                             &dialog);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* list = new QTreeWidget(&dialog);
    list->setObjectName(QStringLiteral("certificateExceptionList"));
    list->setAccessibleName(QStringLiteral("Исключения сертификатов"));
    list->setHeaderLabels({QStringLiteral("Сервер"), QStringLiteral("Отпечаток SHA-256"), QStringLiteral("С")});
    list->setRootIsDecorated(false);
    list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list->setMinimumSize(640, 160);
    layout->addWidget(list, 1);
    auto* caLabel = new QLabel(&dialog);
    caLabel->setObjectName(QStringLiteral("privateCaFileLabel"));
    caLabel->setWordWrap(true);
    caLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(caLabel);

    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    auto* remove = new QPushButton(QStringLiteral("Удалить"), &dialog);
    remove->setObjectName(QStringLiteral("btnExceptionRemove"));
    auto* forgetCa = new QPushButton(QStringLiteral("Забыть файл центра сертификации"), &dialog);
    forgetCa->setObjectName(QStringLiteral("btnForgetCaFile"));
    auto* close = new QPushButton(QStringLiteral("Закрыть"), &dialog);
    close->setObjectName(QStringLiteral("btnExceptionsClose"));
    close->setDefault(true);
    buttons->addWidget(remove);
    buttons->addWidget(forgetCa);
    buttons->addStretch(1);
    buttons->addWidget(close);

    // Captures the widget pointers by value, because the click handlers below keep copies of this
    // lambda. The widgets belong to the dialog, which lives until exec() returns.
    auto fill = [=] {
        list->clear();
        for (const CertificateException& e : certificateExceptions::all()) {
            auto* item =
                new QTreeWidgetItem(list,
                                    {e.host + QLatin1Char(':') + QString::number(e.port),
                                     QString::fromStdString(mail::fingerprintForReading(e.sha256.toStdString())),
                                     certificateExceptions::sinceText(e.since)});
            // Host and port are kept apart from the visible "host:port" text, so removal needs no
            // parsing of it.
            item->setData(0, Qt::UserRole, e.host);
            item->setData(0, Qt::UserRole + 1, e.port);
        }
        // clear() also drops the current item. Selecting the first row again gives the remove
        // button a target after each refill.
        if (list->topLevelItemCount() > 0)
            list->setCurrentItem(list->topLevelItem(0));
        remove->setEnabled(list->topLevelItemCount() > 0);
        const QString ca = certificateExceptions::privateCaFile();
        caLabel->setText(ca.isEmpty() ? QStringLiteral("Файл центра сертификации не выбран.")
                                      : QStringLiteral("Файл центра сертификации: ") + ca);
        forgetCa->setEnabled(!ca.isEmpty());
    };
    fill();
    QObject::connect(remove, &QPushButton::clicked, &dialog, [=] {
        if (const QTreeWidgetItem* item = list->currentItem()) {
            // The item's values are read before fill() runs, because fill() deletes the item; it
            // must not be used after that.
            certificateExceptions::remove(item->data(0, Qt::UserRole).toString(),
                                          item->data(0, Qt::UserRole + 1).toInt());
            fill();
        }
    });
    QObject::connect(forgetCa, &QPushButton::clicked, &dialog, [=] {
        // An empty path removes the setting. Exceptions already made are not affected.
        certificateExceptions::setPrivateCaFile({});
        fill();
    });
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    boxes::exec(dialog);
}

// Both callbacks are copied into the handlers and called again at each use, so whatever they refer
// to must live as long as the status bar. Call this once for a status bar: a second call would add
// another menu to the same signal.
void installStatusMenu(QStatusBar* statusBar, std::function<std::optional<mail::CertificateReport>()> report,
                       std::function<std::optional<mail::TlsSession>()> session)
{
    auto* menu = new QMenu(statusBar);
    menu->setObjectName(QStringLiteral("certificateMenu"));
    QAction* certificate = menu->addAction(QStringLiteral("Сертификат сервера..."));
    certificate->setObjectName(QStringLiteral("actServerCertificate"));
    QAction* exceptions = menu->addAction(QStringLiteral("Исключения сертификатов..."));
    exceptions->setObjectName(QStringLiteral("actCertificateExceptions"));
    // Taken once, as the parent for the windows opened later, so the status bar must already be in
    // its window.
    QWidget* window = statusBar->window();
    QObject::connect(certificate, &QAction::triggered, statusBar, [=] {
        // Asked afresh: a nested handler may have ended the connection since the menu opened.
        const std::optional<mail::CertificateReport> shown = report();
        // Both are needed for the window; if either is gone by now, the click does nothing.
        const std::optional<mail::TlsSession> tls = session();
        if (shown && tls)
            showCertificate(window, *shown, *tls);
    });
    QObject::connect(exceptions, &QAction::triggered, statusBar, [=] { showExceptions(window); });
    // Without this policy the status bar does not send the signal connected below.
    statusBar->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(statusBar, &QWidget::customContextMenuRequested, menu, [=](const QPoint& at) {
        // The entry is greyed out while there is no certificate to show. Exceptions stay
        // available, since they do not depend on a connection.
        certificate->setEnabled(report().has_value());
        menu->popup(statusBar->mapToGlobal(at));
    });
}

}  // namespace certificateTrust
