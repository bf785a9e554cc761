#include "versionchecker.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include "core/siteaddress.h"
#include "version.h"

namespace {
int defaultWatchdogMs = VersionChecker::DefaultWatchdogMs;
}

VersionChecker::VersionChecker(QObject *parent)
    : QObject(parent)
    , watchdogMs(defaultWatchdogMs)
{
    qRegisterMetaType<VersionCheckResult>();
    // A window still open when the event loop ends is never destroyed; its
    // check must not run on while the application object goes. Retired,
    // it is joined with the others after the loop (finishRetiredThreads).
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { worker.reset(); });
}

// The worker's owner stops and retires a check under way, unwaited.
VersionChecker::~VersionChecker() = default;

void VersionChecker::setDefaultWatchdogInterval(int ms)
{
    defaultWatchdogMs = ms > 0 ? ms : DefaultWatchdogMs;
}

void VersionChecker::checkVersion()
{
    if (worker)
        return;
    auto *thread = new VersionCheckThread(siteUrl(QStringLiteral("/versioncheck/")), watchdogMs, MaxRedirects,
                                          MaxBodyBytes);
    worker = WorkerOwner<VersionCheckThread>(thread, this);
    // Queued: the result arrives from this object's event loop, so a
    // receiver of the reports may delete the checker.
    connect(thread, &VersionCheckThread::checked, this, &VersionChecker::workerDone, Qt::QueuedConnection);
    thread->start(QThread::InheritPriority);
}

void VersionChecker::workerDone(const VersionCheckResult &result)
{
    if (sender() != worker.get())
        return;
    // The thread is ending on its own; its object goes once it has.
    worker.reset();
    if (result.ok)
        Q_EMIT VersionChecked(result.verstr, result.build);
    else
        Q_EMIT VersionCheckError(result.errorText);
}

bool VersionChecker::isNewerVersion(const QString &verstr, const QString &build)
{
    // QRegExp "^(\d+).(\d+)\s*$": the full stop is any character (a line
    // end too), \d and \s are Unicode classes, and the match is whole.
    static const QRegularExpression pattern(
        QStringLiteral("\\A(?:(\\d+).(\\d+)\\s*)\\z"),
        QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(verstr);
    if (!match.hasMatch())
        return false;
    const int major = match.captured(1).toInt(nullptr, 10);
    const int minor = match.captured(2).toInt(nullptr, 10);
    const QString buildText = build.isEmpty() ? QStringLiteral("0") : build.trimmed();
    bool ok = false;
    uint b = buildText.toUInt(&ok, 10);
    if (!ok)
        b = 0;

    if (major != int(VERSION_MAJOR))
        return major > int(VERSION_MAJOR);
    if (minor != int(VERSION_MINOR))
        return minor > int(VERSION_MINOR);
    return b > VERSION_BUILD;
}
