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
    QString href; // unescaped
};

QList<TextLink> findLinks(const QString &text);
