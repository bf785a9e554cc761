#include "linkify.h"

namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || QStringView(u"._-+@%/").contains(c);
}

// Characters that may stand in a web address as answers write them.
bool isUrlChar(QChar c)
{
    if (c.isSpace() || c.category() == QChar::Other_Control)
        return false;
    return !QStringView(u"<>\"'`").contains(c);
}

bool isLocalChar(QChar c)
{
    return c.isLetterOrNumber() || QStringView(u"._%+-").contains(c);
}

bool isDomainChar(QChar c)
{
    return c.isLetterOrNumber() || QStringView(u".-_").contains(c);
}

bool startsWithAt(const QString &s, qsizetype i, QLatin1String word)
{
    return QStringView(s).mid(i, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

// End of a web address whose body starts at from: the run of address
// characters less what reads as the sentence or bracket around it.
qsizetype urlEnd(const QString &s, qsizetype from)
{
    qsizetype end = from;
    while (end < s.size() && isUrlChar(s.at(end)))
        ++end;
    while (end > from) {
        const QChar last = s.at(end - 1);
        if (QStringView(u".,;:!?*").contains(last)) {
            --end;
            continue;
        }
        const QChar open = last == QLatin1Char(')') ? QLatin1Char('(')
                         : last == QLatin1Char(']') ? QLatin1Char('[')
                         : last == QLatin1Char('}') ? QLatin1Char('{') : QChar();
        if (open.isNull())
            break;
        const QStringView body = QStringView(s).mid(from, end - from);
        if (body.count(open) >= body.count(last))
            break;
        --end;
    }
    return end;
}

bool hasLetterOrDigit(QStringView s)
{
    for (const QChar c : s) {
        if (c.isLetterOrNumber())
            return true;
    }
    return false;
}

}

QList<TextLink> findLinks(const QString &s)
{
    QList<TextLink> links;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        if (i > 0 && isWordChar(s.at(i - 1))) {
            ++i;
            continue;
        }
        // Web addresses.
        qsizetype body = -1;
        bool www = false;
        if (startsWithAt(s, i, QLatin1String("https://")))
            body = i + 8;
        else if (startsWithAt(s, i, QLatin1String("http://")))
            body = i + 7;
        else if (startsWithAt(s, i, QLatin1String("www.")) && i + 4 < n && s.at(i + 4).isLetterOrNumber()) {
            body = i + 4;
            www = true;
        }
        if (body >= 0) {
            const qsizetype end = urlEnd(s, body);
            if (end > body && hasLetterOrDigit(QStringView(s).mid(body, end - body))) {
                const QString text = s.mid(i, end - i);
                links.append({i, end - i, www ? QStringLiteral("http://") + text : text});
                i = end;
                continue;
            }
        }
        // Mail addresses, with or without "mailto:" before them.
        qsizetype local = i;
        if (startsWithAt(s, i, QLatin1String("mailto:")))
            local = i + 7;
        qsizetype at = local;
        while (at < n && isLocalChar(s.at(at)))
            ++at;
        if (at > local && at < n && s.at(at) == QLatin1Char('@')) {
            qsizetype end = at + 1;
            while (end < n && isDomainChar(s.at(end)))
                ++end;
            while (end > at + 1 && QStringView(u".-").contains(s.at(end - 1)))
                --end;
            if (end > at + 1) {
                links.append({i, end - i, QStringLiteral("mailto:") + s.mid(local, end - local)});
                i = end;
                continue;
            }
        }
        // Nothing starts here; the rest of this word starts nothing either.
        i = qMax(i + 1, at);
    }
    return links;
}
