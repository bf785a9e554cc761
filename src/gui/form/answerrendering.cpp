// Turns what the request thread reports into the answer, raw and log panes.
#include "qwhoisrequestform.h"

#include <array>

#include <QElapsedTimer>
#include <QTextBrowser>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "config/whoisserver.h"
#include "core/hostport.h"
#include "gui/app/displaystyles.h"
#include "gui/form/linkify.h"
#include "gui/form/rawtextview.h"
#include "gui/form/summarytab.h"

void QWhoisRequestForm::updateColorConfig()
{
    chunkHeaderBG = readStyleColor(Settings::Keys::chunkHeaderBG);
    chunkHeaderFG = readStyleColor(Settings::Keys::chunkHeaderFG);
    chunkHeaderStyle = readStyleFont(Settings::Keys::chunkHeaderFont);
    chunkContentBG = readStyleColor(Settings::Keys::chunkContentBG);
    chunkContentFG = readStyleColor(Settings::Keys::chunkContentFG);
    chunkContentStyle = readStyleFont(Settings::Keys::chunkContentFont);
    logStyles = LogStyles::fromSettings();
}

namespace {
// The end of the slice of text that starts at pos: after the last line end
// within max characters, so a slice ends with its line; a line longer than
// max is cut where max ends.
qsizetype sliceEnd(const QString &text, qsizetype pos, qsizetype max)
{
    const qsizetype end = qMin(text.size(), pos + max);
    if (end == text.size())
        return end;
    const qsizetype lineEnd = text.lastIndexOf(QLatin1Char('\n'), end - 1);
    return lineEnd >= pos ? lineEnd + 1 : end;
}

QString mebibytes(qsizetype chars)
{
    return QString::number(double(chars) / (1024 * 1024), 'f', 1);
}
} // namespace

QString QWhoisRequestForm::chunkTitle(const AnswerEvent &event)
{
    QString heading = event.heading.isEmpty() ? event.server : event.heading;
    // RDAP names a port in its server already; the others only carry it.
    int usualPort = 0;
    switch (event.protocol) {
    case AnswerEvent::Whois: usualPort = whoisServer::defaultPort(whoisServer::Whois); break;
    case AnswerEvent::Rwhois: usualPort = whoisServer::defaultPort(whoisServer::RWhois); break;
    case AnswerEvent::HttpGateway: usualPort = whoisServer::defaultPort(whoisServer::HttpGet); break;
    case AnswerEvent::Rdap: break;
    }
    if (usualPort != 0 && event.port != 0 && event.port != usualPort && !event.server.isEmpty()
        && heading.startsWith(event.server))
        heading = HostPort::format(event.server, event.port) + heading.mid(event.server.size());
    QString role;
    switch (event.role) {
    case AnswerEvent::Registry: role = tr("Registry"); break;
    case AnswerEvent::Registrar: role = tr("Registrar"); break;
    case AnswerEvent::Referral: role = tr("Referral"); break;
    case AnswerEvent::Fallback: role = tr("Fallback"); break;
    case AnswerEvent::UnknownRole: return heading; // a server the user named
    }
    return role + QStringLiteral(" \u2014 ") + heading;
}

QString QWhoisRequestForm::rawHeaderLine(const QString &title, qsizetype keptBytes, qsizetype totalBytes)
{
    const QString size = keptBytes != totalBytes ? tr("first %1 of %2 bytes").arg(keptBytes).arg(totalBytes)
                         : totalBytes == 1       ? tr("1 byte")
                                                 : tr("%1 bytes").arg(totalBytes);
    // A title from a remote referral must not end the line early.
    QString flat = title;
    for (QChar &c : flat) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QChar(0xFFFD);
    }
    return QStringLiteral("--- %1 (%2) ---").arg(flat, size);
}

