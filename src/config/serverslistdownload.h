#pragma once

#include <memory>

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include "config/serverslistparser.h"

class QSynchronousHttp;
class StopFlag;

// How one servers list download attempt ended. A value: it travels from the
// download worker to the GUI thread with the worker's notification.
struct ServersListUpdateResult
{
    enum Outcome {
        NotRun,          // no attempt has ended yet
        Replaced,        // the new list is in place
        DownloadFailed,  // network error or time-out; detail says which
        HttpError,       // the site answered with a status other than 200
        NotAServersList, // the body is not a list the loader accepts
        WriteFailed,     // the new list could not be written; detail says why
        Stopped,         // quitting stopped the download
    };

    Outcome outcome = NotRun;
    QString detail;     // error text, status reason or why the body was refused
    int httpStatus = 0; // of the answer, 0 when none arrived

    bool replaced() const { return outcome == Replaced; }
};

Q_DECLARE_METATYPE(ServersListUpdateResult)

// One download of the servers list from the product web site, and the step
// that puts it in place. A synchronous job: the servers list worker runs it in
// its own thread; every network wait looks at the stop flag.
//
// Threading contract: create, run and destroy the object in one thread (its
// HTTP client belongs to that thread). The stop flag may be raised from any
// thread; the download then ends within StopFlag::SliceMs and the job returns
// Stopped without touching the file.
//
// What replaces the user's list: only an answer with status 200, complete
// (not cut by a closed connection or the size cap), that is well-formed XML
// with the root element "corvishconfig" and that the loader turns into a
// model. Its bytes are written as received (writeFileAtomically: a new file
// renamed over the old, never through a link), so the loader
// reads back exactly what was checked and a failed write leaves the old file
// whole. Anything else leaves the old file as it was, byte for byte.
class ServersListDownload
{
public:
    // Path of the download on the product web site.
    static const QString Path; // "/servers/"
    // Largest list accepted, the loader's own limit; a longer answer is
    // refused, not cut.
    static constexpr qint64 MaxBytes = ServersListParser::MaxFileBytes;

    explicit ServersListDownload(const StopFlag *stop = nullptr);
    ~ServersListDownload();
    ServersListDownload(const ServersListDownload &) = delete;
    ServersListDownload &operator=(const ServersListDownload &) = delete;

    // Whole time one download may take, in milliseconds.
    void setTimeout(int ms);

    // Downloads the list from the site (siteBaseUrl(), read at every call)
    // and, when it is a servers list, writes it to targetPath.
    ServersListUpdateResult run(const QString &targetPath);

    // The checks and the write, without the network.
    static bool isServersList(const QByteArray &body, QString *why = nullptr);
    static ServersListUpdateResult apply(const QByteArray &body, const QString &targetPath);

private:
    std::unique_ptr<QSynchronousHttp> http;
    const StopFlag *stopFlag;
};
