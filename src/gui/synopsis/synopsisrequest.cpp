// The synopsis request: reads the query as a URL, e-mail or service address,
// runs the DNS look-ups it calls for and starts the worker. The look-ups run
// one after another from the event loop; nothing here waits or opens a
// dialog, so the window keeps its keys while they run.

#include <QRegularExpression>

#include "engine/whoisthread.h"
#include "gui/synopsis/tlwsynopsiswidget.h"

namespace {
const QString Mailto = QStringLiteral("mailto");
}

void TlwSynopsisWidget::requestSynopsis(const QString &query)
{
    abortLookup();
    static const QRegularExpression uri(QStringLiteral("\\A(?:(([^:/?#]+):)?(.*))\\z"),
                                        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression userinfo(QStringLiteral("\\A[0-9a-z_!~*'().&=+$%-]+(?::[0-9a-z_!~*'().&=+$%-]+)?@"));
    static const QRegularExpression address(QStringLiteral("\\A(?:[^@]+@([^/?#@]+).*)\\z"),
                                            QRegularExpression::DotMatchesEverythingOption);

    const QRegularExpressionMatch parts = uri.match(query);
    const QString scheme = parts.captured(2);
    QString rest = parts.captured(3);
    // Userinfo belongs to an authority, which only follows "//"; dropping
    // it elsewhere would turn every lower-case e-mail address into a host.
    if (rest.startsWith(QLatin1String("//"))) {
        rest.remove(0, 2);
        const QRegularExpressionMatch user = userinfo.match(rest);
        if (user.hasMatch())
            rest.remove(0, user.capturedLength());
    }

    emailMode = false;
    serverMode = false;
    dns = DnsStage();
    dns.query = query;
    dns.scheme = scheme;
    if (!rest.contains(QLatin1Char('@'))) {
        finishRequest();
        return;
    }
    const QRegularExpressionMatch m = address.match(rest);
    dns.matched = m.hasMatch() ? m.captured(0) : QString();
    dns.rest = m.hasMatch() ? m.captured(1) : rest;
    // E-mail stage.
    if (scheme.isEmpty() || scheme == Mailto) {
        emailAddress = dns.matched;
        lookup(QDnsLookup::MX, dns.rest, tr("Performing DNS MX records lookup..."),
               &TlwSynopsisWidget::mailServersFound);
        return;
    }
    serverStage();
}

void TlwSynopsisWidget::lookup(QDnsLookup::Type type, const QString &name, const QString &progress,
                               void (TlwSynopsisWidget::*next)())
{
    abortLookup();
    auto *d = new QDnsLookup(type, name, this);
    dnsLookup = d;
    // Queued: a look-up Qt refuses outright finishes inside lookup(). A
    // replaced or stopped one is no longer dnsLookup and is ignored.
    connect(
        d, &QDnsLookup::finished, this,
        [this, d, next] {
            if (d == dnsLookup)
                (this->*next)();
        },
        Qt::QueuedConnection);
    showProgress(progress);
    d->lookup();
}

void TlwSynopsisWidget::abortLookup()
{
    if (!dnsLookup)
        return;
    QDnsLookup *d = dnsLookup;
    dnsLookup.clear();
    d->abort();
    d->deleteLater();
}

void TlwSynopsisWidget::mailServersFound()
{
    dns.chosenHost.clear();
    domain = dns.rest;
    mxRecords.clear();
    for (const QDnsMailExchangeRecord &r : dnsLookup->mailExchangeRecords())
        mxRecords.append({r.exchange(), r.preference()});
    if (!mxRecords.isEmpty()) {
        dns.chosenHost = mxRecords.at(chooseMailServer(mxRecords)).name;
        emailMode = true;
    } else if (dns.scheme == Mailto) {
        lookupAddresses(dns.rest, &TlwSynopsisWidget::mailtoAddressesFound);
        return;
    }
    serverStage();
}

void TlwSynopsisWidget::mailtoAddressesFound()
{
    if (aRecords.isEmpty()) {
        abortLookup();
        notice(tr("There is currently no mail server associated\nwith ") + dns.query);
        return;
    }
    dns.chosenHost = aRecords.first().toString();
    emailMode = true;
    serverStage();
}

void TlwSynopsisWidget::serverStage()
{
    const QString &scheme = dns.scheme;
    if (!((scheme.isEmpty() && !emailMode) || (!scheme.isEmpty() && scheme != Mailto))) {
        addressStage();
        return;
    }
    if (scheme.isEmpty()) {
        dns.services = QStringList{QStringLiteral("_sip._udp."), QStringLiteral("_sip._tcp."),
                                   QStringLiteral("_iax._udp."), QStringLiteral("_iax._tcp.")};
    } else {
        const QString s = scheme.trimmed().toLower();
        dns.services = QStringList{QStringLiteral("_%1._udp.").arg(s), QStringLiteral("_%1._tcp.").arg(s)};
    }
    serverAddress = dns.matched;
    srvRecords.clear();
    dns.serviceIndex = 0;
    lookup(QDnsLookup::SRV, dns.services.first() + dns.rest, tr("Performing DNS SRV records lookup..."),
           &TlwSynopsisWidget::serversFound);
}

void TlwSynopsisWidget::serversFound()
{
    domain = dns.rest;
    QList<SynopsisServer> found;
    for (const QDnsServiceRecord &r : dnsLookup->serviceRecords())
        found.append({r.target(), r.priority(), r.weight(), r.port()});
    srvRecords += found;
    if (!found.isEmpty()) {
        dns.chosenHost = found.at(chooseServer(found)).name;
        serverMode = true;
        if (dns.serviceIndex == 1) {
            addressStage();
            return;
        }
    }
    if (++dns.serviceIndex < dns.services.size()) {
        lookup(QDnsLookup::SRV, dns.services.at(dns.serviceIndex) + dns.rest,
               tr("Performing DNS SRV records lookup..."), &TlwSynopsisWidget::serversFound);
        return;
    }
    addressStage();
}

// Address check: the name must at least resolve.
void TlwSynopsisWidget::addressStage()
{
    if (!emailMode && !serverMode) {
        lookupAddresses(dns.rest, &TlwSynopsisWidget::addressesFound);
        return;
    }
    finishRequest();
}

void TlwSynopsisWidget::addressesFound()
{
    if (aRecords.isEmpty()) {
        abortLookup();
        if (!dns.scheme.isEmpty() && dns.scheme != Mailto)
            notice(tr("There is currently no server associated\nwith ") + dns.query);
        else
            notice(tr("There is currently no mail server associated\nwith ") + dns.query);
        return;
    }
    finishRequest();
}

// A, then AAAA when the name has no A record: a host with IPv6 addresses
// alone still has an address (and, for mail, an implicit exchanger).
void TlwSynopsisWidget::lookupAddresses(const QString &name, void (TlwSynopsisWidget::*next)())
{
    dns.afterAddresses = next;
    aRecords.clear();
    lookup(QDnsLookup::A, name, tr("Performing DNS A records lookup..."), &TlwSynopsisWidget::addressesStep);
}

void TlwSynopsisWidget::addressesStep()
{
    for (const QDnsHostAddressRecord &r : dnsLookup->hostAddressRecords())
        aRecords.append(r.value());
    if (aRecords.isEmpty() && dnsLookup->type() == QDnsLookup::A) {
        lookup(QDnsLookup::AAAA, dnsLookup->name(), tr("Performing DNS A records lookup..."),
               &TlwSynopsisWidget::addressesStep);
        return;
    }
    (this->*dns.afterAddresses)();
}

void TlwSynopsisWidget::finishRequest()
{
    abortLookup();
    analysedHost = (emailMode || serverMode) ? dns.chosenHost : whoisThread::extractHost(dns.query);
    currentIndex = -1;
    startSynopsis();
    Q_EMIT lookupEnded();
}
