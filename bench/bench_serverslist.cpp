// Servers lists at the loader's size limit, and hostile ones: the time from
// the file to a usable model, as the configuration loads it.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "benchutil.h"
#include "config/corvishconfig.h"
#include "config/serverslistparser.h"
#include "support/testsettings.h"

namespace {
// Tries the source directory from the environment, then two levels above the executable, then a
// path relative to the working directory. The first that exists wins; when none does, an empty
// path makes main's open fail and exit 1.
QString shippedList()
{
    const QString here = QCoreApplication::applicationDirPath();
    for (const QString &candidate : {qEnvironmentVariable("TALLOWMERE_SOURCE_DIR") + QStringLiteral("/data/serverslist.xml"),
                                     here + QStringLiteral("/../../data/serverslist.xml"),
                                     QStringLiteral("data/serverslist.xml")}) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

// The shipped list's servers again and again under new names, up to just
// below the limit: the shape of a real list, at the largest size accepted.
QByteArray listAtTheLimit(const QByteArray &shipped)
{
    // open points just past the opening tag, since sizeof counts the terminating NUL, and close
    // points at the closing tag. head therefore ends with the opening tag, and tail starts with
    // the closing one.
    const qsizetype open = shipped.indexOf("<exactservers>") + int(sizeof("<exactservers>")) - 1;
    const qsizetype close = shipped.indexOf("</exactservers>");
    const QByteArray servers = shipped.mid(open, close - open);
    const QByteArray head = shipped.left(open);
    const QByteArray tail = shipped.mid(close);
    QByteArray out = head;
    // room is the number of bytes left for server copies, so that head, copies and tail together
    // stay within MaxFileBytes.
    const qint64 room = ServersListParser::MaxFileBytes - head.size() - tail.size();
    for (int copy = 0;; ++copy) {
        QByteArray renamed = servers;
        // Each copy prefixes every exactname with its own number; copy 3 turns exactname="x" into
        // exactname="c3.x". Copies grow slightly as the number gains digits.
        renamed.replace("exactname=\"", "exactname=\"c" + QByteArray::number(copy) + ".");
        // The loop ends only here, before the first copy that would overflow; out.size() -
        // head.size() is the bytes of copies taken so far.
        if (out.size() - head.size() + renamed.size() > room)
            break;
        out += renamed;
    }
    out += tail;
    return out;
}

QByteArray deepList(int depth)
{
    // With 100000 levels, the <a> and </a> tags add about 700000 bytes, well under the size limit,
    // so only the nesting is hostile.
    QByteArray xml = "<corvishconfig><exactservers><server exactname=\"deep.example\" type=\"whois\"><prestrip>";
    for (int i = 0; i < depth; ++i)
        xml += "<a>";
    for (int i = 0; i < depth; ++i)
        xml += "</a>";
    return xml + "</prestrip></server></exactservers></corvishconfig>";
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A short write counts as failure; the file closes when f goes out of scope.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    // HOME is pointed at a temporary directory that QTemporaryDir removes on destruction.
    qputenv("HOME", home.path().toUtf8());
    useTestSettings();

    QFile source(shippedList());
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_serverslist: shipped servers list not found\n");
        return 1;
    }
    corvishConfig config;
    const QString path = corvishConfig::serversListPath();
    // Creates the list's parent directory so writeFile can create the file.
    QDir().mkpath(QFileInfo(path).absolutePath());

    const QByteArray big = listAtTheLimit(source.readAll());
    if (!writeFile(path, big))
        return 1;
    const double bigMs = medianMs(5, [&config] { config.reload(); });
    // Checked after timing: with fewer than 1000 records, the figure would not be of a load of the
    // large list.
    if (!config.isLoaded() || config.exactServerRecords().size() < 1000) {
        std::fprintf(stderr, "bench_serverslist: the large list did not load\n");
        return 1;
    }
    std::printf("list of %.2f MiB, %lld servers\n", big.size() / 1048576.0,
                static_cast<long long>(config.exactServerRecords().size()));
    reportAtMost("load() of a servers list at the 8 MiB limit (ms)", bigMs, "ms", 1000);

    // Refused ones must be refused quickly too.
    if (!writeFile(path, deepList(100000)))
        return 1;
    const double deepMs = medianMs(5, [&config] { config.reload(); });
    reportAtMost("load() of a list nested 100 000 deep (ms)", deepMs, "ms", 1000);

    QByteArray over = big;
    // Appends MaxFileBytes - big.size() + 1 spaces, making over exactly one byte longer than the
    // limit. For example, if big is 40 bytes short, 41 spaces are added.
    over.append(QByteArray(ServersListParser::MaxFileBytes - big.size() + 1, ' '));
    if (!writeFile(path, over))
        return 1;
    const double overMs = medianMs(5, [&config] { config.reload(); });
    reportAtMost("refusing a list one byte over the limit (ms)", overMs, "ms", 1000);
    // The exit status is 0 only when all three medians are within 1000 ms.
    const bool ok = bigMs <= 1000 && deepMs <= 1000 && overMs <= 1000;
    return ok ? 0 : 1;
}
