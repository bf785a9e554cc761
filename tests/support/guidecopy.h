#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>

// The build keeps the user guide beside the program; a test puts one beside
// its own binary. Test programs share that folder and may run at once, so
// the copy is written whole under a temporary name and renamed into place:
// another test never sees the file missing or half written.
inline QString putGuideBesideTest()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/help");
    const QString path = dir + QStringLiteral("/user-guide.html");
    QFile source(qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + QStringLiteral("/src/help/user-guide.html"));
    if (!QDir().mkpath(dir) || !source.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray page = source.readAll();
    QSaveFile copy(path);
    if (page.isEmpty() || !copy.open(QIODevice::WriteOnly) || copy.write(page) != page.size() || !copy.commit())
        return QString();
    return path;
}
