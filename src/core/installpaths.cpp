/*
 * Builds the ordered list of folders searched for shipped files and returns the first one holding
 * a given name. A folder given to setProgramFolder() replaces the application's own directory, so
 * it must be set before the first lookup.
 */
#include "installpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "installsettings.h"

namespace {
QString programFolderSet;
}

void setProgramFolder(const QString &folder)
{
    programFolderSet = folder;
}

QStringList dataFolders()
{
    QStringList folders;
    // Without an application object and with no folder set, only the configured full data folder
    // is searched.
    if (QCoreApplication::instance() || !programFolderSet.isEmpty()) {
        const QString bin = programFolderSet.isEmpty() ? QCoreApplication::applicationDirPath() : programFolderSet;
        folders << bin;
        folders << QDir::cleanPath(bin + QLatin1Char('/') + QStringLiteral(TALLOWMERE_DATADIR_FROM_BINDIR));
    }
    const QString full = QStringLiteral(TALLOWMERE_FULL_DATADIR);
    if (!full.isEmpty() && !folders.contains(full))
        folders << full;
    return folders;
}

QString findDataFile(const QString &name)
{
    for (const QString &folder : dataFolders()) {
        const QString path = folder + QLatin1Char('/') + name;
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

QString applicationId()
{
    return QStringLiteral(TALLOWMERE_APP_ID);
}
