/*
 * Records what a command prints, and the files and cached answers it read, into a replay file so a
 * later run can replay it. fromEnvironment reads and clears the variable and accepts only a
 * key-shaped name in the cache's folder. start enables input tracking, then literal, age and
 * literalWithAge append output records to body. finish writes a header, the input records, body
 * and a checksum, or unlinks the file when the record cannot be trusted to match.
 */
#include "replaymemo.h"

#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "config/rdapbootstrapfiles.h"
#include "core/runinputs.h"
#include "engine/answercache.h"

namespace {

constexpr char Variable[] = "TALLOWMERE_REPLAY_FILE";
// What the launcher reads at most; a longer output is not kept.
constexpr qsizetype MaxBytes = 40 * 1024 * 1024;

// A key name is exactly 32 lowercase hex digits followed by the replay suffix; uppercase digits
// fail.
bool isKeyName(const QString &name)
{
    const QString suffix = QString::fromLatin1(AnswerCache::ReplaySuffix);
    if (name.size() != 32 + suffix.size() || !name.endsWith(suffix))
        return false;
    for (qsizetype i = 0; i < 32; ++i) {
        const QChar c = name.at(i);
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

QByteArray number(qint64 v)
{
    return QByteArray::number(v);
}

QByteArray stateText(const RunInputs::FileState &f)
{
    // A missing file still writes six fields, so every file record has the same shape.
    if (!f.exists)
        return "0 0 0 0 0 0";
    return "1 " + QByteArray::number(f.dev) + ' ' + QByteArray::number(f.ino) + ' ' + number(f.size) + ' '
           + number(f.mtimeNs) + ' ' + QByteArray::number(f.mode);
}

} // namespace

ReplayMemo ReplayMemo::fromEnvironment()
{
    ReplayMemo m;
    const QByteArray named = qgetenv(Variable);
    // Cleared before any check, so child processes never inherit it, even when the name is
    // rejected.
    qunsetenv(Variable);
    if (named.isEmpty())
        return m;
    const QString file = QFile::decodeName(named);
    const QFileInfo info(file);
    // Only where the cache's own entries are, under a name the launcher makes.
    if (!info.isAbsolute() || !isKeyName(info.fileName())
        || QDir::cleanPath(info.path()) != QDir::cleanPath(AnswerCache::defaultFolder()))
        return m;
    m.path = QDir::cleanPath(file);
    return m;
}

void ReplayMemo::start()
{
    started = true;
    RunInputs::enable();
}

void ReplayMemo::literal(int fd, const QByteArray &bytes)
{
    if (!active() || dropped || bytes.isEmpty())
        return;
    // The byte count lets a reader take output that itself holds newlines; five bytes "hello" on
    // fd 1 become "out 1 5\nhello\n".
    body += "out " + QByteArray::number(fd) + ' ' + number(bytes.size()) + '\n';
    body += bytes;
    body += '\n';
    // Past the limit the whole memo is dropped, not cut short, and later records return early.
    if (body.size() > MaxBytes)
        drop();
}

void ReplayMemo::age(int fd, char form, qint64 storedAtMs)
{
    if (!active() || dropped)
        return;
    body += "age " + QByteArray::number(fd) + ' ' + form + ' ' + number(storedAtMs) + '\n';
}

void ReplayMemo::literalWithAge(int fd, const QByteArray &text, const QByteArray &marker, char form,
                                qint64 storedAtMs)
{
    const qsizetype at = text.indexOf(marker);
    // The marker must occur exactly once; missing or repeated, the age has no single place and the
    // memo is dropped.
    if (at < 0 || text.indexOf(marker, at + 1) >= 0) {
        drop();
        return;
    }
    literal(fd, text.left(at));
    age(fd, form, storedAtMs);
    literal(fd, text.mid(at + marker.size()));
}

void ReplayMemo::needsDate()
{
    dated = true;
}

void ReplayMemo::drop()
{
    dropped = true;
    body.clear();
}

QByteArray ReplayMemo::checksumLine(const QByteArray &before)
{
    // 64-bit FNV-1a over every byte written so far.
    quint64 h = 0xcbf29ce484222325ULL;
    for (const char c : before) {
        h ^= quint8(c);
        h *= 0x100000001b3ULL;
    }
    return "sum " + QByteArray::number(h, 16).rightJustified(16, '0') + '\n';
}

void ReplayMemo::finish(int status, bool replayable)
{
    if (!active())
        return;
    const RunInputs::State inputs = RunInputs::take();
    const QFileInfo info(path);
    // A status outside 0 to 255 cannot be an exit code to replay.
    if (!replayable || !started || dropped || inputs.spoiled || inputs.untilMs <= 0 || status < 0 || status > 255) {
        // What was kept for this command no longer says what it prints.
        ::unlink(QFile::encodeName(path).constData());
        return;
    }
    QByteArray out = "TLMREPLAY1\n";
    // The first 32 characters are the hex part of the checked file name.
    out += "key " + info.fileName().left(32).toLatin1() + '\n';
    out += "until " + number(inputs.untilMs) + '\n';
    out += dated ? "date " + QDate::currentDate().toString(Qt::ISODate).toLatin1() + '\n' : QByteArray("date -\n");
    out += "status " + QByteArray::number(status) + '\n';
    for (const RunInputs::Input &in : inputs.inputs) {
        if (in.kind == RunInputs::Input::File)
            out += "file " + number(in.path.size()) + ' ' + stateText(in.link) + ' ' + stateText(in.target) + '\n';
        else
            out += "answer " + number(in.path.size()) + ' ' + number(in.storedAtMs) + ' ' + number(in.expiresAtMs)
                   + '\n';
        out += in.path + '\n';
    }
    out += body;
    // The sum covers the header and input records as well as the body.
    out += checksumLine(out);
    QString error;
    // A replay only saves time: a folder that cannot take it changes nothing.
    if (!RdapBootstrapFiles::replace(info.path(), info.fileName(), out, &error))
        ::unlink(QFile::encodeName(path).constData());
}
