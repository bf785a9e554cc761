#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What one run of the front end read and until when its choices hold, so
// that a repeat of the same command can be answered from what it printed
// (see cli/replaymemo.h). Off unless the front end turns it on; every call
// is then cheap and thread-safe.
//
// A file is recorded as found at the time it is noted: lstat and, for a
// link, stat of what it leads to (or that there was nothing). An answer
// entry of the cache is recorded by the times inside it instead, since a
// hit sets its file time.
namespace RunInputs {

struct FileState {
    bool exists = false;
    quint64 dev = 0;
    quint64 ino = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0;
    quint32 mode = 0;
};

struct Input {
    enum Kind : char { File = 'f', Answer = 'a' };
    Kind kind = File;
    QByteArray path;
    FileState link;   // lstat (File)
    FileState target; // stat (File)
    qint64 storedAtMs = 0;  // Answer
    qint64 expiresAtMs = 0; // Answer
};

struct State {
    QList<Input> inputs;
    qint64 untilMs = 0; // 0: no deadline noted
    bool spoiled = false;
};

void enable();
bool enabled();

void noteFile(const QString &path);
void noteAnswer(const QString &path, qint64 storedAtMs, qint64 expiresAtMs);
// The run's result may differ after this time (milliseconds since the epoch).
void validUntil(qint64 ms);
// The run did something a replay would not do (a connection, a download).
void spoil();

State take();

} // namespace RunInputs
