#pragma once

#include <QString>

// HTML pages from whois gateways turned into text, on libxml2's HTML parser.
// Safe to call from any thread; nothing is fetched from the network.

// The text of a page as QTextDocument::toPlainText() gives it after
// setHtml(): one line per block (paragraph, heading, list item, table cell,
// <pre> line, <br>), an empty line before a table that opens a block and
// after every table, empty cells for short table rows, white space collapsed
// outside <pre>, entities decoded, non-breaking spaces as plain spaces; head,
// title, script, style, comments and images leave nothing. Lines are
// separated by "\n". Where the markup is broken libxml2 decides how it nests.
// Bounded for hostile pages: elements nested deeper than 256 levels are not
// made (their text stays, in the element at that depth); past 4096 elements
// open at once, or 10 MB in one text node, the page is cut there; and the
// conversion stops after budgetMs (negative: no limit), keeping the text made
// by then and setting *cut. The time of a page is linear in its size.
constexpr int HtmlTextBudgetMs = 3000;
QString htmlToPlainText(const QString &html, int budgetMs = HtmlTextBudgetMs, bool *cut = nullptr);

// A fragment of a page (what a prestrip pattern matched) reparsed and written
// back as a complete, balanced HTML document (<html><body>...</body></html>,
// UTF-8 text, no line end at the end), so that what follows gets well-formed
// markup.
QString normalizedHtmlFragment(const QString &fragment);

// Whether a remote answer is meant as a page: its first line (after white
// space) starts a document ("<!DOCTYPE", "<?xml") or holds a tag of a known
// HTML element ("<p>", "<table class=x>", "<br/>"). Text that merely holds a
// "<" ("a <b c", "<not-a-tag>") is not.
bool looksLikeHtml(const QString &text);

// The "aggressive" strip: every "<...>" removed, nothing else touched
// (entities and line structure stay).
QString stripTags(const QString &html);

// Character references decoded: the HTML 4 named entities (case-sensitive,
// plus &AMP; &LT; &GT; &QUOT;) with their closing ";", and decimal or
// hexadecimal references; 128-159 are read as Windows-1252, as browsers do.
// Anything else (an unknown name, no ";", a code point that is not a
// character) stays as written. Decoded once: "&amp;lt;" gives "&lt;".
QString decodeHtmlEntities(const QString &text);