void QWhoisRequestForm::appendChunkHeader(const QString &servName)
{
    // Inserted at the end without QTextEdit::append, which scrolls to the
    // bottom when the view is there (it is, at the start of a request): the
    // first answer's top stays in view, and a place the user scrolled to
    // stays as it is. The view's own formats go with it, as append gives.
    QTextCursor view = ui.answerTextBrowser->textCursor();
    const bool first = ui.answerTextBrowser->document()->isEmpty();
    QTextCursor cursor(ui.answerTextBrowser->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    if (!first)
        cursor.insertBlock(view.blockFormat(), view.charFormat());
    else
        cursor.setCharFormat(view.charFormat());
    // The server name can come from a referral in a remote answer.
    cursor.insertHtml(
        QStringLiteral("<table width=\"100%\" bgcolor=\"%1\" style=\"%2 color: %3;\"><tr><td align=\"center\">%4</td></tr></table>")
            .arg(chunkHeaderBG.name(), chunkHeaderStyle, chunkHeaderFG.name(), servName.toHtmlEscaped()));
    cursor.endEditBlock();
    // The view's cursor sat where the text went in and moved with it to the
    // end: a search or keyboard navigation from there showed the last answer.
    if (first) {
        view.movePosition(QTextCursor::Start);
        ui.answerTextBrowser->setTextCursor(view);
    }
}

// Every answer is text whatever it looks like (gateway pages are turned into
// text before they get here): markup in it must not become links, styles or
// tables, and links come only from the link maker.
void QWhoisRequestForm::whoisAnswerChunk(const QString &servName, const QStringList &chunk)
{
    // The part of the answer this request's budget for the formatted tab
    // still allows: whole lines while they fit, and the start of a first
    // line that alone is too long.
    const qsizetype charRoom = qMax<qsizetype>(0, FormattedCharLimit - formattedChars);
    const qsizetype lineRoom = qMax<qsizetype>(0, FormattedLineLimit - formattedLines);
    QString text;
    qsizetype shownLines = 0;
    qsizetype totalChars = 0;
    bool cut = false;
    for (const QString &line : chunk) {
        totalChars += line.size() + 1;
        if (cut)
            continue;
        const qsizetype needed = line.size() + (shownLines > 0 ? 1 : 0);
        if (shownLines < lineRoom && text.size() + needed <= charRoom) {
            if (shownLines > 0)
                text += QLatin1Char('\n');
            text += line;
            ++shownLines;
        } else {
            if (shownLines == 0 && lineRoom > 0 && charRoom > 0) {
                text = line.left(charRoom);
                shownLines = 1;
            }
            cut = true;
        }
    }
    formattedChars += text.size();
    formattedLines += shownLines;

    PendingChunk pending;
    pending.servName = servName;
    pending.text = text;
    if (cut) {
        pending.notice = tr("The formatted tab shows %1 of this answer's %2 lines (%3 of %4 MiB): it holds at most %5 lines "
                            "or %6 MiB of a request's answers. The Raw tab has the whole answer, and Save Result on the Raw "
                            "tab writes all of it.")
                             .arg(QString::number(shownLines), QString::number(chunk.size()), mebibytes(text.size()),
                                  mebibytes(totalChars), QString::number(FormattedLineLimit),
                                  mebibytes(FormattedCharLimit));
    }
    pendingChunks.append(pending);
    if (pendingChunks.size() == 1 && !cut && text.size() <= TableChars)
        renderFormattedSlice(); // the usual short answer, at once
    if (answerPending())
        renderTimer.start();
}

// A request that brought long answers has built and freed their lines and
// buffers in its thread; glibc keeps such memory for that thread unless asked
// to give it back, while the raw tab still needs as much again.
void QWhoisRequestForm::releaseFreedMemory()
{
#ifdef __GLIBC__
    QTimer::singleShot(0, this, [] { malloc_trim(0); });
#endif
}

void QWhoisRequestForm::whoisAnswer(const AnswerEvent &event)
{
    // Answers fed without Go (a request of another window's making) still
    // say what they answer when saved.
    if (requestQuery.isEmpty())
        requestQuery = event.typedQuery;
    if (!requestTime.isValid())
        requestTime = QDateTime::currentDateTime();
    const QString title = chunkTitle(event);
    // An answer without records is kept in the raw tab only.
    if (event.shown)
        whoisAnswerChunk(title + cacheNote(event), event.lines);
    if (event.fromCache)
        refreshButton->show();
    whoisRawChunk(title, event);
    summaryTab->addAnswer(event);
}

bool QWhoisRequestForm::renderFormattedSlice()
{
    if (pendingChunks.isEmpty())
        return false;
    PendingChunk &c = pendingChunks.first();
    if (!c.headerShown) {
        appendChunkHeader(c.servName);
        c.headerShown = true;
        readContentFormats();
        // The usual short answer goes in with its header, at once.
        if (c.text.size() > TableChars || !c.notice.isEmpty())
            return true;
    }
    if (c.pos < c.text.size()) {
        const bool whole = c.text.size() <= TableChars && c.notice.isEmpty();
        const qsizetype end = whole ? c.text.size() : sliceEnd(c.text, c.pos, FormattedSliceChars);
        QStringView slice = QStringView(c.text).mid(c.pos, end - c.pos);
        if (slice.endsWith(QLatin1Char('\n')))
            slice.chop(1); // the block's end ends that line
        // A line cut at the slice's end goes on in a block of its own: Qt
        // lays a block out whole at every change.
        appendAnswerText(slice, c.pos == 0);
        c.pos = end;
        if (c.pos < c.text.size() || !c.notice.isEmpty())
            return true;
    } else if (c.text.isEmpty() && c.notice.isEmpty()) {
        appendAnswerText(QStringView(), true); // an empty answer still shows its band
    }
    if (!c.notice.isEmpty()) {
        QTextCharFormat italic = contentChars;
        italic.setFontItalic(true);
        QTextCursor cursor(ui.answerTextBrowser->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock(contentBlock, italic);
        cursor.insertText(c.notice, italic);
    }
    pendingChunks.removeFirst();
    return true;
}

// The content's look, taken from the same style as HTML would give it (the
// preferences store fonts as style fragments), links in the theme's colour.
void QWhoisRequestForm::readContentFormats()
{
    QTextDocument sample;
    sample.setDefaultStyleSheet(ui.answerTextBrowser->document()->defaultStyleSheet());
    sample.setDefaultFont(ui.answerTextBrowser->document()->defaultFont());
    sample.setHtml(QStringLiteral("<p style=\"%1 color: %2; background-color: %3; margin-top: 0px; margin-bottom: 0px;\">"
                                  "x<a href=\"http://l\">l</a></p>")
                       .arg(chunkContentStyle, chunkContentFG.name(), chunkContentBG.name()));
    const QTextBlock block = sample.begin();
    contentBlock = block.blockFormat();
    auto it = block.begin();
    contentChars = it.fragment().charFormat();
    ++it;
    linkChars = it.atEnd() ? contentChars : it.fragment().charFormat();
    // Kerning and ligatures are all Latin text would get from shaping, at
    // half the cost of laying an answer out; scripts that need shaping
    // still get it.
    contentChars.setFontStyleStrategy(QFont::PreferNoShaping);
    linkChars.setFontStyleStrategy(QFont::PreferNoShaping);
}

namespace {
// A line as the answer tab shows it, the same characters plainToHtml
// writes: tabs to the next multiple of 8 and spaces as no-break spaces,
// control characters and bidirectional controls shown, not obeyed.
void putShown(QString &out, QStringView text, int &col)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\t') {
            do {
                out += QChar::Nbsp;
                ++col;
            } while (col % 8 != 0);
            continue;
        }
        if (u == ' ' || u == '\r')
            out += QChar::Nbsp;
        else if (u < 0x20)
            out += QChar(char16_t(0x2400 + u));
        else if (u == 0x7F)
            out += QChar(char16_t(0x2421));
        else if (u < 0x80)
            out += c;
        else if (c.category() == QChar::Other_Control || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            out += QStringLiteral("<U+%1>").arg(QString::number(u, 16).toUpper().rightJustified(4, QLatin1Char('0')));
        else if (c.isSpace())
            out += QChar::Nbsp;
        else
            out += c;
        ++col;
    }
}
} // namespace

