#include "serverslistfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include "core/installpaths.h"

namespace {
QMutex pathLock;
QString sharedPath;
}

QString ServersListFile::prepare()
{
    QMutexLocker lock(&pathLock);
    if (sharedPath.isEmpty()) {
        sharedPath = computePath();
        seed(sharedPath, seedCandidates());
    }
    return sharedPath;
}

QString ServersListFile::path()
{
    QMutexLocker lock(&pathLock);
    return sharedPath;
}

QString ServersListFile::computePath()
{
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                               + QStringLiteral("/Tallowmere Pro");
    return dataFolder + QStringLiteral("/serverslist.xml");
}

QStringList ServersListFile::seedCandidates()
{
    QStringList list;
    for (const QString &folder : dataFolders())
        list << folder + QStringLiteral("/serverslist.xml");
    return list;
}

bool ServersListFile::seed(const QString &target, const QStringList &candidates)
{
    if (target.isEmpty() || QFileInfo::exists(target))
        return false;
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    for (const QString &candidate : candidates) {
        if (!QFileInfo(candidate).isFile())
            continue;
        if (!QFile::copy(candidate, target))
            return false;
        // An installed seed is read-only; the user's copy must be replaceable.
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner | QFileDevice::ReadOwner);
        return true;
    }
    return false;
}
