#pragma once

#include <QString>

// HTML pages from whois gateways turned into text, on libxml2's HTML parser.
// Safe to call from any thread; nothing is fetched from the network.

// The readable text of a page, lines separated by "\n":
// - blocks (p, div, h1-h6, ul/ol/li, dl/dt/dd, table, tr, blockquote, form,
//   section, article, header, footer, nav, main, aside, address, center...)
//   start and end a line; nested blocks end one line, not several;
// - <br> breaks the line; <hr> leaves an empty line; never more than one
//   empty line in a row, and none at the start or the end;
// - a table row is a line, its cells joined by one tab (empty cells keep
//   their tab, except at the end of the row); a line end at the start or the
//   end of a cell does not split the row, one in its middle does;
// - white space collapsed to one space outside pre, listing, plaintext,
//   textarea and xmp, which keep theirs (carriage returns dropped, the line
//   end right after the start tag too);
// - entities decoded, references 128-159 read as Windows-1252, non-breaking
//   spaces as plain spaces (not collapsed);
// - head, title, script, style, template, select (a form's choices), comments
//   and images leave nothing; noscript is kept (what a reader without scripts
//   gets); list items get no bullet.
// Where the markup is broken libxml2 decides how it nests.
// Bounded for hostile pages: elements nested deeper than 256 levels are not
// made (their text stays, in a block at that depth); past 16384 elements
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
