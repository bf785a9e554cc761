#pragma once

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QModelIndex>
#include <QTextFormat>
#include <QTimer>
#include <QWidget>

#include "config/qglobalwhoissignalprovider.h"
#include "core/workerowner.h"
#include "engine/whoisthread.h"
#include "gui/form/logrendering.h"
#include "ui_qwhoisrequestform.h"

class FindBar;
class QPrinter;
class SummaryTab;

// The working surface of a main window: query and server boxes, Go, the
// answer, raw and synopsis tabs and the log. Owns one request thread.
class QWhoisRequestForm : public QWidget
{
    Q_OBJECT

public:
    // Text of the server box entry that asks for automatic server choice.
    static QString smartServerText();
    // The one button's two faces: Go while idle, Stop while a request or
    // the synopsis runs.
    static QString goText();
    static QString stopText();

    explicit QWhoisRequestForm(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~QWhoisRequestForm() override;

    void printCurrentTab(QPrinter *printer);
    void saveSplitterState();
    void restoreSplitterState();

    // Plain text to HTML paragraphs with web and mail links. With
    // lineBreaksOnly every line feed is a line break and the text stays one
    // paragraph (how long answers are appended, slice by slice).
    static QString plainToHtml(const QString &plain, const QString &style, bool lineBreaksOnly = false);

    // What one request may put into the answer tabs. The formatted tab shows
    // answers up to these bounds and says where the rest is; the raw tab
    // holds every answer of a normal request.
    static constexpr qsizetype FormattedCharLimit = 1024 * 1024;
    static constexpr qsizetype FormattedLineLimit = 20000;
    static constexpr qsizetype RawCharLimit = 20 * 1024 * 1024;
    // An answer up to TableChars is appended at once; a longer one in
    // slices from the event loop.
    static constexpr qsizetype TableChars = 16 * 1024;
    static constexpr qsizetype FormattedSliceChars = 4 * 1024;
    static constexpr int RenderStepMs = 10; // slices per turn of the event loop
    // The raw tab shows lines in rows of the view's width, and never
    // longer than this; its text (copied, searched, saved) has them whole.
    static constexpr qsizetype RawShownLineChars = 8 * 1024;

    // What a chunk is headed by in both tabs: the server's part, when the
    // request knows it, and the server with its port where that is not the
    // protocol's own: "Registry — rdap.example.net".
    static QString chunkTitle(const AnswerEvent &event);
    // The raw tab's and the saved raw file's line before a chunk's bytes;
    // the count makes the chunk's end plain to a program that reads the file.
    static QString rawHeaderLine(const QString &title, qsizetype keptBytes, qsizetype totalBytes);
    // " (from the cache, 5 minutes old)" for an answer's heading.
    static QString cacheNote(const AnswerEvent &event);

    // True while answers are still being appended to the answer tabs.
    bool answerPending() const;
    // Appends what the formatted tab still has to show at once (before it
    // is saved or printed).
    void finishFormattedAnswer();

    // The query box's list: the shared history (Settings::Keys::queryHistory).
    QStringList queryHistory() const;
    // Puts the query in the box and asks it with the automatic server
    // choice (or the fixed fallback server in exclusive mode).
    void ask(const QString &query);

    // A request or the synopsis is running (the button reads Stop).
    bool isBusy() const { return requestRunning || synopsisRunning; }
    FindBar *findBar() const { return finder; }
    // The thread running this form's requests now (a stopped one is let go).
    whoisThread *requestThread() const { return thread.get(); }

    // Positions of the answer tabs.
    enum Tab { WhoisTab = 0, RawTab = 1, SynopsisTab = 2, SummaryTabIndex = 3 };
    SummaryTab *summary() const { return summaryTab; }

Q_SIGNALS:
    void setPasteEnabled(bool enabled);
    // Go was pressed for this query (the window shows it in its title).
    void queryStarted(const QString &query);

private Q_SLOTS:
    void on_queryCombo_editTextChanged(const QString &text);
    void on_pb_Go_clicked();

    void whoisLog(const LogEvent &event);
    void whoisAnswer(const AnswerEvent &event);
    void whoisEnded(const RequestEnd &end);
    void whoisFinished();
    void internalFocusChangedHandler(QWidget *old, QWidget *now);
    void newServerInserted(const QModelIndex &parent, int start, int end);
    void serversListChangedHandler();
    void fallbackExclusiveChanged();
    void fallbackHostChanged();

public Q_SLOTS:
    // Ends the running request and synopsis at once; the log says so.
    void stopWork();
    // The find bar under the tabs, searching the current tab.
    void showFindBar();
    void findNext();
    void findPrevious();
    void focusQueryBox();
    // Moves step tabs on, around the ends.
    void switchTab(int step);
    void clearAnswer();
    void clearLog();
    void saveAnswer();
    void cutHandler();
    void copyHandler();
    void pasteHandler();
    void deleteHandler();
    void updateColorConfig();
    // Views in the theme's colours; the synopsis too.
    void applyTheme();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct PendingChunk {
        QString servName;
        QString text;       // what the formatted tab shows of the answer
        qsizetype pos = 0;  // next character to append
        bool headerShown = false;
        QString notice;     // said after the text, when the answer was cut
    };

    void applyHeaderFontSize(qreal pointSize);
    void startRequest(const QString &host, quint16 port, const QString &query, bool refresh);
    void resetAnswerTabs();
    void releaseFreedMemory();
    void renderStep();
    bool renderFormattedSlice();
    void appendChunkHeader(const QString &servName);
    void readContentFormats();
    void appendAnswerText(QStringView text, bool answerStart);
    void applyFallbackExclusive();
    QStringList offeredServers(bool reload);
    void applyBrowserFontSize(qreal pointSize);
    void updateGoState();
    void connectRequestThread();
    void setUpKeys();
    void startFromBox();
    bool watchSynopsis(QEvent *event);
    QWidget *findTarget() const;
    void selectServer(const QString &text);
    void connectServerInsertion(bool on);
    void whoisMessage(const QString &html);
    void whoisAnswerChunk(const QString &servName, const QStringList &chunk);
    void whoisRawChunk(const QString &title, const AnswerEvent &event);
    void rememberQuery(const QString &query);
    void refreshHistory();
    void showTabAfterQuery();
    void setTabByForm(int index);
    QString summaryHtmlDocument() const;
    // What every saved file starts with: query, date and time, program.
    QStringList savedPreludeLines() const;
    QByteArray savedRawFile() const;

    Ui::QWhoisRequestFormClass ui;
    // A closing window stops and retires it rather than waiting for it.
    WorkerOwner<whoisThread> thread;
    bool headerFontApplied = false;
    bool browserFontApplied = false;
    QColor chunkHeaderBG, chunkHeaderFG;
    QString chunkHeaderStyle;
    QColor chunkContentBG, chunkContentFG;
    QString chunkContentStyle;
    QTextBlockFormat contentBlock; // the answer's lines, from chunkContentStyle
    QTextCharFormat contentChars, linkChars;
    LogStyles logStyles;

    bool insertingServers = false; // mutes the refill while this form adds a server
    QGlobalWhoisSignalProvider hub;

    bool requestRunning = false; // the button reads Stop until the thread reports
    // Counts request threads: reports of a stopped one, already queued
    // when it was let go, are told apart by it.
    quint64 threadGeneration = 0;
    bool synopsisRunning = false;
    bool synopsisLookup = false;    // its DNS look-ups run, no generation yet
    quint64 synopsisGeneration = 0; // the synopsis widget's run this form waits for
    FindBar *finder = nullptr;
    // Shown when an answer came from the cache: the same request again, asking the servers.
    QPushButton *refreshButton = nullptr;
    QString lastHost, lastQuery;
    quint16 lastPort = 0;

    // Answers on their way into the tabs, appended from renderTimer so the
    // window keeps handling input while a long answer is shown.
    QList<PendingChunk> pendingChunks;
    // The raw tab's text (each answer as decoded, after its header line)
    // is the view's; this many characters of it are answers and headers.
    qsizetype rawChars = 0;
    // Each answer's bytes as received, saved as they are.
    struct RawChunk {
        QString title;
        QByteArray bytes;
        qsizetype totalBytes = 0; // more than bytes.size() when cut at RawCharLimit
    };
    QList<RawChunk> rawChunks;
    qsizetype rawBytesKept = 0;
    // The request the tabs show: the query and when it was asked.
    QString requestQuery;
    QDateTime requestTime;
    QTimer renderTimer;
    qsizetype formattedChars = 0, formattedLines = 0; // shown in this request
    bool rawCut = false;        // the raw text reached RawCharLimit
    qreal browserPointSize = 0;  // re-applied after the browsers are cleared

    SummaryTab *summaryTab = nullptr;
    bool tabChosenByUser = false; // since Go: the automatic choice leaves the tab alone
    bool settingTab = false;
};
