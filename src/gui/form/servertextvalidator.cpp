/*
 * Server text is accepted when it equals a fixed entry exactly or HostPort::read parses it.
 * problem() turns that parse's error into a sentence.
 */
#include "servertextvalidator.h"

#include "core/hostport.h"

ServerTextValidator::ServerTextValidator(QStringList fixedEntries, QObject *parent)
    : QValidator(parent)
    , fixed(std::move(fixedEntries))
{
}

QValidator::State ServerTextValidator::validate(QString &text, int &) const
{
    // Never Invalid: rejected text stays editable as Intermediate. The cursor position is not
    // used.
    return fixed.contains(text) || HostPort::read(text).isValid() ? Acceptable : Intermediate;
}

QString ServerTextValidator::problem(const QString &text)
{
    const HostPort server = HostPort::read(text);
    if (server.isValid())
        return QString();
    return QObject::tr("The server box names no server to ask: %1.").arg(server.error);
}
