#pragma once

#include <QValidator>

// For the editable server boxes: Enter takes only text that names a server
// (HostPort::read) or is one of the given fixed entries; other text can be
// typed and corrected but is never added to the box or stored.
class ServerTextValidator final : public QValidator
{
public:
    explicit ServerTextValidator(QStringList fixedEntries, QObject *parent = nullptr);
    State validate(QString &text, int &pos) const override;

    // Why the text names no server, as a sentence; empty when it names one.
    static QString problem(const QString &text);

private:
    QStringList fixed;
};
