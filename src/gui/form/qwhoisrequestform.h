#pragma once

#include <QColor>
#include <QModelIndex>
#include <QWidget>

#include "config/qglobalwhoissignalprovider.h"
#include "engine/whoisthread.h"
#include "ui_qwhoisrequestform.h"

class QPrinter;

// The working surface of a main window: query and server boxes, Go, the
// answer, raw and synopsis tabs and the log. Owns one request thread.
class QWhoisRequestForm : public QWidget
{
    Q_OBJECT

public:
    // Text of the server box entry that asks for automatic server choice.
    static QString smartServerText();

    explicit QWhoisRequestForm(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~QWhoisRequestForm() override;

    void printCurrentTab(QPrinter *printer);
    void saveSplitterState();
    void restoreSplitterState();

    // Plain text to HTML paragraphs with web and mail links.
    static QString plainToHtml(const QString &plain, const QString &style);

Q_SIGNALS:
    void setPasteEnabled(bool enabled);

private Q_SLOTS:
    void on_queryCombo_editTextChanged(const QString &text);
    void on_pb_Go_clicked();

    void whoisMessage(const QString &msg);
    void whoisAnswerChunk(const QString &servName, const QStringList &chunk);
    void whoisGatewayChunk(const QString &servName, const QStringList &chunk);
    void whoisRawChunk(const QString &chunk);
    void whoisFinished();
    void internalFocusChangedHandler(QWidget *old, QWidget *now);
    void newServerInserted(const QModelIndex &parent, int start, int end);
    void serversListChangedHandler();
    void fallbackExclusiveChanged();
    void fallbackHostChanged();

public Q_SLOTS:
    void clearAnswer();
    void clearLog();
    void saveAnswer();
    void cutHandler();
    void copyHandler();
    void pasteHandler();
    void deleteHandler();
    void updateColorConfig();

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyHeaderFontSize(qreal pointSize);
    void applyBrowserFontSize(qreal pointSize);
    void updateGoState();
    void selectServer(const QString &text);
    void connectServerInsertion(bool on);
    void appendChunk(const QString &servName, const QString &contentHtml);

    Ui::QWhoisRequestFormClass ui;
    // Not a member: a closing window hands it to retireThread() rather than
    // waiting for it.
    whoisThread *thread = nullptr;
    bool headerFontApplied = false;
    bool browserFontApplied = false;
    QColor chunkHeaderBG, chunkHeaderFG;
    QString chunkHeaderStyle;
    QColor chunkContentBG, chunkContentFG;
    QString chunkContentStyle;

    bool insertingServers = false; // mutes the refill while this form adds a server
    QGlobalWhoisSignalProvider hub;

    bool requestRunning = false; // Go stays disabled until the thread reports
    qreal browserPointSize = 0;  // re-applied after the browsers are cleared
};
