/*
 * Keeps a process-wide record of the files and cached answers a run used, guarded by one mutex and
 * switched on by enable(). Until then every note call returns at once. take() hands over the
 * collected State and resets it, so a second call returns an empty record.
 */
#include "runinputs.h"

#include <atomic>
#include <mutex>

#include <sys/stat.h>

#include <QFile>

namespace RunInputs {
namespace {

std::atomic<bool> on{false};
std::mutex lock;
State state;

FileState stateOf(const QByteArray &path, bool followLinks);

} // namespace

void enable()
{
    on.store(true);
}

bool enabled()
{
    return on.load(std::memory_order_relaxed);
}

namespace {
FileState stateOf(const QByteArray &path, bool followLinks)
{
    FileState f;
    struct stat st {};
    if ((followLinks ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st)) != 0)
        return f;
    f.exists = true;
    f.dev = quint64(st.st_dev);
    f.ino = quint64(st.st_ino);
    f.size = qint64(st.st_size);
    // Combines seconds and nanoseconds into one count; a time 2 s plus 5 ns after the epoch
    // becomes 2000000005.
    f.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    f.mode = quint32(st.st_mode);
    return f;
}
} // namespace

void noteFile(const QString &path)
{
    if (!enabled() || path.isEmpty())
        return;
    Input in;
    in.kind = Input::File;
    in.path = QFile::encodeName(path);
    in.link = stateOf(in.path, false);
    in.target = stateOf(in.path, true);
    const std::lock_guard<std::mutex> g(lock);
    // A path noted twice keeps its first recorded state; answers, unlike files, are appended
    // without this check.
    for (const Input &seen : std::as_const(state.inputs)) {
        if (seen.kind == Input::File && seen.path == in.path)
            return;
    }
    state.inputs << in;
}

void noteAnswer(const QString &path, qint64 storedAtMs, qint64 expiresAtMs)
{
    if (!enabled())
        return;
    Input in;
    in.kind = Input::Answer;
    in.path = QFile::encodeName(path);
    in.storedAtMs = storedAtMs;
    in.expiresAtMs = expiresAtMs;
    const std::lock_guard<std::mutex> g(lock);
    state.inputs << in;
    // An untilMs of 0 means no deadline yet, so the first expiry sets it and later ones can only
    // lower it.
    if (state.untilMs == 0 || expiresAtMs < state.untilMs)
        state.untilMs = expiresAtMs;
}

void validUntil(qint64 ms)
{
    if (!enabled())
        return;
    const std::lock_guard<std::mutex> g(lock);
    if (state.untilMs == 0 || ms < state.untilMs)
        state.untilMs = ms;
}

void spoil()
{
    if (!enabled())
        return;
    const std::lock_guard<std::mutex> g(lock);
    state.spoiled = true;
}

State take()
{
    const std::lock_guard<std::mutex> g(lock);
    State s = std::move(state);
    state = State();
    return s;
}

} // namespace RunInputs
