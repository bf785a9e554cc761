/*
 * Runs a batch of queries from a file or standard input and writes one result line per query, as
 * CSV or JSON, to standard output or to a file opened for appending. The file's earlier lines with
 * a final outcome mark queries that are skipped, so an interrupted run can be resumed. The
 * remaining queries go to a BatchScheduler built on the servers-list model, and its results are
 * drained in a polling loop that also shows progress and watches an interrupt flag set by SIGINT
 * or SIGTERM. Output is fsynced periodically, and the exit status reports a file fault, an
 * interrupt, rate limiting, or a normal finish.
 */
#include "batchrun.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "cli/plainlogtext.h"
#include "cli/serverslistsource.h"
#include "core/atomicfile.h"
#include "engine/requestengine.h"

namespace {

// Exit codes of runBatch; 130 follows the shell convention of 128 plus SIGINT.
enum Status { AllFinal = 0, FileFault = 2, SomeRateLimited = 3, Interrupted = 130 };

// A list of queries, and an earlier output read back to resume.
constexpr qint64 MaxListBytes = 64 * 1024 * 1024;
// The earlier output is read whole into memory to resume, so its size is capped.
constexpr qint64 MaxOutputBytes = 512 * 1024 * 1024;
// Lines and time between two fsyncs of the output file.
constexpr int SyncEveryLines = 100;
// Lines are fsynced once 100 have been written or 2 s have passed, whichever comes first, which
// bounds how many written lines are not yet synced.
constexpr qint64 SyncEveryMs = 2000;

// Written only by the signal handler, and polled by the batch loop; volatile sig_atomic_t is the
// type a handler may safely set.
volatile std::sig_atomic_t interruptSeen = 0;

extern "C" void onInterrupt(int)
{
    interruptSeen = 1;
}

void say(const QString &text)
{
    // Text is escaped only when stderr is a terminal; redirected stderr gets it unchanged.
    const QString shown = isatty(STDERR_FILENO) ? terminalSafeText(text) : text;
    const QByteArray bytes = shown.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// The servers list's notes, the only log a batch writes.
class NotesSink final : public RequestSink
{
public:
    explicit NotesSink(bool quiet) : quiet(quiet) {}
    void log(const LogEvent &event) override
    {
        // With quiet, only error notes get through.
        if (!quiet || event.kind() == LogEvent::Error)
            say(event.text() + QLatin1Char('\n'));
    }
    // Answers are ignored here; results reach the output through the scheduler's takeResult.
    void answer(const AnswerEvent &) override {}

private:
    const bool quiet;
};

// Reads until end of file, retrying on EINTR. The size is checked before appending, so the buffer
// never exceeds 64 MiB; an empty input succeeds with no bytes.
bool readStandardInput(QByteArray *bytes, QString *why)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *why = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (bytes->size() + n > MaxListBytes) {
            *why = QStringLiteral("more than %1 MiB").arg(MaxListBytes / (1024 * 1024));
            return false;
        }
        bytes->append(buffer, n);
    }
}

// Where the lines go: standard output, or a file opened to append, whose
// earlier lines say which queries are done.
class Output
{
public:
    // Only a file is fsynced and closed; standard output is left open.
    ~Output()
    {
        if (fd >= 0 && fd != STDOUT_FILENO) {
            ::fsync(fd);
            ::close(fd);
        }
    }

    bool openStandard(bool csvLines)
    {
        csv = csvLines;
        fd = STDOUT_FILENO;
        terminal = isatty(fd);
        return true;
    }

