#pragma once

#include <QString>

// HTML pages from whois gateways turned into text, on libxml2's HTML parser.
// Safe to call from any thread; nothing is fetched from the network.

// The text of a page as QTextDocument::toPlainText() gives it after
// setHtml(): one line per block (paragraph, heading, list item, table cell,
// <pre> line, <br>), the empty lines QTextDocument puts around tables and
// after a short table row, white space collapsed outside <pre>, entities
// decoded, non-breaking spaces as plain spaces; head, title, script, style,
// comments and images leave nothing.
QString htmlToPlainText(const QString &html);

// A fragment of a page (what a prestrip pattern matched) reparsed and written
// back as a complete, balanced HTML document (<html><body>...</body></html>),
// so that text conversion or display that follows gets well-formed markup.
QString normalizedHtmlFragment(const QString &fragment);

// The "aggressive" strip: every "<...>" removed, nothing else touched
// (entities and line structure stay).
QString stripTags(const QString &html);

// Character references decoded: the HTML 4 named entities (case-sensitive,
// with the closing ";") and decimal or hexadecimal references. References
// 128-159 are read as Windows-1252, as browsers do. Anything else, an
// unknown name or a code point that is not a character, stays as written.
QString decodeHtmlEntities(const QString &text);