// Answer text goes in as one block in the content's formats, its lines
// ended by line separators: no HTML to parse, and no table, which Qt lays out
// whole at every change (a block per line would cost a fifth more memory).
void QWhoisRequestForm::appendAnswerText(QStringView text, bool answerStart)
{
    const QString plain = text.toString();
    const QList<TextLink> links = findLinks(plain);
    QTextCursor cursor(ui.answerTextBrowser->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    if (answerStart && cursor.block().length() == 1) {
        // The empty block after the header's table.
        cursor.setBlockFormat(contentBlock);
        cursor.setBlockCharFormat(contentChars);
    } else {
        cursor.insertBlock(contentBlock, contentChars);
    }
    qsizetype nextLink = 0;
    QString shown;
    int col = 0;
    qsizetype pos = 0;
    while (pos <= plain.size()) {
        qsizetype lineEnd = plain.indexOf(QLatin1Char('\n'), pos);
        if (lineEnd < 0)
            lineEnd = plain.size();
        if (pos > 0)
            shown += QChar::LineSeparator;
        col = 0;
        qsizetype i = pos;
        // Links hold no line feed: each lies within its line.
        while (i < lineEnd) {
            const bool atLink = nextLink < links.size() && links.at(nextLink).start == i;
            const qsizetype runEnd = atLink ? links.at(nextLink).start + links.at(nextLink).length
                                            : nextLink < links.size() ? qMin(links.at(nextLink).start, lineEnd) : lineEnd;
            if (atLink) {
                cursor.insertText(shown, contentChars);
                shown.clear();
                putShown(shown, QStringView(plain).mid(i, runEnd - i), col);
                QTextCharFormat link = linkChars;
                link.setAnchorHref(links.at(nextLink).href(plain));
                cursor.insertText(shown, link);
                shown.clear();
                ++nextLink;
            } else {
                putShown(shown, QStringView(plain).mid(i, runEnd - i), col);
            }
            i = runEnd;
        }
        pos = lineEnd + 1;
    }
    cursor.insertText(shown, contentChars);
    cursor.endEditBlock();
}

void QWhoisRequestForm::whoisRawChunk(const QString &title, const AnswerEvent &event)
{
    if (rawCut)
        return;
    // The bytes as received; text made here (a window fed answers by hand)
    // has none of its own.
    const QByteArray bytes = event.raw.isEmpty() && !event.rawText.isEmpty() ? event.rawText.toUtf8() : event.raw;
    const qsizetype byteRoom = qMax<qsizetype>(0, RawCharLimit - rawBytesKept);
    RawChunk kept{title, bytes.left(byteRoom), bytes.size()};
    rawBytesKept += kept.bytes.size();
    rawChunks.append(kept);

    // A blank line between answers, each headed by its server; the text
    // of each as it was decoded. The view shares the answer's text: no copy
    // of it is made, and only the rows in sight are laid out.
    RawTextView *view = ui.rawTextBrowser;
    QString head;
    if (rawChars > 0)
        head += QLatin1Char('\n');
    head += rawHeaderLine(title, bytes.size(), bytes.size()) + QLatin1Char('\n');
    const QString &chunk = event.rawText;
    const qsizetype room = RawCharLimit - rawChars - head.size();
    if (room < 0 || chunk.size() > room) {
        const QString headKept = head.left(qMax<qsizetype>(0, RawCharLimit - rawChars));
        const QString chunkKept = chunk.left(qMax<qsizetype>(0, room));
        view->appendText(headKept);
        view->appendText(chunkKept);
        rawChars += headKept.size() + chunkKept.size();
        rawCut = true;
        // What was not kept is said at the end.
        QString note;
        if (!chunkKept.isEmpty() && !chunkKept.endsWith(QLatin1Char('\n')))
            note += QLatin1Char('\n');
        note += tr("[This request's answers exceed %1 MiB; the rest was not kept.]\n").arg(mebibytes(RawCharLimit));
        view->appendText(note);
    } else {
        view->appendText(head);
        view->appendText(chunk);
        rawChars += head.size() + chunk.size();
        if (!chunk.isEmpty() && !chunk.endsWith(QLatin1Char('\n'))) {
            view->appendText(QStringLiteral("\n"));
            ++rawChars;
        }
    }
}

bool QWhoisRequestForm::answerPending() const
{
    return !pendingChunks.isEmpty() || ui.rawTextBrowser->isIndexing();
}

void QWhoisRequestForm::finishFormattedAnswer()
{
    while (renderFormattedSlice()) {
    }
    if (!answerPending())
        renderTimer.stop();
}

void QWhoisRequestForm::renderStep()
{
    // A few slices at a time, then back to the event loop: input and paint
    // events come between them.
    QElapsedTimer spent;
    spent.start();
    do {
        if (!renderFormattedSlice())
            break;
    } while (spent.elapsed() < RenderStepMs);
    if (!answerPending())
        renderTimer.stop();
}

void QWhoisRequestForm::resetAnswerTabs()
{
    renderTimer.stop();
    pendingChunks.clear();
    rawChars = 0;
    rawChunks.clear();
    rawBytesKept = 0;
    requestQuery.clear();
    requestTime = QDateTime();
    rawCut = false;
    formattedChars = 0;
    formattedLines = 0;
    ui.answerTextBrowser->clear();
    ui.rawTextBrowser->clear();
    summaryTab->clear();
    if (browserPointSize > 0)
        ui.answerTextBrowser->setFontPointSize(browserPointSize);
}

void QWhoisRequestForm::whoisLog(const LogEvent &event)
{
    whoisMessage(logLineHtml(event, logStyles));
    summaryTab->addLog(event);
}

void QWhoisRequestForm::whoisEnded(const RequestEnd &)
{
    for (const QString &line : requestEndLines())
        whoisMessage(line);
}

void QWhoisRequestForm::whoisMessage(const QString &msg)
{
    // Log lines are HTML made here, with everything that came from a server
    // escaped.
    ui.logTextBrowser->append(QStringLiteral("<span style=\"font-size: %1pt\">%2</span>")
                                  .arg(QString::number(ui.logTextBrowser->fontPointSize(), 'g', 6), msg));
}

namespace {
#ifdef __SSE2__
// The lanes (two mask bits each) of eight characters that plainToHtml does
// not copy as they are: anything but printable ASCII, and < > &.
int specialLanes(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i atMostSpace = _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x20)), zero);
    const __m128i atMostTilde = _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x7E)), zero);
    const __m128i markup = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('<')),
                                                     _mm_cmpeq_epi16(v, _mm_set1_epi16('>'))),
                                        _mm_cmpeq_epi16(v, _mm_set1_epi16('&')));
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(atMostSpace, markup), _mm_andnot_si128(atMostTilde, _mm_set1_epi16(-1))));
}
#endif

