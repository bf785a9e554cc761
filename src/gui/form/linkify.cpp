#include "linkify.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The character tests run for every character of an answer: ASCII is
// decided by a switch, and only other characters ask Qt's tables.
bool isWordChar(QChar c)
{
    switch (c.unicode()) {
    case '.': case '_': case '-': case '+': case '@': case '%': case '/':
        return true;
    default:
        return c.isLetterOrNumber();
    }
}

// Characters that may stand in a web address as answers write them.
bool isUrlChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80) {
        if (u <= 0x20 || u == 0x7F)
            return false;
        switch (u) {
        case '<': case '>': case '"': case '\'': case '`':
            return false;
        default:
            return true;
        }
    }
    return !c.isSpace() && c.category() != QChar::Other_Control;
}

bool isLocalChar(QChar c)
{
    switch (c.unicode()) {
    case '.': case '_': case '%': case '+': case '-':
        return true;
    default:
        return c.isLetterOrNumber();
    }
}

bool isDomainChar(QChar c)
{
    switch (c.unicode()) {
    case '.': case '-': case '_':
        return true;
    default:
        return c.isLetterOrNumber();
    }
}

// Case-folded as Qt's case-insensitive comparison does (so "ſ" is an "s");
// word is lower-case ASCII.
bool startsWithAt(const QString &s, qsizetype i, QLatin1String word)
{
    if (s.size() - i < word.size())
        return false;
    for (qsizetype k = 0; k < word.size(); ++k) {
        char16_t u = s.at(i + k).unicode();
        if (u >= 'A' && u <= 'Z')
            u += 'a' - 'A';
        else if (u >= 0x80)
            u = QChar(u).toCaseFolded().unicode();
        if (u != char16_t(word.at(k).unicode()))
            return false;
    }
    return true;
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

// One attempt where a word starts: a web address, else a mail address.
// Appends what it finds; returns where the next attempt may start.
qsizetype linkAt(const QString &s, qsizetype i, QList<TextLink> &links)
{
    const qsizetype n = s.size();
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
            links.append({i, end - i, i, www ? QLatin1StringView("http://") : QLatin1StringView()});
            return end;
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
            links.append({i, end - i, local, QLatin1StringView("mailto:")});
            return end;
        }
    }
    // Nothing starts here; the rest of this word starts nothing either.
    return qMax(i + 1, at);
}

// Where a link may start, at or after i: h, w or m in either case, or "@".
// Eight characters at a time where the processor allows: most of an answer
// holds none of them, and a look at every character was most of the scan.
qsizetype nextCandidate(const QChar *text, qsizetype i, qsizetype n)
{
#ifdef __SSE2__
    const __m128i caseBit = _mm_set1_epi16(0x20);
    const __m128i h = _mm_set1_epi16('h');
    const __m128i w = _mm_set1_epi16('w');
    const __m128i m = _mm_set1_epi16('m');
    const __m128i at = _mm_set1_epi16('@');
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        // Only H and h become h with the case bit set, and so for W and M.
        const __m128i folded = _mm_or_si128(v, caseBit);
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(folded, h), _mm_cmpeq_epi16(folded, w)),
                                         _mm_or_si128(_mm_cmpeq_epi16(folded, m), _mm_cmpeq_epi16(v, at)));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0)
            return i + __builtin_ctz(unsigned(mask)) / 2;
    }
#endif
    for (; i < n; ++i) {
        switch (text[i].unicode()) {
        case 'h': case 'H': case 'w': case 'W': case 'm': case 'M': case '@':
            return i;
        default:
            break;
        }
    }
    return n;
}

}

// An attempt can succeed only where a word starts with h, w or m (http,
// https, www, mailto) or where a run of mail-name characters leads to an
// "@"; every other word start fails and skips only characters that start no
// word. So the scan looks for those letters and "@" alone.
QList<TextLink> findLinks(const QString &s)
{
    QList<TextLink> links;
    const qsizetype n = s.size();
    const QChar *text = s.constData();
    auto wordStart = [text](qsizetype i) { return i == 0 || !isWordChar(text[i - 1]); };
    qsizetype next = 0; // attempts before this are inside a link or a skipped run
    for (qsizetype i = nextCandidate(text, 0, n); i < n; i = nextCandidate(text, i + 1, n)) {
        if (text[i] != QLatin1Char('@')) {
            if (i >= next && wordStart(i))
                next = linkAt(s, i, links);
            continue;
        }
        if (i < next)
            continue;
        // The start of the mail name before it; the name's later characters
        // follow name characters, so start no word.
        qsizetype start = i;
        while (start > next && isLocalChar(text[start - 1]))
            --start;
        if (start < i && wordStart(start))
            next = linkAt(s, start, links);
    }
    return links;
}
