// The items and initial texts of the host, user and password boxes.
#pragma once

#include <QString>
#include <QStringList>

struct Presets {
    QStringList hosts;  // the first is the initial text
    QStringList users;
    QString userInitial;
    QStringList passwords;
    QString passwordInitial;

    // What this build's deployment configured (nothing by default): the configured host,
    // if any, then "localhost" and "127.0.0.1"; the configured accounts and passwords.
    static Presets fromBuild();
    // The same rule for given settings; the initial account is the third, or the last
    // when fewer are given.
    static Presets make(const QString& hostPreset, const QStringList& users, const QStringList& passwords,
                        const QString& passwordInitial);
};
