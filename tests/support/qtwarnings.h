#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Collects every Qt warning and critical message while it lives (from any
// thread), passing each on to the handler before it, QtTest's. A test that
// must run without Qt warnings checks taken() at its end:
//
//     QtWarningCatcher warnings;
//     ... open the dialog ...
//     QVERIFY2(warnings.taken().isEmpty(), qPrintable(warnings.taken().join('\n')));
//
// QTest::failOnWarning (Qt 6.3) sees warnings only, not critical messages.
// The offscreen platform's own limits ("This plugin does not support
// raise()") are not collected: a desktop's platform has those functions.
class QtWarningCatcher
{
public:
    QtWarningCatcher()
    {
        current() = this;
        previous = qInstallMessageHandler(&QtWarningCatcher::handle);
    }
    ~QtWarningCatcher()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    QtWarningCatcher(const QtWarningCatcher &) = delete;
    QtWarningCatcher &operator=(const QtWarningCatcher &) = delete;

    QStringList taken() const
    {
        QMutexLocker lock(&mutex);
        return messages;
    }

private:
    static QtWarningCatcher *&current()
    {
        static QtWarningCatcher *catcher = nullptr;
        return catcher;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QtWarningCatcher *c = current();
        if (c && (type == QtWarningMsg || type == QtCriticalMsg)
            && !text.startsWith(QLatin1String("This plugin does not support"))) {
            QMutexLocker lock(&c->mutex);
            c->messages << text;
        }
        if (c && c->previous)
            c->previous(type, context, text);
    }

    QtMessageHandler previous = nullptr;
    mutable QMutex mutex;
    QStringList messages;
};