    // Opens path to append (made when missing; never through a link) and
    // reads what it holds. A torn last line (a crash mid-write) is cut off,
    // so the next line starts on a line of its own.
    bool openFile(const QString &path, QByteArray *held, QString *why)
    {
        // O_NOFOLLOW refuses a symlink, and O_NONBLOCK keeps the open from hanging on a FIFO,
        // which the S_ISREG check then rejects. O_APPEND makes every write land at the end.
        fd = ::open(QFile::encodeName(path).constData(),
                    O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        struct stat st{};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            *why = QStringLiteral("not a regular file");
            return false;
        }
        if (st.st_size > MaxOutputBytes) {
            *why = QStringLiteral("more than %1 MiB to resume from").arg(MaxOutputBytes / (1024 * 1024));
            return false;
        }
        held->resize(qsizetype(st.st_size));
        qint64 got = 0;
        while (got < st.st_size) {
            // pread reads at explicit offsets, which O_APPEND does not affect. A zero return
            // before st_size is reached means the file shrank, and it is reported as EIO.
            const ssize_t n = ::pread(fd, held->data() + got, size_t(st.st_size - got), got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *why = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO));
                return false;
            }
            got += n;
        }
        // whole is the length up to and including the last newline. For "a\nb\nxy", it is 4, and
        // "xy" is truncated away. With no newline at all, whole is 0 and the whole file is
        // dropped.
        const qsizetype whole = held->lastIndexOf('\n') + 1;
        if (whole < held->size()) {
            if (::ftruncate(fd, whole) != 0) {
                *why = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            held->truncate(whole);
        }
        // size counts only the whole lines on disk, and writeLine truncates back to it after a
        // partial write.
        size = whole;
        file = true;
        return true;
    }

    // Standard output always counts as empty, so a CSV header is written to it on every run.
    bool isEmpty() const { return !file || size == 0; }

    // One line in one write: whole or, after a failure, cut back off.
    bool writeLine(QByteArray line, QString *why)
    {
        // terminal is set only in openStandard, so file output is never escaped.
        if (terminal)
            line = (csv ? terminalSafeText(QString::fromUtf8(line)) : terminalSafeJson(QString::fromUtf8(line))).toUtf8();
        line += '\n';
        if (!file)
            return writeAll(line, why);
        // Each line goes in one write, so O_APPEND places it whole. A short write is cut back to
        // size so the file still ends on a line end; a short write with no errno is reported as a
        // full disk.
        ssize_t n;
        do
            n = ::write(fd, line.constData(), size_t(line.size()));
        while (n < 0 && errno == EINTR);
        if (n != ssize_t(line.size())) {
            *why = n < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("the disk is full");
            if (n > 0)
                (void)!::ftruncate(fd, size);
            return false;
        }
        size += n;
        ++unsynced;
        // sinceSync is invalid until the first sync, so the first line written is synced at once.
        if (unsynced >= SyncEveryLines || !sinceSync.isValid() || sinceSync.elapsed() >= SyncEveryMs)
            return sync(why);
        return true;
    }

    // Resets the counters on standard output as well, where no fsync is done.
    bool sync(QString *why)
    {
        unsynced = 0;
        sinceSync.start();
        if (file && ::fsync(fd) != 0) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        return true;
    }

private:
    // Loops because standard output, such as a pipe, may accept only part of a write.
    bool writeAll(const QByteArray &bytes, QString *why)
    {
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *why = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO));
                return false;
            }
            done += n;
        }
        return true;
    }

    int fd = -1;
    bool file = false;
    bool terminal = false;
    bool csv = false;
    qint64 size = 0;
    int unsynced = 0;
    QElapsedTimer sinceSync;
};

// For example, 90 gives "90 s". 150 rounds up to "3 min", since (150+59)/60 is 3. 7500 gives "2 h
// 5 min".
QString duration(qint64 seconds)
{
    if (seconds < 120)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 2 * 3600)
        return QStringLiteral("%1 min").arg((seconds + 59) / 60);
    return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

