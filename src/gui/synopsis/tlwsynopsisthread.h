#pragma once

#include <QAtomicInteger>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include "synopsis/synopsistypes.h"

class TlwSynopsisWidget;

// Builds the synopsis of one request at a time, off the GUI thread.
//
// Threading contract:
// - The GUI thread constructs and destroys the object and calls
//   startSynopsis(); everything else runs in the worker.
// - startSynopsis() waits (under the idle mutex) until a running generation
//   has reached a check point, copies the request inputs from the widget,
//   clears the widget's results and hands over a Generate command.
// - During a generation the worker writes the widget's result members
//   (variants, host records, preferred index, shown modes); the widget reads
//   them only after SynopsisReadyEvent.
// - The worker reports only by posted events (1050 message, 1051 ready,
//   1052 progress). abortRequested is polled at fixed check points; a
//   blocking resolver call or routing query is not interrupted.
// - The destructor stops a running generation at its next check point,
//   sends Quit and joins the thread.
class TlwSynopsisThread : public QThread
{
    Q_OBJECT

public:
    enum Command { None = 0, Generate = 1, Quit = 2 };

    explicit TlwSynopsisThread(TlwSynopsisWidget *widget);
    ~TlwSynopsisThread() override;

    void startSynopsis();

    bool dnsSynopsis(const QString &host);
    bool routingSynopsis(SynopsisHostRecord *record, const QString &address, QString *organisation);
    bool interceptSynopsis(SynopsisHostRecord *record, const QString &organisation);
    static int routingQuery(const QString &host, quint16 port, const QString &request,
                            QString *errorText, int *errorCode, QStringList *lines);

protected:
    void run() override;

private:
    void generateSynopsis();
    bool emailSynopsis();
    bool serverSynopsis();
    // True (after posting the stop message) when a newer request waits.
    bool stopRequested();
    void postProgress(const QString &text);

    TlwSynopsisWidget *widget;

    int command = None;
    QMutex commandMutex;
    QWaitCondition commandCondition;
    bool busy = false;
    QMutex idleMutex;
    QWaitCondition idleCondition;
    QAtomicInteger<int> abortRequested{1};

    QList<SynopsisServer> srvRecords;
    QList<SynopsisMailServer> mxRecords;
    QList<QHostAddress> aRecords;
    QString emailAddress;
    QString serverAddress;
    QString domain;
    QString analysedHost;
    bool emailMode = false;
    bool serverMode = false;
};
