#pragma once

#include <QString>
#include <QStringList>

// One server record of the servers list. The loader fills it; the owning
// corvishConfig keeps it unchanged until its next reload() or clear().
struct whoisServer
{
    // The order matters: servers offered to the user are those below HttpGet.
    enum ServerType { Whois = 0, RWhois = 1, HttpGet = 2, HttpPost = 3 };

    static int defaultPort(ServerType type)
    {
        switch (type) {
        case Whois: return 43;
        case RWhois: return 4321;
        case HttpGet:
        case HttpPost: return 80;
        }
        return 43;
    }

    QString name;
    bool isExact = true;
    int port = 43;
    ServerType type = Whois;
    QString domquery = QStringLiteral("%1");
    QString handlequery = QStringLiteral("%1");
    QString path;
    bool stripHtml = false;
    bool stripHtmlAggressive = false;
    QString prestrip;
    int truncdomain = -1;
    bool utf8 = false;
    QString asnprefix;
    QString ipadjustment;
    bool ipadjustmentBackward = false;
    QStringList referralmasks;
    QStringList ipblocks;
    QStringList ip6blocks;
    QStringList handles;
    QStringList domains;
    QStringList trashmasks;
};