// "120/300 done, 3.2/s, 2 hosts waiting, about 56 s left", over itself.
void showProgress(const BatchScheduler::Progress &p, int before, qint64 elapsedMs, bool last)
{
    // The rate uses only this run's completed queries, while the shown counts add the before
    // queries that were skipped as already finished.
    const int done = p.done;
    const double rate = elapsedMs > 0 ? done * 1000.0 / double(elapsedMs) : 0.0;
    QString line = QStringLiteral("%1/%2 done, %3/s, %4 host%5 waiting")
                       .arg(done + before)
                       .arg(p.total + before)
                       .arg(rate, 0, 'f', 1)
                       .arg(p.hostsWaiting)
                       .arg(p.hostsWaiting == 1 ? QString() : QStringLiteral("s"));
    if (rate > 0 && done < p.total)
        line += QStringLiteral(", about %1 left").arg(duration(qint64((p.total - done) / rate) + 1));
    // The carriage return and 78-column padding overwrite the previous progress line; only the
    // last call ends the line.
    std::fprintf(stderr, "\r%-78s%s", line.toUtf8().constData(), last ? "\n" : "");
    std::fflush(stderr);
}

} // namespace

int runBatch(const BatchOptions &options)
{
    QByteArray list;
    QString why;
    const bool fromStdin = options.input == QLatin1String("-");
    // "-" means standard input; any other input must be a regular file within the same 64 MiB cap.
    if (fromStdin ? !readStandardInput(&list, &why) : !readRegularFile(options.input, MaxListBytes, &list, &why)) {
        say(QStringLiteral("tallowmere-whois: cannot read the list %1: %2\n").arg(options.input, why));
        return FileFault;
    }
    QStringList queries = BatchOutput::readQueries(list);

    Output out;
    QByteArray held;
    if (options.output.isEmpty()) {
        out.openStandard(options.csv);
    } else if (!out.openFile(options.output, &held, &why)) {
        say(QStringLiteral("tallowmere-whois: cannot write to %1: %2\n").arg(options.output, why));
        return FileFault;
    }
    // Also runs for standard output, where held is empty: that parses to no lines and succeeds
    // with no keys.
    QStringList done;
    if (!BatchOutput::finishedQueries(held, options.csv, &done, &why)) {
        say(QStringLiteral("tallowmere-whois: %1 cannot be resumed: %2\n").arg(options.output, why));
        return FileFault;
    }
    const QSet<QString> finished(done.cbegin(), done.cend());
    const qsizetype listed = queries.size();
    // Matches by queryKey, so every listed query whose key is already finished is skipped,
    // duplicates included.
    queries.removeIf([&finished](const QString &q) { return finished.contains(BatchOutput::queryKey(q)); });
    // before is the number of skipped queries, added to the progress counts.
    const int before = int(listed - queries.size());
    // The header is written only to an empty output, which is a new or empty file or standard
    // output.
    if (options.csv && out.isEmpty() && !out.writeLine(BatchOutput::csvHeader(), &why)) {
        say(QStringLiteral("tallowmere-whois: cannot write: %1\n").arg(why));
        return FileFault;
    }

    NotesSink notes(options.quiet);
    ServersListSource source(notes);
    const std::shared_ptr<const ServersModel> model = source.model();
    BatchScheduler::Options o;
    o.workers = options.jobs;
    o.protocol = options.protocol;
    o.cacheUse = options.cacheUse;
    BatchScheduler scheduler(model, BatchScheduler::limiterFor(*model), o);
    scheduler.add(queries);
    if (!options.quiet)
        scheduler.setLog([](const QString &text) { say(text + QLatin1Char('\n')); });

    // sa_flags stays zero, so there is no SA_RESTART. The old handlers are saved and restored
    // after the loop, before returning.
    struct sigaction action{};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt{}, oldTerm{};
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    interruptSeen = 0;

    const bool progress = !options.quiet && isatty(STDERR_FILENO);
    QElapsedTimer clock;
    clock.start();
    // Starting at -1000 makes the first progress line appear on the first pass.
    qint64 shownAt = -1000;
    scheduler.start();
    bool rateLimited = false;
    bool faulted = false;
    BatchResult r;
    while (!scheduler.finished()) {
        // Stop is asked once, after an interrupt or a write fault. The loop then keeps draining
        // results until the scheduler reports finished.
        if ((interruptSeen || faulted) && !scheduler.stopRequested())
            scheduler.stop();
        // The 100 bound keeps the loop returning regularly to check the interrupt flag and redraw
        // progress.
        if (scheduler.takeResult(r, 100)) {
            rateLimited = rateLimited || r.outcome == BatchResult::RateLimited;
            const QByteArray line = options.csv ? BatchOutput::csvRow(r) : BatchOutput::jsonLine(r);
            // After a write fault, results are still taken so the scheduler can finish, but they
            // are no longer written.
            if (!faulted && !out.writeLine(line, &why)) {
                say(QStringLiteral("\ntallowmere-whois: cannot write: %1\n").arg(why));
                faulted = true;
            }
        }
        if (progress && clock.elapsed() - shownAt >= 250) {
            shownAt = clock.elapsed();
            showProgress(scheduler.progress(), before, clock.elapsed(), false);
        }
    }
    if (progress)
        showProgress(scheduler.progress(), before, clock.elapsed(), true);
    // A final sync covers lines written since the last periodic one.
    if (!faulted && !out.sync(&why)) {
        say(QStringLiteral("tallowmere-whois: cannot write: %1\n").arg(why));
        faulted = true;
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    // A file fault outranks an interrupt, and an interrupt outranks rate limiting.
    if (faulted)
        return FileFault;
    if (interruptSeen)
        return Interrupted;
    return rateLimited ? SomeRateLimited : AllFinal;
}

namespace BatchOutput {

// Quotes may open and close anywhere in a cell, and a doubled quote inside quotes gives one quote
// character. For example, a,"b,""c""" yields a and b,"c". An empty line gives one empty cell.
QStringList readCsvLine(const QString &line)
{
    QStringList cells;
    QString cell;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                    cell += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cell += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            cells << cell;
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells << cell;
    return cells;
}

bool finishedQueries(const QByteArray &text, bool csv, QStringList *keys, QString *why)
{
    // Any other outcome string is not recorded, so that query runs again on resume.
    const auto final = [](const QString &outcome) {
        return outcome == QLatin1String("ok") || outcome == QLatin1String("not registered")
               || outcome == QLatin1String("error");
    };
    QList<QByteArray> lines = text.split('\n');
    // split always returns at least one element, so there is always one to remove.
    lines.removeLast(); // after the last line end: nothing, or a torn line
    bool first = true;
    for (const QByteArray &raw : std::as_const(lines)) {
        QString query, outcome;
        if (csv) {
            const QString line = QString::fromUtf8(raw).remove(QLatin1Char('\r'));
            if (first) {
                first = false;
                // The first CSV line, with carriage returns removed, must equal the header byte
                // for byte; otherwise the whole resume is refused.
                if (line.toUtf8() != csvHeader()) {
                    *why = QStringLiteral("its first line is not the CSV header of a batch");
                    return false;
                }
                continue;
            }
            const QStringList cells = readCsvLine(line);
            // Rows with fewer than two cells are skipped rather than treated as an error.
            if (cells.size() < 2)
                continue;
            query = cells.at(0);
            // Undo the spreadsheet guard.
            if (query.size() > 1 && query.at(0) == QLatin1Char('\'') && QStringLiteral("=+-@").contains(query.at(1)))
                query.remove(0, 1);
            outcome = cells.at(1);
        } else {
            // Blank lines are skipped, but any other line that is not a JSON object with an
            // outcome fails the whole resume.
            if (raw.trimmed().isEmpty())
                continue;
            const QJsonDocument doc = QJsonDocument::fromJson(raw);
            if (!doc.isObject() || !doc.object().contains(QLatin1String("outcome"))) {
                *why = QStringLiteral("it holds a line that is not a JSON line of a batch");
                return false;
            }
            query = doc.object().value(QLatin1String("query")).toString();
            outcome = doc.object().value(QLatin1String("outcome")).toString();
        }
        if (final(outcome))
            *keys << queryKey(query);
    }
    return true;
}

} // namespace BatchOutput
