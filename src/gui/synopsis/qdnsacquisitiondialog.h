#pragma once

#include <QDialog>
#include <QDnsLookup>
#include <QHostAddress>
#include <QList>
#include <QPointer>

#include "synopsis/synopsistypes.h"
#include "ui_qdnsacquisitiondialog.h"

// Modal busy dialog around one asynchronous DNS look-up. Each lookup*()
// runs the dialog until the answer arrives (true) or the user cancels
// (false). A failed look-up is an accepted one with an empty list.
// lookupA() asks for AAAA records when a name has no A record.
class QDnsAcquisitionDialog : public QDialog
{
    Q_OBJECT

public:
    explicit QDnsAcquisitionDialog(QWidget *parent);

    bool lookupMx(const QString &name);
    bool lookupSrv(const QString &name);
    bool lookupA(const QString &name);

    QList<SynopsisMailServer> mailServers;
    QList<SynopsisServer> servers;
    QList<QHostAddress> addresses;

public Q_SLOTS:
    void reportMx();
    void reportSrv();
    void reportA();

private:
    bool run(const QString &label, const QString &name, QDnsLookup::Type type, void (QDnsAcquisitionDialog::*report)());
    bool ready() const;

    Ui::QDnsAcquisitionDialogClass ui;
    QPointer<QDnsLookup> dns;
};
