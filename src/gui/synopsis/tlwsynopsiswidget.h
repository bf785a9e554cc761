#pragma once

#include <functional>

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QWidget>

#include "synopsis/synopsistypes.h"
#include "ui_tlwsynopsiswidget.h"

class QPrinter;
class QTextDocument;
class TlwSynopsisThread;

// The Synopsis tab: a message, a progress state while the worker generates,
// or the rendered synopsis as framed sections whose links switch between
// precomputed variants. Owns the request inputs, the worker's results and
// the worker itself.
class TlwSynopsisWidget : public QWidget
{
    Q_OBJECT

public:
    // Information boxes go through this hook when one is set (tests).
    using MessageBoxHook = std::function<void(QWidget *parent, const QString &title, const QString &text)>;
    static void setMessageBoxHook(MessageBoxHook hook);

    explicit TlwSynopsisWidget(QWidget *parent = nullptr);
    ~TlwSynopsisWidget() override;

    void requestSynopsis(const QString &query);
    void showMessage(const QString &text);
    void showVariant(int i);
    void insertSection(const QString &title, const QString &prefix, const QString &html);
    QString plainSynopsisHtml() const;
    void renderSynopsis(QTextDocument *doc);
    void printSynopsis(QPrinter *printer);

    // Read-only views of the last request and the variant shown.
    QString analysedHostName() const { return analysedHost; }
    bool isEmailMode() const { return emailMode; }
    bool isServerMode() const { return serverMode; }
    const QList<SynopsisMailServer> &mailServerRecords() const { return mxRecords; }
    const QList<SynopsisServer> &serverRecords() const { return srvRecords; }
    int shownVariant() const { return currentIndex; }
    int variantCount() const { return hostRecords.size(); }

public Q_SLOTS:
    void ExecScript(QString name, QList<QPair<QString, QString>> Params);

protected:
    bool event(QEvent *e) override;

private:
    friend class TlwSynopsisThread;

    void information(const QString &text);

    Ui::TlwSynopsisWidgetClass ui;

    // Request inputs, copied by the worker when a generation starts.
    QList<SynopsisMailServer> mxRecords;
    QList<QHostAddress> aRecords;
    QList<SynopsisServer> srvRecords;
    QString emailAddress;
    QString serverAddress;
    QString domain;
    QString analysedHost;
    bool emailMode = false;
    bool serverMode = false;

    // Results, written by the worker during a generation.
    QStringList emailVariants;
    QStringList serverVariants;
    QList<SynopsisHostRecord *> hostRecords;
    int preferredIndex = 0;
    bool shownEmailMode = false;
    bool shownServerMode = false;

    int currentIndex = -1;
    TlwSynopsisThread *worker = nullptr;
};
