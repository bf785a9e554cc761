#pragma once

#include <QWidget>

class QPrinter;
class QTextBrowser;

// Synopsis tab. Shows a message until synopsis generation is built.
class TlwSynopsisWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TlwSynopsisWidget(QWidget *parent = nullptr);

    void requestSynopsis(const QString &query);
    void showMessage(const QString &text);
    void printSynopsis(QPrinter *printer);

private:
    QTextBrowser *browser;
};
