#include "linkify.h"

#include <QStringMatcher>

namespace {
inline bool isNameChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '_'
        || u == '-';
}

inline bool isSpace(QChar c)
{
    const ushort u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f' || u == '\v';
}

// Length of a link's path part ("/" and what follows up to white space, a
// tag or a quote) at pos, or 0 when there is none.
int pathLength(const QString &s, int pos)
{
    if (pos >= s.size() || s.at(pos) != QLatin1Char('/'))
        return 0;
    int end = pos + 1;
    while (end < s.size() && !isSpace(s.at(end)) && s.at(end) != QLatin1Char('<') && s.at(end) != QLatin1Char('"'))
        ++end;
    return end - pos;
}

int nameLength(const QString &s, int pos)
{
    int end = pos;
    while (end < s.size() && isNameChar(s.at(end)))
        ++end;
    return end - pos;
}

QString webLinks(const QString &s)
{
    static const QStringMatcher http(QStringLiteral("http://"));
    QString out;
    int copied = 0;
    int from = 0;
    while ((from = http.indexIn(s, from)) >= 0) {
        const int host = nameLength(s, from + 7);
        if (host == 0) {
            ++from;
            continue;
        }
        const int end = from + 7 + host + pathLength(s, from + 7 + host);
        if (out.isEmpty())
            out.reserve(s.size() + s.size() / 8);
        out.append(QStringView(s).mid(copied, from - copied));
        const QStringView link = QStringView(s).mid(from, end - from);
        out.append(QLatin1String("<a href=\"")).append(link).append(QLatin1String("\">")).append(link).append(QLatin1String("</a>"));
        copied = from = end;
    }
    if (copied == 0)
        return s;
    out.append(QStringView(s).mid(copied));
    return out;
}

QString wwwLinks(const QString &s)
{
    static const QStringMatcher www(QStringLiteral("www."));
    QString out;
    int copied = 0;
    int from = 1;
    while ((from = www.indexIn(s, from)) >= 0) {
        const int host = nameLength(s, from + 4);
        if (from - 1 < copied || !isSpace(s.at(from - 1)) || host == 0) {
            ++from;
            continue;
        }
        const int end = from + 4 + host + pathLength(s, from + 4 + host);
        if (out.isEmpty())
            out.reserve(s.size() + s.size() / 8);
        out.append(QStringView(s).mid(copied, from - 1 - copied)); // the white space is dropped
        const QStringView link = QStringView(s).mid(from, end - from);
        out.append(QLatin1String("<a href=\"http://")).append(link).append(QLatin1String("\">")).append(link).append(QLatin1String("</a>"));
        copied = end;
        from = end + 1;
    }
    if (copied == 0)
        return s;
    out.append(QStringView(s).mid(copied));
    return out;
}

QString mailLinks(const QString &s)
{
    QString out;
    int copied = 0;
    int at = 0;
    while ((at = s.indexOf(QLatin1Char('@'), at)) >= 0) {
        int start = at;
        while (start > copied && isNameChar(s.at(start - 1)))
            --start;
        const int right = nameLength(s, at + 1);
        if (start == at || right == 0) {
            ++at;
            continue;
        }
        const int address = start;
        if (start - 7 >= copied && QStringView(s).mid(start - 7, 7) == QLatin1String("mailto:"))
            start -= 7;
        const int end = at + 1 + right;
        if (out.isEmpty())
            out.reserve(s.size() + s.size() / 8);
        out.append(QStringView(s).mid(copied, start - copied));
        out.append(QLatin1String("<a href=\"mailto:"))
            .append(QStringView(s).mid(address, end - address))
            .append(QLatin1String("\">"))
            .append(QStringView(s).mid(start, end - start))
            .append(QLatin1String("</a>"));
        copied = at = end;
    }
    if (copied == 0)
        return s;
    out.append(QStringView(s).mid(copied));
    return out;
}
}

QString makeLinks(const QString &html)
{
    return mailLinks(wwwLinks(webLinks(html)));
}
