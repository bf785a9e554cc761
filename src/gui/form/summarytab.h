#pragma once

#include <memory>
#include <optional>

#include <QDate>
#include <QWidget>

#include "core/factrecord.h"
#include "engine/requestevents.h"
#include "engine/requestrecord.h"

class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QVBoxLayout;

// The Summary tab: the request's record as a two-column table (label,
// value), the verdict and its evidence first, what could not be read last.
// Rebuilt from the record on every answer.
class SummaryTab : public QWidget
{
    Q_OBJECT

public:
    explicit SummaryTab(QWidget *parent = nullptr);
    ~SummaryTab() override;

    // A new request: the record starts empty.
    void start(const QString &query);
    void clear() { start(QString()); }
    void addAnswer(const AnswerEvent &event);
    // A log line that carries a fact no answer does (an RDAP service's 429).
    void addLog(const LogEvent &event);
    // The origin AS a routing service (host:port) gives for an address;
    // taken only when the request is about that address.
    void setRoutingOriginAs(const QString &address, const QStringList &asNumbers, const QString &server);

    const facts::Record &record() const { return current; }
    // A long answer is still being read (in another thread).
    bool isReading() const { return !queued.isEmpty(); }
    // Answers of more characters than this are read apart from the window.
    static constexpr qsizetype ReadApartChars = 256 * 1024;
    bool hasFacts() const { return !current.isEmpty(); }
    // The summary as aligned "Label: value" lines (Copy all, saved text).
    QString text() const;
    // The summary as an HTML table (saved web page, printing).
    QString html() const;
    // The table, built now if it was not yet (it is when the tab shows).
    QTableWidget *table() const;
    // The table if it has been built, else null.
    QTableWidget *builtTable() const { return view; }

    // The day dates are measured from ("in 12 days"); today unless a test sets it.
    void setToday(const QDate &day);
    // An expiry this many days away or nearer is highlighted.
    static constexpr int ExpirySoonDays = 30;

    void applyTheme();
    void copySelection() const;
    void copyAll() const;

Q_SIGNALS:
    // The record got its first fact in this request.
    void factsArrived();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Row {
        QString label;
        QString value;       // as shown
        QString link;        // mailto:/http(s): address, or empty
        QString tip;         // where the fact was read
        bool redacted = false;
        bool attention = false;
    };

    // An answer or log line waiting for a long answer before it.
    struct Queued {
        quint64 id = 0;
        bool ready = false;
        facts::RequestRecord::ReadAnswer answer;
        std::optional<LogEvent> log;
    };

    void addRead(const facts::RequestRecord::ReadAnswer &answer);
    void addReadyOnes();
    void addLogNow(const LogEvent &event);
    QList<Row> rows() const;
    void rebuild();
    void buildView();
    void paintView();
    void showMenu(const QPoint &pos);
    void openLink(QTableWidgetItem *item) const;
    QDate today() const;

    QTableWidget *view = nullptr;
    QVBoxLayout *layout = nullptr;
    QPushButton *copyAllButton = nullptr;
    std::unique_ptr<facts::RequestRecord> request;
    facts::Record current;
    QDate fixedToday;
    QList<Queued> queued;
    quint64 lastId = 0;
    quint64 generation = 0; // of the request the record is of
};
