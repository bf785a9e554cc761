#pragma once

#include <QDnsLookup>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "core/workerowner.h"
#include "synopsis/synopsistypes.h"
#include "ui_tlwsynopsiswidget.h"

class QPrinter;
class QTextDocument;
class TlwSynopsisThread;

// The Synopsis tab: a message, a progress state while the worker generates,
// or the synopsis' values rendered as framed sections whose links switch
// the listed record or address shown. Owns the request inputs, the results of the last
// generation and the worker itself.
//
// Everything here runs in the GUI thread, which never waits on the worker:
// starting a synopsis hands a copy of the inputs to the worker and returns;
// the results arrive by value in the worker's ready event and are stored
// into the result members here. Each start numbers a new generation; events
// of any other generation are dropped, so a replaced run never shows. The
// worker's owner stops it and retires its thread without joining it (see
// TlwSynopsisThread).
class TlwSynopsisWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TlwSynopsisWidget(QWidget *parent = nullptr);
    ~TlwSynopsisWidget() override;

    // Reads the query; an e-mail or service address first has its DNS
    // look-ups (MX, SRV, A/AAAA) run in the background, with their progress
    // in the tab. Returns at once; a newer request drops them.
    void requestSynopsis(const QString &query);
    // Stops a running synopsis or its look-ups; the tab then says that a
    // synopsis comes with the next trace. Returns at once.
    void stopSynopsis();
    void showMessage(const QString &text);
    // Paints the view and its frames in the theme's set (Theme::current()).
    void applyTheme();
    void showVariant(int i);
    void insertSection(const QString &title, const QString &prefix, const QString &html);
    QString plainSynopsisHtml() const;
    void renderSynopsis(QTextDocument *doc);
    void printSynopsis(QPrinter *printer);

    // Read-only views of the last request and the variant shown.
    QString analysedHostName() const { return analysedHost; }
    bool isEmailMode() const { return emailMode; }
    bool isServerMode() const { return serverMode; }
    const QList<SynopsisMailServer> &mailServerRecords() const { return mxRecords; }
    const QList<SynopsisServer> &serverRecords() const { return srvRecords; }
    int shownVariant() const { return currentIndex; }
    int variantCount() const { return shown.hostRecords.size(); }
    // The values of the generation shown.
    const SynopsisResult &result() const { return shown; }
    // The generation whose events are shown; 0 before the first synopsis.
    quint64 currentGeneration() const { return generation; }
    // A DNS look-up of the last request is still running.
    bool lookupRunning() const { return !dnsLookup.isNull(); }

Q_SIGNALS:
    // What a request has to say instead of a synopsis ("There is currently
    // no mail server associated with ..."), shown in the tab as well; the
    // form puts it into its log.
    void lookupMessage(const QString &text);
    // The DNS look-ups of a request ended: a generation started, or a
    // message said why none will (not sent when they are dropped).
    void lookupEnded();

Q_SIGNALS:
    // A generation about an address query found its origin AS: the
    // address, the numbers ("AS64500") and the routing service (host:port).
    void originAsFound(const QString &address, const QStringList &asNumbers, const QString &server);

public Q_SLOTS:
    void ExecScript(QString name, QList<QPair<QString, QString>> Params);

protected:
    bool event(QEvent *e) override;

private:
    // The request's DNS stage: each step starts one look-up whose
    // finishing calls the next step.
    struct DnsStage {
        QString query;
        QString scheme;
        QString rest;    // the domain of the address
        QString matched; // the whole address
        QStringList services;
        int serviceIndex = 0;
        QString chosenHost;
        void (TlwSynopsisWidget::*afterAddresses)() = nullptr;
    };
    void lookup(QDnsLookup::Type type, const QString &name, const QString &progress, void (TlwSynopsisWidget::*next)());
    void lookupAddresses(const QString &name, void (TlwSynopsisWidget::*next)());
    void abortLookup();
    void mailServersFound();
    void mailtoAddressesFound();
    void serverStage();
    void serversFound();
    void addressStage();
    void addressesFound();
    void addressesStep();
    void finishRequest();
    void notice(const QString &text);
    void showProgress(const QString &text);
    // Copies the inputs, empties the results and hands a new generation to
    // the worker; returns at once.
    void startSynopsis();

    Ui::TlwSynopsisWidgetClass ui;

    // Request inputs, copied for the worker when a generation starts.
    QList<SynopsisMailServer> mxRecords;
    QList<QHostAddress> aRecords;
    QList<SynopsisServer> srvRecords;
    QString emailAddress;
    QString serverAddress;
    QString domain;
    QString analysedHost;
    bool emailMode = false;
    bool serverMode = false;

    // Results of the generation shown, taken from its ready event.
    SynopsisResult shown;

    int currentIndex = -1;
    quint64 generation = 0;
    DnsStage dns;
    QPointer<QDnsLookup> dnsLookup;
    WorkerOwner<TlwSynopsisThread> worker;
};
