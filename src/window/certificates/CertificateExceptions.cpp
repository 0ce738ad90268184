/*
 * Keeps the list of trusted certificates and the path of one CA file in the application's
 * settings. Nothing is cached: each call opens the settings, and a change reads the whole list,
 * edits it and writes it back. A server has at most one entry after remember(), since the old one
 * is dropped before the new one is added.
 */
#include "window/certificates/CertificateExceptions.h"

#include "window/WindowSettings.h"

#include <QSettings>
#include <QTimeZone>

namespace certificateExceptions {

namespace {

constexpr const char* kGroup = "certificateExceptions";
constexpr const char* kCaFileKey = "tls/privateCaFile";

QSettings settings()
{
    return windowsettings::open();
}

void store(const QList<CertificateException>& list)
{
    QSettings s = settings();
    // Clears the old array first: going from three entries to two would otherwise leave the third
    // one's keys behind.
    s.remove(QString::fromLatin1(kGroup));
    s.beginWriteArray(QString::fromLatin1(kGroup), static_cast<int>(list.size()));
    for (int i = 0; i < list.size(); ++i) {
        s.setArrayIndex(i);
        s.setValue(QStringLiteral("host"), list[i].host);
        s.setValue(QStringLiteral("port"), list[i].port);
        s.setValue(QStringLiteral("sha256"), list[i].sha256);
        s.setValue(QStringLiteral("since"), list[i].since.toString(Qt::ISODate));
    }
    s.endArray();
}

// Host names do not depend on case, so the match ignores it even if a caller passes the name as
// typed.
bool sameServer(const CertificateException& e, const QString& host, int port)
{
    return e.port == port && e.host.compare(host, Qt::CaseInsensitive) == 0;
}

}  // namespace

QList<CertificateException> all()
{
    QSettings s = settings();
    QList<CertificateException> list;
    const int n = s.beginReadArray(QString::fromLatin1(kGroup));
    for (int i = 0; i < n; ++i) {
        s.setArrayIndex(i);
        CertificateException e;
        e.host = s.value(QStringLiteral("host")).toString();
        e.port = s.value(QStringLiteral("port")).toInt();
        // Upper case here and in remember() lets callers compare fingerprints with a plain ==,
        // provided theirs is upper case too.
        e.sha256 = s.value(QStringLiteral("sha256")).toString().toUpper();
        e.since = QDateTime::fromString(s.value(QStringLiteral("since")).toString(), Qt::ISODate);
        // An entry without a host or fingerprint is skipped, and so disappears from the settings
        // at the next store(). An unreadable date does not drop the entry.
        if (!e.host.isEmpty() && !e.sha256.isEmpty())
            list.push_back(e);
    }
    s.endArray();
    return list;
}

std::optional<CertificateException> find(const QString& host, int port)
{
    for (const CertificateException& e : all()) {
        if (sameServer(e, host, port))
            return e;
    }
    return std::nullopt;
}

CertificateException remember(const QString& host, int port, const QString& sha256)
{
    QList<CertificateException> list = all();
    list.removeIf([&](const CertificateException& e) { return sameServer(e, host, port); });
    // The time is kept in UTC; sinceText() converts it for display, so 22:05 reads as 01:05 at
    // UTC+3.
    CertificateException made{host.toLower(), port, sha256.toUpper(), QDateTime::currentDateTimeUtc()};
    list.push_back(made);
    store(list);
    return made;
}

void remove(const QString& host, int port)
{
    QList<CertificateException> list = all();
    list.removeIf([&](const CertificateException& e) { return sameServer(e, host, port); });
    store(list);
}

QString privateCaFile()
{
    return settings().value(QString::fromLatin1(kCaFileKey)).toString();
}

void setPrivateCaFile(const QString& file)
{
    QSettings s = settings();
    if (file.isEmpty())
        s.remove(QString::fromLatin1(kCaFileKey));
    else
        s.setValue(QString::fromLatin1(kCaFileKey), file);
}

QString sinceText(const QDateTime& since)
{
    return since.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

}  // namespace certificateExceptions
