#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include "config/corvishconfig.h"

// Servers list documents and the user's list file, for the tests of the
// servers list download and of the windows that show the list.
namespace ServersLists {

// A whole list: the root "corvishconfig" dated date, holding servers (the
// children of "exactservers").
inline QByteArray document(const QString &date, const QString &servers)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<corvishconfig datetime=\"%1\">\n"
                          "  <exactservers>\n%2  </exactservers>\n"
                          "  <notfoundmasks>\n    \"No match for\"\n  </notfoundmasks>\n"
                          "</corvishconfig>\n")
        .arg(date, servers)
        .toUtf8();
}

// One exact whois server element, with the domain patterns it answers for.
inline QString server(const QString &name, int port, const QString &domains = QString())
{
    QString element = QStringLiteral("    <server exactname=\"%1\" port=\"%2\" type=\"whois\">\n").arg(name).arg(port);
    if (!domains.isEmpty())
        element += QStringLiteral("      <domains>\n        \"%1\"\n      </domains>\n").arg(domains);
    return element + QStringLiteral("    </server>\n");
}

inline QString path()
{
    return corvishConfig::computeServersListPath();
}

inline bool write(const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QFile file(path());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray read()
{
    QFile file(path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace ServersLists
