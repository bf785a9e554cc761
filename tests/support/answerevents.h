#pragma once

#include <QStringList>

#include "engine/requestevents.h"

// An answer as the engine reports it, for feeding a window directly.
inline AnswerEvent makeAnswer(const QString &heading, const QStringList &lines, const QString &rawText = QString(),
                              AnswerEvent::Protocol protocol = AnswerEvent::Whois)
{
    AnswerEvent e;
    e.protocol = protocol;
    e.server = heading;
    e.heading = heading;
    e.lines = lines;
    e.rawText = rawText;
    e.raw = rawText.toUtf8();
    return e;
}

// An answer that reaches the raw text only (the server had no records).
inline AnswerEvent makeRawOnly(const QString &rawText)
{
    AnswerEvent e = makeAnswer(QStringLiteral("raw.example"), rawText.split(QLatin1Char('\n')), rawText);
    e.shown = false;
    e.noRecords = true;
    return e;
}
