#pragma once

#include <QEvent>
#include <QString>

// Posted by the primary window to itself when the start-up check found a
// newer version, so the offer is asked from the event loop and not inside
// the checker's signal.
class NewVersionEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(QEvent::User + 2001); // 3001

    NewVersionEvent()
        : QEvent(EventType)
    {
    }

    QString version; // the reported version line, trimmed
};
