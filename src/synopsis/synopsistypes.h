#pragma once

#include <QEvent>
#include <QString>
#include <QStringList>

// One MX record as the synopsis keeps it: exchanger host and preference.
struct SynopsisMailServer {
    QString name;
    quint16 priority = 0;
};

// One SRV record: target host, priority, weight and port.
struct SynopsisServer {
    QString name;
    quint16 priority = 0;
    quint16 weight = 0;
    quint16 port = 0;
};

// Results for one analysed host; entry i of each list belongs to address i.
struct SynopsisHostRecord {
    QStringList dnsSections;
    QStringList routingSections;
    QStringList interceptSections;
    QStringList locationSections;
    int addressIndex = 0;
    bool hasDnsSection = false;
};

// Events the synopsis worker posts to the widget. The text travels inside
// the event, so the worker never writes a string the GUI thread reads.
class SynopsisMessageEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1050);
    explicit SynopsisMessageEvent(const QString &text)
        : QEvent(EventType)
        , text(text)
    {
    }
    const QString text;
};

class SynopsisReadyEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1051);
    SynopsisReadyEvent()
        : QEvent(EventType)
    {
    }
};

class SynopsisProgressEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1052);
    explicit SynopsisProgressEvent(const QString &text)
        : QEvent(EventType)
        , text(text)
    {
    }
    const QString text;
};

// Host choice rules of the synopsis request: the first record with the
// lowest preference; the lowest priority, then the highest weight, then
// the earliest record. -1 for an empty list.
int chooseMailServer(const QList<SynopsisMailServer> &records);
int chooseServer(const QList<SynopsisServer> &records);
