#pragma once

#include <QString>

// Makes web and mail links in converted answer HTML, in three passes over
// the text, with the effect of these replacements in this order:
//   (http://[a-zA-Z0-9._-]+(/[^\s<"]*)?)             -> <a href="\1">\1</a>
//   \s(www\.[a-zA-Z0-9._-]+(/[^\s<"]*)?)             -> <a href="http://\1">\1</a>
//   ((mailto:)?([a-zA-Z0-9._-]+@[a-zA-Z0-9._-]+))   -> <a href="mailto:\3">\1</a>
// Written as scanners because a regular expression replace over a large
// answer is several times slower.
QString makeLinks(const QString &html);
