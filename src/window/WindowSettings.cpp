#include "window/WindowSettings.h"

#include "mail/ClientWindow.h"

#include <QSettings>

namespace windowsettings {

QSettings open()
{
    return QSettings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
}

std::uint64_t paneLimit()
{
    bool valid = false;
    const qulonglong limit = open().value(QString::fromLatin1(kPaneLimitKey)).toULongLong(&valid);
    // Absent or non-numeric text leaves valid false and 0 fails the second test; 4096 passes both.
    return valid && limit > 0 ? limit : mail::kDefaultResultLimit;
}

bool showSentLines()
{
    return open().value(QString::fromLatin1(kShowSentKey), false).toBool();
}

void setShowSentLines(bool on)
{
    open().setValue(QString::fromLatin1(kShowSentKey), on);
}

}  // namespace windowsettings
