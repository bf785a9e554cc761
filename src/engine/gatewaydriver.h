#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

class RequestContext;
struct whoisServer;

// HTTP whois gateways: GET and POST within the bounds of a whois exchange,
// and the page cut down and turned into text.
namespace Gateway {

// 0 on success, -1 on failure with the client's error code and text in the
// context. lines: the page as lines, the bytes in the context's lastRaw.
int get(RequestContext &ctx, const QString &host, quint16 port, const QString &path, QStringList &lines);
int post(RequestContext &ctx, const QString &host, quint16 port, const QString &path, const QString &body,
         QStringList &lines);

// Asks a gateway record with query (filled in already): GET with the query
// after the path, or POST with it as the body. page gets the page as
// received, answer what the record's prestrip and strip rules leave of it.
// 0, or the request's status -3 (GET) or -4 (POST) on failure.
int ask(RequestContext &ctx, const whoisServer &server, const QString &query, QStringList &page,
        QStringList &answer);
// What is shown of an answer that ask() gave: a record that strips pages
// has text already; any other page that looks like HTML becomes its text.
QStringList shownText(RequestContext &ctx, const whoisServer &server, const QStringList &answer);

// Keeps only the part of a page that matches pattern, as normalised HTML.
void applyPrestrip(QStringList &lines, const QRegularExpression &pattern);
// Page to text: aggressive removes tags only, otherwise the page is
// rendered to plain text. *cut: the conversion's time limit left the end of
// the page out.
void htmlToText(QStringList &lines, bool aggressive, bool *cut = nullptr);
// A page that looks like HTML (looksLikeHtml()) as its plain text, any
// other answer as it is.
QStringList pageText(const QStringList &lines, bool *cut = nullptr);

} // namespace Gateway
