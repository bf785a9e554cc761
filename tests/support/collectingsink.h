#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QStringList>

#include "engine/requestengine.h"

// Keeps what a request engine reports. Safe to fill from the thread that runs
// the engine while a test thread reads it.
class CollectingSink final : public RequestSink
{
public:
    using Chunk = QPair<QString, QStringList>;

    void message(const QString &msg) override
    {
        QMutexLocker lock(&mutex);
        messageList << msg;
    }
    void answerChunk(const QString &servName, const QStringList &chunk) override
    {
        QMutexLocker lock(&mutex);
        chunkList.append({servName, chunk});
    }
    void rawChunk(const QString &chunk) override
    {
        QMutexLocker lock(&mutex);
        rawList << chunk;
    }

    QStringList messages() const
    {
        QMutexLocker lock(&mutex);
        return messageList;
    }
    QList<Chunk> chunks() const
    {
        QMutexLocker lock(&mutex);
        return chunkList;
    }
    QStringList raw() const
    {
        QMutexLocker lock(&mutex);
        return rawList;
    }

private:
    mutable QMutex mutex;
    QStringList messageList;
    QList<Chunk> chunkList;
    QStringList rawList;
};
