// The synopsis request: reads the query as a URL, e-mail or service address,
// runs the DNS look-ups it calls for and starts the worker.

#include <memory>

#include <QRegularExpression>

#include "engine/whoisthread.h"
#include "gui/synopsis/qdnsacquisitiondialog.h"
#include "gui/synopsis/tlwsynopsiswidget.h"

void TlwSynopsisWidget::requestSynopsis(const QString &query)
{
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

    const QString mailto = QStringLiteral("mailto");
    emailMode = false;
    serverMode = false;
    QString chosenHost;

    if (rest.contains(QLatin1Char('@'))) {
        const QRegularExpressionMatch m = address.match(rest);
        const QString matched = m.hasMatch() ? m.captured(0) : QString();
        if (m.hasMatch())
            rest = m.captured(1);

        // E-mail stage.
        if (scheme.isEmpty() || scheme == mailto) {
            emailAddress = matched;
            auto dialog = std::make_unique<QDnsAcquisitionDialog>(this);
            if (!dialog->lookupMx(rest))
                return;
            domain = rest;
            mxRecords = dialog->mailServers;
            if (!mxRecords.isEmpty()) {
                chosenHost = mxRecords.at(chooseMailServer(mxRecords)).name;
                emailMode = true;
            } else if (scheme == mailto) {
                if (!dialog->lookupA(rest))
                    return;
                aRecords = dialog->addresses;
                if (aRecords.isEmpty()) {
                    dialog.reset();
                    information(tr("There is currently no mail server associated\nwith ") + query);
                    return;
                }
                chosenHost = aRecords.first().toString();
                emailMode = true;
            }
        }

        // Server stage.
        if ((scheme.isEmpty() && !emailMode) || (!scheme.isEmpty() && scheme != mailto)) {
            QStringList services;
            if (scheme.isEmpty()) {
                services << QStringLiteral("_sip._udp.") << QStringLiteral("_sip._tcp.")
                         << QStringLiteral("_iax._udp.") << QStringLiteral("_iax._tcp.");
            } else {
                const QString s = scheme.trimmed().toLower();
                services << QStringLiteral("_%1._udp.").arg(s) << QStringLiteral("_%1._tcp.").arg(s);
            }
            serverAddress = matched;
            srvRecords.clear();
            for (int i = 0; i < services.size(); ++i) {
                auto dialog = std::make_unique<QDnsAcquisitionDialog>(this);
                if (!dialog->lookupSrv(services.at(i) + rest))
                    return;
                domain = rest;
                srvRecords += dialog->servers;
                if (!dialog->servers.isEmpty()) {
                    chosenHost = dialog->servers.at(chooseServer(dialog->servers)).name;
                    serverMode = true;
                    if (i == 1)
                        break;
                }
            }
        }

        // Address check: the name must at least resolve.
        if (!emailMode && !serverMode) {
            auto dialog = std::make_unique<QDnsAcquisitionDialog>(this);
            if (!dialog->lookupA(rest))
                return;
            aRecords = dialog->addresses;
            if (aRecords.isEmpty()) {
                dialog.reset();
                if (!scheme.isEmpty() && scheme != mailto)
                    information(tr("There is currently no server associated\nwith ") + query);
                else
                    information(tr("There is currently no mail server associated\nwith ") + query);
                return;
            }
        }
    }

    analysedHost = (emailMode || serverMode) ? chosenHost : whoisThread::extractHost(query);
    currentIndex = -1;
    startSynopsis();
}
