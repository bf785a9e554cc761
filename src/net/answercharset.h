#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// How server answers become text and queries become bytes.
//
// A server whose record in the servers list names a charset (the "charset"
// attribute: ISO-8859-1, ISO-2022-JP, windows-1251, ...) is read in it.
// Otherwise each line that is valid UTF-8 is UTF-8 and any other line is
// ISO-8859-1, so no byte is ever lost or replaced: a stray Latin-1 line in
// an otherwise UTF-8 answer spoils nothing but itself.
namespace AnswerCharset {

// True when Qt (with ICU) knows the name.
bool isKnown(const QString &charset);
// The answer as text; charset empty (or unknown) means the rule above.
QString decode(const QByteArray &bytes, const QString &charset = QString());
// A query line's bytes: in the server's charset when it names one that can
// hold the text, else UTF-8.
QByteArray encode(const QString &text, const QString &charset = QString());
// The text's lines, split at '\n' as QString::split does, in a list of just
// their number: a long answer's lines are kept while it is shown, and a
// split's own growth leaves a third of the list unused.
QStringList lines(const QString &text);

} // namespace AnswerCharset
