#pragma once

#include <QByteArray>
#include <QString>

// A repeated command answered from what the same command printed before.
//
// The front end's launcher (cli/launcher.c) is a small program without Qt.
// It hashes what a run's output can depend on before any file is read (the
// arguments, the environment, the working folder, which of its streams are
// terminals, the identity of the front end's program) and looks in the
// answers folder for NAME.replay under that hash. When it finds one whose
// recorded inputs are all as they were (settings, servers list, RDAP
// bootstrap files, the cache entries it used, by their times) and whose
// time has not run out, it writes what was printed again, with ages brought
// up to now, sets the entries' times as a cache hit does, and exits with the
// same status. Otherwise it starts the front end and names the file in
// TALLOWMERE_REPLAY_FILE; the front end then records its run and, when the
// run was answered from the cache alone without a connection or a message
// of Qt's, writes the file; else it removes a stale one.
//
// File format (all numbers decimal, lengths in bytes):
//   TLMREPLAY1\n
//   key HASH\n                      HASH: the file's name without ".replay"
//   until MS\n                      the time it stops being valid (epoch ms)
//   date YYYY-MM-DD\n or date -\n   the local date the output needs, if any
//   status N\n
//   file LEN E DEV INO SIZE MTIMENS MODE E DEV INO SIZE MTIMENS MODE\n PATH\n
//                                   lstat then stat (E: 1 found, 0 not)
//   answer LEN STOREDMS EXPIRESMS\n PATH\n
//   out FD LEN\n BYTES\n            FD: 1 or 2
//   age FD FORM STOREDMS\n          FORM: s seconds, t "40 s" / "12 min" / "3 h"
//   sum HEX16\n                     FNV-1a 64 of everything before this line
class ReplayMemo
{
public:
    // Takes the launcher's word from the environment (and removes it); not
    // active without it or when it names a file outside the answers folder.
    static ReplayMemo fromEnvironment();

    bool active() const { return !path.isEmpty(); }
    // From here on what the run reads counts (RunInputs); a run that never
    // starts (a batch, a usage error) is not kept.
    void start();

    void literal(int fd, const QByteArray &bytes);
    void age(int fd, char form, qint64 storedAtMs);
    // The output shows something worked out from today's date.
    void needsDate();

    // At the run's end: writes the file when the run can be replayed (and
    // nothing spoiled it), else removes one left from before.
    void finish(int status, bool replayable);

    // Writes bytes in place of marker text: text holds marker once; what
    // stands before and after goes as literal output around an age.
    void literalWithAge(int fd, const QByteArray &text, const QByteArray &marker, char form, qint64 storedAtMs);

    // The bytes of a memo (exposed for tests).
    static QByteArray checksumLine(const QByteArray &before);

private:
    // Stops recording: this run is not to be replayed.
    void drop();

    QString path;
    QByteArray body; // out and age records, in order
    bool dated = false;
    bool dropped = false;
    bool started = false;
};
