#pragma once

#include <QEvent>
#include <QList>
#include <QPair>
#include <QString>
#include <QTextBrowser>

// Carries a script link from setSource() to the event loop, so that the
// receiver of ExecScript may rebuild the document outside link handling.
class ExecScriptEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(5000);

    ExecScriptEvent()
        : QEvent(EventType)
    {
    }

    QString name;
    QList<QPair<QString, QString>> params;
};

// A text browser that turns "execscript.fun?name=...&key=value" links into
// the ExecScript signal and opens every other link in the system's browser.
class FunTextBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    explicit FunTextBrowser(QWidget *parent = nullptr);

public Q_SLOTS:
    void setSource(const QUrl &name, QTextDocument::ResourceType type = QTextDocument::UnknownResource);

Q_SIGNALS:
    void ExecScript(QString name, QList<QPair<QString, QString>> Params);

protected:
    bool event(QEvent *e) override;
    void doSetSource(const QUrl &name, QTextDocument::ResourceType type) override;
};
