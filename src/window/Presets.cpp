/*
 * Turns the build's null-terminated string arrays into lists and hands them to make(), which
 * settles the order of hosts and the initial user.
 */
#include "window/Presets.h"

#include "BuildPresets.h"

namespace {

QStringList toList(const char* const* items)
{
    QStringList list;
    for (; *items != nullptr; ++items)
        list << QString::fromUtf8(*items);
    return list;
}

}  // namespace

Presets Presets::make(const QString& hostPreset, const QStringList& users, const QStringList& passwords,
                      const QString& passwordInitial)
{
    Presets p;
    if (!hostPreset.isEmpty())
        p.hosts << hostPreset;
    p.hosts << QStringLiteral("localhost") << QStringLiteral("127.0.0.1");
    p.users = users;
    // Users a, b, c, d give c; a and b give b; an empty list gives an empty text.
    p.userInitial = users.size() >= 3 ? users.at(2) : (users.isEmpty() ? QString() : users.last());
    p.passwords = passwords;
    p.passwordInitial = passwordInitial;
    return p;
}

Presets Presets::fromBuild()
{
    const QStringList hosts = toList(buildpresets::kHosts);
    const QStringList initial = toList(buildpresets::kPasswordInitial);
    // value(0) of an empty list is an empty string, so make() then adds no configured host.
    return make(hosts.value(0), toList(buildpresets::kUsers), toList(buildpresets::kPasswords), initial.value(0));
}
