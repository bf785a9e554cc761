/*
 * Generates the synopsis on a worker thread that waits for commands. startSynopsis, on the GUI
 * side, stops any run in progress, copies the widget's look-up results, clears the widget's
 * previous output and posts Generate. run() takes the command, marks itself busy and calls
 * generateSynopsis, which writes host records and variants into the widget and reports progress,
 * messages and completion as posted events. One mutex-and-condition pair guards the pending
 * command; the other guards the busy flag that the GUI side waits on.
 */
#include "tlwsynopsisthread.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include "synopsis/hostresolver.h"
#include "gui/synopsis/tlwsynopsiswidget.h"

namespace {
QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}
}

TlwSynopsisThread::TlwSynopsisThread(TlwSynopsisWidget *widget)
    : QThread(widget)
    , widget(widget)
{
}

// Aborts and waits exactly as startSynopsis does, then posts Quit so the loop returns at its next
// command wait, and wait() joins the thread.
TlwSynopsisThread::~TlwSynopsisThread()
{
    {
        QMutexLocker lock(&idleMutex);
        if (busy) {
            abortRequested.storeRelease(1);
            while (busy)
                idleCondition.wait(&idleMutex);
        }
    }
    {
        QMutexLocker lock(&commandMutex);
        command = Quit;
        commandCondition.wakeOne();
    }
    wait();
}

void TlwSynopsisThread::startSynopsis()
{
    {
        QMutexLocker lock(&idleMutex);
        if (busy) {
            // abortRequested makes the running generation return at its next stopRequested check.
            // The loop re-tests busy after each wake-up.
            abortRequested.storeRelease(1);
            while (busy)
                idleCondition.wait(&idleMutex);
        }
    }

    // The copies are taken only once the worker is idle, so a running generation never sees these
    // values change during its run.
    srvRecords = widget->srvRecords;
    mxRecords = widget->mxRecords;
    aRecords = widget->aRecords;
    emailAddress = widget->emailAddress;
    serverAddress = widget->serverAddress;
    domain = widget->domain;
    analysedHost = widget->analysedHost;
    emailMode = widget->emailMode;
    serverMode = widget->serverMode;

    // A ready event of the previous run that the GUI has not handled yet
    // would render while the new run writes the results.
    QCoreApplication::removePostedEvents(widget, SynopsisReadyEvent::EventType);

    widget->emailVariants.clear();
    widget->serverVariants.clear();
    // The list owns the records that dnsSynopsis allocates, so they are deleted before the list is
    // cleared.
    qDeleteAll(widget->hostRecords);
    widget->hostRecords.clear();

    QMutexLocker lock(&commandMutex);
    // A command still pending is overwritten here.
    command = Generate;
    commandCondition.wakeOne();
}

void TlwSynopsisThread::run()
{
    for (;;) {
        int cmd;
        {
            QMutexLocker lock(&commandMutex);
            // Re-testing command guards against spurious wake-ups; resetting it to None makes each
            // posted command run once.
            while (command == None)
                commandCondition.wait(&commandMutex);
            cmd = command;
            command = None;
            if (cmd == Generate) {
                // Marked busy before the command mutex is released, so that
                // startSynopsis never finds the worker idle right now.
                QMutexLocker idle(&idleMutex);
                busy = true;
            }
        }
        if (cmd == Quit)
            return;
        generateSynopsis();
        QMutexLocker idle(&idleMutex);
        // busy is cleared and all waiters are woken after every generation, whether it completed
        // or stopped early.
        busy = false;
        idleCondition.wakeAll();
    }
}

void TlwSynopsisThread::postProgress(const QString &text)
{
    QCoreApplication::postEvent(widget, new SynopsisProgressEvent(text));
}

// Only reads the flag; generateSynopsis clears it at the start of each run. A positive result
// posts a message event to the widget in place of the synopsis.
bool TlwSynopsisThread::stopRequested()
{
    if (!abortRequested.loadAcquire())
        return false;
    QCoreApplication::postEvent(widget, new SynopsisMessageEvent(tr("A synopsis will be generated when you execute a trace.")));
    return true;
}

// Picks one of three paths from the modes copied at start. E-mail wins over servers, and with
// neither mode set there is a single dnsSynopsis of analysedHost at preferredIndex 0.
// SynopsisReadyEvent is posted only when the chosen path returns true.
void TlwSynopsisThread::generateSynopsis()
{
    abortRequested.storeRelease(0);
    postProgress(tr("Generating synopsis..."));
    widget->shownEmailMode = emailMode;
    if (emailMode) {
        if (!emailSynopsis())
            return;
    } else {
        widget->shownServerMode = serverMode;
        if (serverMode) {
            if (!serverSynopsis())
                return;
        } else {
            widget->preferredIndex = 0;
            if (!dnsSynopsis(analysedHost))
                return;
        }
    }
    QCoreApplication::postEvent(widget, new SynopsisReadyEvent);
}

