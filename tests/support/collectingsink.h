#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QStringList>

#include "engine/requestevents.h"

// Keeps what a request engine reports. Safe to fill from the thread that runs
// the engine while a test thread reads it.
class CollectingSink final : public RequestSink
{
public:
    using Chunk = QPair<QString, QStringList>;

    void log(const LogEvent &event) override
    {
        QMutexLocker lock(&mutex);
        logList << event;
    }
    void answer(const AnswerEvent &event) override
    {
        QMutexLocker lock(&mutex);
        answerList << event;
    }
    void end(const RequestEnd &end) override
    {
        QMutexLocker lock(&mutex);
        endList << end;
    }

    QList<LogEvent> logEvents() const
    {
        QMutexLocker lock(&mutex);
        return logList;
    }
    QList<AnswerEvent> answers() const
    {
        QMutexLocker lock(&mutex);
        return answerList;
    }
    QList<RequestEnd> ends() const
    {
        QMutexLocker lock(&mutex);
        return endList;
    }
    // The log as plain text, one line per event.
    QStringList messages() const
    {
        QStringList out;
        for (const LogEvent &e : logEvents())
            out << e.text();
        return out;
    }
    // The answers shown, as heading and lines.
    QList<Chunk> chunks() const
    {
        QList<Chunk> out;
        for (const AnswerEvent &a : answers()) {
            if (a.shown)
                out.append({a.heading, a.lines});
        }
        return out;
    }
    // Every answer's decoded text, shown or not.
    QStringList raw() const
    {
        QStringList out;
        for (const AnswerEvent &a : answers())
            out << a.rawText;
        return out;
    }

private:
    mutable QMutex mutex;
    QList<LogEvent> logList;
    QList<AnswerEvent> answerList;
    QList<RequestEnd> endList;
};
