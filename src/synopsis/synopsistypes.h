#pragma once

#include <utility>

#include <QEvent>
#include <QHostAddress>
#include <QList>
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

// What one synopsis is made from, copied by the GUI thread when it starts a
// generation: the records the request's DNS look-ups found and the host the
// synopsis is about.
struct SynopsisRequest {
    QList<SynopsisMailServer> mxRecords;
    QList<QHostAddress> aRecords;
    QList<SynopsisServer> srvRecords;
    QString emailAddress;
    QString serverAddress;
    QString domain;
    QString analysedHost;
    bool emailMode = false;
    bool serverMode = false;
};

// Everything one generation produces. The worker fills its own value and
// hands it over inside SynopsisReadyEvent; variant i of a section, entry i of
// hostRecords and the links' "idx" value i mean the same listed record.
struct SynopsisResult {
    quint64 generation = 0;
    QStringList emailVariants;
    QStringList serverVariants;
    QList<SynopsisHostRecord> hostRecords;
    int preferredIndex = 0;
    bool shownEmailMode = false;
    bool shownServerMode = false;
};

// Events the synopsis worker posts to the widget. Each carries the
// generation it belongs to, so the widget can drop those of a run it has
// replaced; texts and results travel inside the event.
class SynopsisMessageEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1050);
    SynopsisMessageEvent(quint64 generation, const QString &text)
        : QEvent(EventType)
        , generation(generation)
        , text(text)
    {
    }
    const quint64 generation;
    const QString text;
};

class SynopsisReadyEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1051);
    explicit SynopsisReadyEvent(SynopsisResult result)
        : QEvent(EventType)
        , result(std::move(result))
    {
    }
    SynopsisResult result;
};

class SynopsisProgressEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1052);
    SynopsisProgressEvent(quint64 generation, const QString &text)
        : QEvent(EventType)
        , generation(generation)
        , text(text)
    {
    }
    const quint64 generation;
    const QString text;
};

// Host choice rules of the synopsis request: the first record with the
// lowest preference; the lowest priority, then the highest weight, then
// the earliest record. -1 for an empty list.
int chooseMailServer(const QList<SynopsisMailServer> &records);
int chooseServer(const QList<SynopsisServer> &records);