// The most characters plainToHtml can write for these n characters, line
// feeds at newlineWorst each; anchors are counted apart. A tight bound: a
// big answer must not ask for many times the memory it will use.
qsizetype htmlWorstChars(const QChar *in, qsizetype n, qsizetype newlineWorst)
{
    // Beyond one character: spaces and carriage returns are &nbsp;, markup
    // an entity, a tab up to eight &nbsp;, anything beyond ASCII at most a
    // code in brackets.
    constexpr qsizetype spaceExtra = 5, markupExtra = 4, tabExtra = 6 * 8 - 1, wideExtra = 15;
    qsizetype spaces = 0, markup = 0, tabs = 0, newlines = 0, wide = 0;
    qsizetype i = 0;
#ifdef __SSE2__
    // Counted in 16-bit lanes, emptied before they can overflow.
    while (i + 8 <= n) {
        __m128i sp = _mm_setzero_si128(), mk = sp, tb = sp, nl = sp, wd = sp;
        const qsizetype blocks = qMin<qsizetype>((n - i) / 8, 4096);
        for (qsizetype b = 0; b < blocks; ++b, i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
            // Each comparison gives -1 in a lane that matches.
            sp = _mm_add_epi16(sp, _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(' ')),
                                                _mm_cmpeq_epi16(v, _mm_set1_epi16('\r'))));
            mk = _mm_add_epi16(mk, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('<')),
                                                             _mm_cmpeq_epi16(v, _mm_set1_epi16('>'))),
                                                _mm_cmpeq_epi16(v, _mm_set1_epi16('&'))));
            tb = _mm_add_epi16(tb, _mm_cmpeq_epi16(v, _mm_set1_epi16('\t')));
            nl = _mm_add_epi16(nl, _mm_cmpeq_epi16(v, _mm_set1_epi16('\n')));
            wd = _mm_add_epi16(wd, _mm_andnot_si128(_mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x7F)),
                                                                    _mm_setzero_si128()),
                                                    _mm_set1_epi16(-1)));
        }
        auto total = [](__m128i lanes) {
            alignas(16) qint16 c[8];
            _mm_store_si128(reinterpret_cast<__m128i *>(c), lanes);
            qsizetype sum = 0;
            for (const qint16 x : c)
                sum -= x;
            return sum;
        };
        spaces += total(sp);
        markup += total(mk);
        tabs += total(tb);
        newlines += total(nl);
        wide += total(wd);
    }
