/*
 * Builds the modal dialog that puts a server certificate before the person and turns the answer
 * into the dialog's result code. The static functions turn a report into text without touching a
 * widget, and the constructor lays those texts out from top to bottom: warning, heading, reasons,
 * fingerprint, details, buttons. The mode decides between the choices of going on and a single
 * Close button. Nothing is stored here: a button only ends the dialog with its code, and the
 * caller that ran it acts on that code.
 */
#include "window/certificates/CertificateDialog.h"

#include "window/certificates/CertificateExceptions.h"
#include "window/ScreenText.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString fromBytes(const std::string& bytes)
{
    return screentext::fromBytes(bytes);
}

// Turns a fingerprint from the form that is stored and compared into the one for reading. Use the
// result for display only; spokenFingerprint() relies on the spaces between its groups.
QString grouped(const std::string& sha256)
{
    return QString::fromStdString(mail::fingerprintForReading(sha256));
}

// The port is part of the name because an exception holds for one host and port. The title, the
// warning and the trust button all use this text, so they name the same server.
QString serverText(const mail::CertificateReport& report)
{
    return fromBytes(report.host) + QLatin1Char(':') + QString::number(report.port);
}

QLabel* wrappedLabel(const QString& text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    // Selectable by keyboard too, so the text can be read and copied piece by piece.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The text can hold names taken from the report. With the label's default format, anything in
    // them that looks like HTML would be rendered as markup instead of being shown as it is.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// The wording follows the mode alone and does not ask the report: Ask says that the check failed,
// so it fits only a report that did not verify. In View mode the title stays neutral and
// reasonsText() tells how the check went.
QString CertificateDialog::titleText(const mail::CertificateReport& report, Mode mode)
{
    if (mode == Mode::View)
        return QStringLiteral("Сертификат сервера %1").arg(serverText(report));
    return QStringLiteral("Сертификат сервера %1 не прошёл проверку").arg(serverText(report));
}

QString CertificateDialog::reasonsText(const mail::CertificateReport& report)
{
    if (report.verified())
        return QStringLiteral("Сертификат прошёл проверку.");
    QStringList lines{QStringLiteral("Почему проверка не прошла:")};
    for (const std::string& reason : mail::problemTexts(report))
        lines << QStringLiteral("• ") + fromBytes(reason);
    return lines.join(QLatin1Char('\n'));
}

// Describes the server's own certificate in full, then lists the chain in the order of the report.
// The own certificate is the first of the chain, so it appears again there as number 1.
QString CertificateDialog::detailsText(const mail::CertificateReport& report)
{
    QStringList lines;
    // front() below needs at least one certificate; a report without a chain gives an empty text.
    if (report.chain.empty())
        return QString();
    const mail::CertificateInfo& own = report.chain.front();
    QStringList names;
    for (const std::string& name : own.names)
        names << fromBytes(name);
    lines << QStringLiteral("Кому выдан: ") + fromBytes(own.subject);
    lines << QStringLiteral("Действует для: ")
            + (names.isEmpty() ? QStringLiteral("(имён нет)") : names.join(QStringLiteral(", ")));
    lines << QStringLiteral("Кем выдан: ") + fromBytes(own.issuer);
    lines << QStringLiteral("Действует с %1 по %2").arg(fromBytes(own.notBefore), fromBytes(own.notAfter));
    lines << QStringLiteral("Ключ: ") + fromBytes(own.key);
    lines << QStringLiteral("Подпись: ") + fromBytes(own.signature);
    lines << QStringLiteral("Отпечаток SHA-256: ") + grouped(own.sha256);
    lines << QString();
    lines << QStringLiteral("Цепочка, присланная сервером (%1):").arg(report.chain.size());
    for (std::size_t i = 0; i < report.chain.size(); ++i) {
        const mail::CertificateInfo& c = report.chain[i];
        // The number fills %1 first, then one call fills the other three together. A percent sign
        // inside a subject is therefore not taken for a placeholder, as it could be with one arg()
        // call after another.
        lines << QStringLiteral("%1. %2, выдан: %3, действует по %4")
                     .arg(i + 1)
                     .arg(fromBytes(c.subject), fromBytes(c.issuer), fromBytes(c.notAfter));
        lines << QStringLiteral("    SHA-256: ") + grouped(c.sha256);
    }
    return lines.join(QLatin1Char('\n'));
}

// Both fingerprints go through grouped(), so the old and the new one can be compared by eye. All
// four values are filled in by one arg() call, which leaves percent signs in the host name alone.
QString CertificateDialog::changedText(const mail::CertificateReport& report, const Changed& changed)
{
    return QStringLiteral("Внимание: сертификат сервера изменился!\n"
                          "С %1 вы доверяли для %2 другому сертификату, а сейчас сервер предъявил этот, и он не "
                          "проходит проверку. Так бывает, когда сервер сменил сертификат, но так же выглядит и "
                          "подмена сервера. Не подключайтесь, пока не узнаете у владельца сервера, почему он "
                          "изменился.\n"
                          "Прежний отпечаток SHA-256: %3\n"
                          "Новый отпечаток SHA-256: %4")
        .arg(certificateExceptions::sinceText(changed.since), serverText(report),
             grouped(changed.previousSha256.toStdString()), grouped(report.fingerprint()));
}

// Splits at the spaces, puts a space between the characters of each group and a comma between the
// groups. "AB01 CD23" becomes the groups AB01 and CD23, then "A B 0 1, C D 2 3". Doubled spaces
// add no empty group, and an empty text stays empty.
QString CertificateDialog::spokenFingerprint(const QString& groupedText)
{
    QStringList groups;
    for (const QString& group : groupedText.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QStringList digits;
        for (QChar c : group)
            digits << QString(c);
        groups << digits.join(QLatin1Char(' '));
    }
    return groups.join(QStringLiteral(", "));
}

CertificateDialog::CertificateDialog(const mail::CertificateReport& report, Mode mode,
                                     const std::optional<Changed>& changed, const QString& acceptedAs, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("CertificateDialog"));
    setWindowTitle(titleText(report, mode));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    // The change warning goes in first, above the heading, so that it is the first thing read.
    if (changed) {
        QLabel* warning = wrappedLabel(changedText(report, *changed), "certificateChanged", this);
        QFont bold = warning->font();
        bold.setBold(true);
        warning->setFont(bold);
        warning->setAccessibleName(QStringLiteral("Сертификат сервера изменился"));
        layout->addWidget(warning);
    }
    QLabel* heading = wrappedLabel(titleText(report, mode), "certificateHeading", this);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    QLabel* reasons = wrappedLabel(reasonsText(report), "certificateReasons", this);
    layout->addWidget(reasons);
    // acceptedAs is the end of a sentence, not a whole one: the word before it and the full stop
    // are added here. When it is empty the line is left out.
    if (!acceptedAs.isEmpty())
        layout->addWidget(
            wrappedLabel(QStringLiteral("Принят ") + acceptedAs + QLatin1Char('.'), "certificateAccepted", this));

    const QString fingerprint = grouped(report.fingerprint());
    QLabel* print = wrappedLabel(QStringLiteral("Отпечаток SHA-256: ") + fingerprint, "certificateFingerprint", this);
    print->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    print->setAccessibleName(QStringLiteral("Отпечаток SHA-256"));
    // The visible text stays compact for copying, while the description holds the version spelled
    // out digit by digit.
    print->setAccessibleDescription(spokenFingerprint(fingerprint));
    // Has to come after wrappedLabel(): setting the text interaction flags there leaves a label
    // focusable by click only. This makes the fingerprint a Tab stop.
    print->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(print);

    auto* details = new QPlainTextEdit(this);
    details->setObjectName(QStringLiteral("certificateDetails"));
    details->setReadOnly(true);
    // setReadOnly() sets the interaction flags itself, so these must follow it to let the keyboard
    // select text too.
    details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    details->setPlainText(detailsText(report));
    details->setLineWrapMode(QPlainTextEdit::NoWrap);
    details->setTabChangesFocus(true);
    details->setAccessibleName(QStringLiteral("Сертификат и цепочка"));
    details->setMinimumSize(560, 200);
    layout->addWidget(details, 1);

    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    // done() closes the dialog with the button's Choice as its result, which is what the caller
    // switches on. The button's code is captured by value because the click comes long after this
    // lambda's call has returned.
    auto addButton = [&](const QString& text, const char* name, int result) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QString::fromLatin1(name));
        // An auto-default button becomes the dialog's default when it gets the focus. Turning that
        // off keeps the default on the button chosen below while the person tabs through the
        // others.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
        buttons->addWidget(button);
        return button;
    };
    QPushButton* first = nullptr;
    if (mode == Mode::Ask) {
        QPushButton* cancel = addButton(QStringLiteral("Отмена"), "btnCertCancel", Cancel);
        addButton(QStringLiteral("Подключиться один раз"), "btnCertOnce", ConnectOnce);
        addButton(QStringLiteral("Доверять этому сертификату для %1").arg(serverText(report)), "btnCertTrust",
                  TrustCertificate);
        addButton(QStringLiteral("Доверять центру сертификации из файла..."), "btnCertCaFile", TrustCaFile);
        first = cancel;
    } else {
        first = addButton(QStringLiteral("Закрыть"), "btnCertClose", Cancel);
    }
    // Enter without a choice made is the safe answer.
    first->setDefault(true);
    first->setFocus();

    // The focus starts on a button, and the warning and the reasons are not Tab stops. The
    // dialog's own description therefore repeats them, the warning first.
    setAccessibleName(windowTitle());
    setAccessibleDescription((changed ? changedText(report, *changed) + QLatin1Char('\n') : QString())
                             + reasonsText(report));
}
