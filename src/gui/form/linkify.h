#pragma once

#include <QList>
#include <QString>

// Web and mail links in answer text, found in one pass over the plain text
// before it becomes HTML, so no link can land inside another or inside
// markup:
//   http://... and https://...   up to white space, a control character,
//                                 < > " ' or `; a trailing . , ; : ! ? * and a
//                                 closing bracket without its opening one in
//                                 the link are left out
//   www.name...                  the same, linked as http://
//   [mailto:]local@domain        linked as mailto:local@domain
// A link starts only where a word starts (not after a letter, digit or one
// of . _ - + @ % /).
struct TextLink {
    qsizetype start = 0;
    qsizetype length = 0;
    // The link's address is prefix followed by the text from hrefStart to the
    // link's end: "http://" before www., "mailto:" before a mail address
    // (whose own "mailto:" is left out). Kept as positions, not a string: a
    // long answer has thousands of links, and most only become HTML.
    qsizetype hrefStart = 0;
    QLatin1StringView prefix;

    QString href(const QString &text) const // unescaped
    {
        const QStringView rest = QStringView(text).mid(hrefStart, start + length - hrefStart);
        QString out;
        out.reserve(prefix.size() + rest.size());
        out.append(prefix).append(rest);
        return out;
    }
};
Q_DECLARE_TYPEINFO(TextLink, Q_PRIMITIVE_TYPE);

QList<TextLink> findLinks(const QString &text);