#endif
    for (; i < n; ++i) {
        const char16_t u = in[i].unicode();
        spaces += u == ' ' || u == '\r';
        markup += u == '<' || u == '>' || u == '&';
        tabs += u == '\t';
        newlines += u == '\n';
        wide += u >= 0x80;
    }
    // A line feed writes no character of its own but its break.
    return n - newlines + newlines * newlineWorst + spaces * spaceExtra + markup * markupExtra + tabs * tabExtra
        + wide * wideExtra;
}
} // namespace

QString QWhoisRequestForm::plainToHtml(const QString &plain, const QString &style, bool lineBreaksOnly)
{
    const QString paraOpen = style.isEmpty() ? QStringLiteral("<p>") : QStringLiteral("<p style=\"%1\">").arg(style);
    const QString paraBreak = QStringLiteral(" </p>\n");
    const QString lineBreak = QStringLiteral(" <br>\n");

    // Links come from the text, before anything is escaped.
    const QList<TextLink> links = findLinks(plain);

    // One pass into a buffer sized for the worst case of each character.
    const qsizetype n = plain.size();
    const qsizetype newlineWorst = paraOpen.size() + 8;
    qsizetype worst = paraOpen.size() + 4 + htmlWorstChars(plain.constData(), n, newlineWorst);
    // An anchor: <a href=" and prefix, the address escaped, "> and </a>.
    for (const TextLink &l : links)
        worst += l.length * 6 + 32;
    QString html(worst, Qt::Uninitialized);
    QChar *out = html.data();
    auto put = [&out](const QString &text) {
        memcpy(static_cast<void *>(out), text.constData(), size_t(text.size()) * sizeof(QChar));
        out += text.size();
    };
    // The entities, written in place: most characters of an answer are
    // letters and spaces, and a call per space costs more than the space.
    auto putEntity = [&out](const char16_t(&text)[7]) {
        for (int k = 0; k < 6; ++k)
            *out++ = QChar(text[k]);
    };

    // The address escaped as an attribute, straight into the buffer.
    auto putAnchor = [&](const TextLink &l) {
        put(QStringLiteral("<a href=\""));
        for (const char c : l.prefix)
            *out++ = QLatin1Char(c);
        for (qsizetype k = l.hrefStart; k < l.start + l.length; ++k) {
            switch (plain.at(k).unicode()) {
            case '<': put(QStringLiteral("&lt;")); break;
            case '>': put(QStringLiteral("&gt;")); break;
            case '&': put(QStringLiteral("&amp;")); break;
            case '"': put(QStringLiteral("&quot;")); break;
            default: *out++ = plain.at(k); break;
            }
        }
        put(QStringLiteral("\">"));
    };

    put(paraOpen);
    int col = 0;
    qsizetype nextLink = 0;
    bool inLink = false;
    // Where the next anchor opens or the open one closes: one comparison per
    // character. Links hold no line feed, so no run of them is skipped past
    // a boundary.
    qsizetype boundary = links.isEmpty() ? n : links.constFirst().start;
    const QChar *in = plain.constData();
    for (qsizetype i = 0; i < n; ++i) {
        // Printable ASCII but for <, > and &, most of an answer, goes as it
        // is, up to the next link's edge, in a loop of its own.
        while (i < boundary) {
#ifdef __SSE2__
            if (i + 8 <= n) {
                // Eight at a time; the store may write past the run, never
                // past the buffer (the eight characters' worst is room
                // enough), and what follows the run overwrites it.
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
                const int special = specialLanes(v);
                const qsizetype run = qMin<qsizetype>(special == 0 ? 8 : __builtin_ctz(unsigned(special)) / 2, boundary - i);
                out += run;
                col += int(run);
                i += run;
                if (run < 8)
                    break;
                continue;
            }
#endif
            const char16_t u = in[i].unicode();
            if (u <= ' ' || u >= 0x7F || u == '<' || u == '>' || u == '&')
                break;
            *out++ = in[i];
            ++col;
            ++i;
        }
        if (i == n)
            break;
        const QChar c = in[i];
        if (i == boundary) {
            if (inLink) {
                put(QStringLiteral("</a>"));
                ++nextLink;
                inLink = false;
            }
            if (nextLink < links.size() && links.at(nextLink).start == i) {
                putAnchor(links.at(nextLink));
                inLink = true;
            }
            boundary = inLink ? links.at(nextLink).start + links.at(nextLink).length
                              : nextLink < links.size() ? links.at(nextLink).start : n;
        }
        switch (c.unicode()) {
        case '\n': {
            if (lineBreaksOnly) {
                put(lineBreak);
                col = 0;
                continue;
            }
            int count = 1;
            while (i + 1 < n && in[i + 1] == QLatin1Char('\n')) {
                ++count;
                ++i;
            }
            if (count == 1) {
                put(lineBreak);
            } else {
                put(paraBreak);
                for (int k = 0; k < count - 2; ++k)
                    put(lineBreak);
                *out++ = QLatin1Char(' ');
                put(paraOpen);
            }
            col = 0;
            continue;
        }
        case '\t':
            putEntity(u"&nbsp;");
            ++col;
            while (col % 8 != 0) {
                putEntity(u"&nbsp;");
                ++col;
            }
            continue; // col is at the tab stop already
        case '<':
            put(QStringLiteral("&lt;"));
            break;
        case '>':
            put(QStringLiteral("&gt;"));
            break;
        case '&':
            put(QStringLiteral("&amp;"));
            break;
        case '\r':
            putEntity(u"&nbsp;");
            break;
        default:
            // Control characters are shown, not obeyed: C0 and DEL as their
            // control pictures, C1 by code. Bidirectional embeddings,
            // overrides and isolates are shown by code too, so a server
            // cannot reorder what the reader sees.
            if (c.unicode() < 0x80) {
                // ASCII alone, without the table look-ups below.
                if (c.unicode() < 0x20)
                    *out++ = QChar(char16_t(0x2400 + c.unicode()));
                else if (c.unicode() == 0x7F)
                    *out++ = QChar(char16_t(0x2421));
                else if (c.unicode() == ' ')
                    putEntity(u"&nbsp;");
                else
                    *out++ = c;
            } else if (c.category() == QChar::Other_Control || (c.unicode() >= 0x202A && c.unicode() <= 0x202E)
                || (c.unicode() >= 0x2066 && c.unicode() <= 0x2069)) {
                if (c.unicode() < 0x20)
                    *out++ = QChar(char16_t(0x2400 + c.unicode()));
                else if (c.unicode() == 0x7F)
                    *out++ = QChar(char16_t(0x2421));
                else
                    put(QStringLiteral("&lt;U+%1&gt;").arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'))));
            } else if (c.isSpace()) {
                putEntity(u"&nbsp;");
            } else {
                *out++ = c;
            }
            break;
        }
        ++col;
    }
    if (inLink)
        put(QStringLiteral("</a>"));
    if (col != 0)
        put(QStringLiteral("</p>"));
    html.truncate(out - html.constData());
    return html;
}