// Unless stopped first, appends one SynopsisHostRecord per call and fills it in one of three ways.
// A resolved entry gets one DNS section per address. An address query with no entry gets an empty
// DNS section plus routing and intercept. Anything else gets the did-not-resolve text.
bool TlwSynopsisThread::dnsSynopsis(const QString &host)
{
    if (stopRequested())
        return false;
    postProgress(tr("Generating DNS synopsis..."));

    quint32 raw = 0;
    const bool addressQuery = HostResolver::parseAddress(host, &raw);
    HostResolver::Entry entry;
    const bool found = addressQuery ? HostResolver::lookupAddress(raw, &entry)
                                    : HostResolver::lookupName(host, &entry);

    auto *record = new SynopsisHostRecord;
    widget->hostRecords.append(record);

    // An address query counts as found even without forward addresses and then uses the queried
    // text as its single address; a name look-up needs at least one address.
    if (found && (addressQuery || !entry.addresses.isEmpty())) {
        record->hasDnsSection = true;
        const QString first = entry.addresses.value(0);
        QString alternateNames;
        for (int k = 0; k < entry.aliases.size(); ++k) {
            alternateNames += (k == 0 ? QStringLiteral("<i>%1</i>") : QStringLiteral("<br><i>%1</i>"))
                                  .arg(esc(entry.aliases.at(k)));
        }
        const QStringList addresses = entry.addresses.isEmpty() ? QStringList{host} : entry.addresses;

        // Each address j gets its own DNS section, with j plain and the others linked, so
        // dnsSections has one entry per address index. Routing and intercept for address j run
        // before its section text is built.
        for (int j = 0; j < addresses.size(); ++j) {
            if (stopRequested())
                return false;
            QString addressList;
            for (int k = 0; k < addresses.size(); ++k) {
                if (k == j)
                    addressList += QStringLiteral("%1<br>").arg(esc(addresses.at(k)));
                else
                    addressList += QStringLiteral("<a href=\"execscript.fun?name=changedns&idx=%1\">%2</a><br>")
                                       .arg(QString::number(k), esc(addresses.at(k)));
            }

            QString organisation;
            if (!routingSynopsis(record, addresses.at(j), &organisation))
                return false;
            if (!interceptSynopsis(record, organisation))
                return false;

            QString text;
            if (!addressQuery) {
                // The intro always names address 0 (first) whichever address j is shown.
                if (addresses.size() > 1) {
                    text = tr("Multiple DNS address records were found for the hostname <b>%1</b>. ").arg(esc(host))
                        + tr("All the records will be listed below, but the first record (<b>%1</b>) will be used for the analysis.")
                              .arg(esc(first));
                } else {
                    text = tr("One DNS address record was found for the hostname <b>%1</b> (<b>%2</b>).")
                               .arg(esc(host), esc(first));
                }
            }
            text += QStringLiteral("<table border=\"0\" cellspacing=\"0\" cellpadding=\"3\">");
            if (!addressQuery) {
                text += tr("<tr><td><b><i>Forward DNS (A-records)</i></b></td><td>")
                    + QStringLiteral("<i>%1</i></td></tr>").arg(addressList);
            }
            text += tr("<tr><td><b><i>Reverse DNS (PTR-record)</i></b></td><td>")
                + QStringLiteral("<i>%1</i>").arg(esc(entry.officialName));
            if (entry.aliases.size() == 1)
                text += tr("</td></tr><tr><td><b><i>Alternate Name</i></b></td><td>") + alternateNames;
            else if (entry.aliases.size() > 1)
                text += tr("</td></tr><tr><td><b><i>Alternate Names</i></b></td><td>") + alternateNames;
            text += QStringLiteral("</td></tr></table>");
            record->dnsSections.append(text);
        }
        return true;
    }

    // The text must also parse as a QHostAddress; otherwise the did-not-resolve branch below is
    // taken.
    if (addressQuery && !QHostAddress(host).isNull()) {
        // An address without a reverse entry still has routing and intercept.
        record->hasDnsSection = false;
        record->dnsSections.append(QString());
        QString organisation;
        if (!routingSynopsis(record, host, &organisation))
            return false;
        return interceptSynopsis(record, organisation);
    }

    record->hasDnsSection = true;
    record->dnsSections.append(
        tr("Your query for %1 did not resolve in DNS and therefore a synopsis was not generated.").arg(esc(host)));
    // Each of the four section lists gets one entry, so index 0 exists in all of them.
    record->routingSections.append(QString());
    record->interceptSections.append(QString());
    record->locationSections.append(QString());
    return true;
}
