/*
 * Runs one DNS query at a time behind a modal sheet: each lookup method sets the label, starts a
 * QDnsLookup and blocks in exec() until the matching report slot copies the records into the
 * dialog's lists and accepts. An A lookup that yields no address is followed by an AAAA lookup for
 * the same name before the dialog accepts.
 */
#include "qdnsacquisitiondialog.h"

QDnsAcquisitionDialog::QDnsAcquisitionDialog(QWidget *parent)
    : QDialog(parent, Qt::Sheet)
{
    ui.setupUi(this);
    setWindowModality(Qt::WindowModal);
}

bool QDnsAcquisitionDialog::lookupMx(const QString &name)
{
    return run(tr("Performing DNS MX records lookup..."), name, QDnsLookup::MX, &QDnsAcquisitionDialog::reportMx);
}

bool QDnsAcquisitionDialog::lookupSrv(const QString &name)
{
    return run(tr("Performing DNS SRV records lookup..."), name, QDnsLookup::SRV, &QDnsAcquisitionDialog::reportSrv);
}

bool QDnsAcquisitionDialog::lookupA(const QString &name)
{
    return run(tr("Performing DNS A records lookup..."), name, QDnsLookup::A, &QDnsAcquisitionDialog::reportA);
}

bool QDnsAcquisitionDialog::run(const QString &label, const QString &name, QDnsLookup::Type type,
                                void (QDnsAcquisitionDialog::*report)())
{
    ui.label->setText(label);
    // The previous lookup is deleted first, so only the current one can report.
    delete dns;
    dns = new QDnsLookup(type, name, this);
    connect(dns, &QDnsLookup::finished, this, report);
    dns->lookup();
    // A request Qt refuses outright may finish before the loop runs; the
    // report then has to come from inside exec().
    if (dns->isFinished())
        QMetaObject::invokeMethod(this, report, Qt::QueuedConnection);
    // True only when a report slot accepted; closing the sheet returns false with the lists as
    // they were.
    return exec() == QDialog::Accepted;
}

bool QDnsAcquisitionDialog::ready() const
{
    // A report that arrives while the sheet is not shown, so no exec() is running, does nothing,
    // since accept() could not end a loop.
    return dns && dns->isFinished() && isVisible();
}

void QDnsAcquisitionDialog::reportMx()
{
    if (!ready())
        return;
    mailServers.clear();
    for (const QDnsMailExchangeRecord &r : dns->mailExchangeRecords())
        mailServers.append({r.exchange(), r.preference()});
    accept();
}

void QDnsAcquisitionDialog::reportSrv()
{
    if (!ready())
        return;
    servers.clear();
    for (const QDnsServiceRecord &r : dns->serviceRecords())
        servers.append({r.target(), r.priority(), r.weight(), r.port()});
    accept();
}

void QDnsAcquisitionDialog::reportA()
{
    if (!ready())
        return;
    // Only the A pass clears the list and can start the AAAA retry, so an empty AAAA answer
    // accepts with an empty list rather than retrying again.
    const bool askedA = dns->type() == QDnsLookup::A;
    if (askedA)
        addresses.clear();
    for (const QDnsHostAddressRecord &r : dns->hostAddressRecords())
        addresses.append(r.value());
    // A host with IPv6 addresses alone still has an address (and, for mail,
    // an implicit exchanger): ask for AAAA before giving up.
    if (askedA && addresses.isEmpty()) {
        const QString name = dns->name();
        // deleteLater(), not delete: this slot runs inside the old lookup's finished signal.
        dns->deleteLater();
        dns = new QDnsLookup(QDnsLookup::AAAA, name, this);
        connect(dns, &QDnsLookup::finished, this, &QDnsAcquisitionDialog::reportA);
        dns->lookup();
        if (dns->isFinished())
            QMetaObject::invokeMethod(this, &QDnsAcquisitionDialog::reportA, Qt::QueuedConnection);
        return;
    }
    accept();
}
