#include "tlwsynopsiswidget.h"

#include <QPrinter>
#include <QTextBrowser>
#include <QVBoxLayout>

TlwSynopsisWidget::TlwSynopsisWidget(QWidget *parent)
    : QWidget(parent)
    , browser(new QTextBrowser(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser);
    showMessage(tr("A synopsis will be generated when you execute a trace."));
}

void TlwSynopsisWidget::requestSynopsis(const QString &)
{
}

void TlwSynopsisWidget::showMessage(const QString &text)
{
    browser->setPlainText(text);
}

void TlwSynopsisWidget::printSynopsis(QPrinter *printer)
{
    browser->print(printer);
}
