/*
 * Finds the per-user servers list, fills it once from a shipped copy, and loads a model from it.
 * prepare() works out the path and seeds the file under pathLock the first time it runs, and
 * path() returns what it stored. load() tries the user's file first, then each shipped candidate
 * in turn. When all of them fail it returns an empty model whose notes say why each file could not
 * be used.
 */
#include "serverslistfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include "config/serverslistparser.h"
#include "config/serversmodel.h"
#include "core/atomicfile.h"
#include "core/installpaths.h"
#include "core/runinputs.h"

namespace {
QMutex pathLock;
QString sharedPath;
}

QString ServersListFile::prepare()
{
    // The lock makes concurrent first calls work out the path and seed the file only once.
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
    // Empty until prepare() has run.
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
    // A link, even one that leads nowhere, is the user's and stays.
    const QFileInfo existing(target);
    // An existing file, or a link even when it is dangling, is never overwritten.
    if (target.isEmpty() || existing.exists() || existing.isSymLink())
        return false;
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    for (const QString &candidate : candidates) {
        // Only the first candidate that is a regular file is tried. A failed read or write there
        // returns false without going on to later candidates.
        if (!QFileInfo(candidate).isFile())
            continue;
        // Read with the loader's checks and written whole; a new file, so
        // the user's copy is writable even when the installed seed is not.
        QByteArray bytes;
        return readRegularFile(candidate, ServersListParser::MaxFileBytes, &bytes, nullptr)
               && writeFileAtomically(target, bytes, nullptr);
    }
    return false;
}

ServersListFile::Loaded ServersListFile::load(const QString &path, const QStringList &candidates,
                                              const QString *onlyServer)
{
    Loaded result;
    auto use = [&result, onlyServer](const QString &file, ServersModel::Contents &&contents) {
        result.model = std::make_shared<const ServersModel>(
            onlyServer ? ServersModel::onlyServer(std::move(contents), *onlyServer) : std::move(contents));
        result.source = file;
        result.loaded = true;
        return result;
    };
    // A parse error gets the file name in front, so the reader can tell which file it came from.
    auto tryFile = [onlyServer](const QString &file, ServersModel::Contents &contents, QString &why) {
        QByteArray bytes;
        if (!ServersListParser::readFile(file, bytes, &why))
            return false;
        if (ServersListParser::readContents(bytes, contents, &why, nullptr, onlyServer))
            return true;
        why = file + QStringLiteral(": ") + why;
        return false;
    };

    ServersModel::Contents contents;
    QString why;
    // A link that leads nowhere (dangling, a loop) is the user's and is named.
    RunInputs::noteFile(path);
    const QFileInfo info(path);
    // A dangling link counts as present: it is tried and its failure is reported, instead of a
    // shipped copy being used without a word.
    const bool present = !path.isEmpty() && (info.exists() || info.isSymLink());
    if (present && tryFile(path, contents, why))
        return use(path, std::move(contents));
    // Reader messages end in a full stop of their own.
    auto sentence = [](QString text) {
        // Trailing full stops are dropped before one is added, so "Bad tag.." becomes "Bad tag.".
        while (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        return text + QLatin1Char('.');
    };
    const QString problem = present ? QStringLiteral("The servers list cannot be used: %1").arg(sentence(why)) : QString();

    QStringList seedProblems;
    for (const QString &candidate : candidates) {
        RunInputs::noteFile(candidate);
        // The user's own path was already tried above, and a candidate that does not exist is
        // skipped with no note.
        if (candidate == path || !QFileInfo::exists(candidate))
            continue;
        ServersModel::Contents seedContents;
        QString seedWhy;
        if (tryFile(candidate, seedContents, seedWhy)) {
            // The note about the user's file goes first, ahead of the notes the shipped list
            // itself produced.
            if (!problem.isEmpty())
                seedContents.notes.prepend(problem
                                           + QStringLiteral(" The shipped list %1 is used for this run; "
                                                            "the file is left as it is.")
                                                 .arg(candidate));
            return use(candidate, std::move(seedContents));
        }
        // Each shipped list that fails adds a note of its own, and the loop moves on to the next
        // candidate.
        seedProblems << QStringLiteral("The shipped servers list cannot be used either: %1").arg(sentence(seedWhy));
    }

    // loaded is not set for the empty model. When the user's file is absent and no candidate
    // exists, its notes stay empty.
    ServersModel::Contents empty;
    if (!problem.isEmpty())
        empty.notes << problem + QStringLiteral(" No servers are known for this run.");
    empty.notes << seedProblems;
    result.model = std::make_shared<const ServersModel>(std::move(empty));
    return result;
}
