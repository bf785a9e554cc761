// HTML to readable text on libxml2's HTML parser: libxml2 builds the tree
// (tag soup, implied and unclosed tags, entities), one loop walks it in
// document order (no recursion on the depth of the page) and writes lines.

#include "htmltext.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QRegularExpression>

#include <climits>
#include <memory>
#include <vector>

#include "engine/xmllibrary.h"

namespace {

// --- libxml2 ---------------------------------------------------------------

using engine::XmlLibrary;

// Only made once the library is open.
struct XmlFree
{
    void operator()(xmlDoc *doc) const { XmlLibrary::get()->freeDoc(doc); }
    void operator()(htmlParserCtxtPtr ctxt) const { XmlLibrary::get()->htmlFreeParserCtxt(ctxt); }
};
using DocPtr = std::unique_ptr<xmlDoc, XmlFree>;

// Upper-case names of the four basic entities: browsers know them, libxml2
// does not.
const char *const upperCaseEntities[] = {"AMP", "LT", "GT", "QUOT"};

// Elements deeper than this are not made: their text goes to the element
// at this depth. libxml2's tree builder would stop the whole page there.
constexpr int MaxTreeDepth = 256;
// Open elements libxml2 itself tracks (each end tag is looked for among
// them); past this the page ends there, its text up to there kept.
constexpr int MaxOpenElements = 16384;
// The page goes to the parser in pieces of this size, the time limit looked
// at in between.
constexpr int ParseChunk = 64 * 1024;

// What the element callbacks share through the parser context: the library
// and the elements opened beyond MaxTreeDepth and not yet closed. libxml2
// closes elements in the reverse order it opens them, so the skipped ones
// are always the innermost: a count pairs them up.
struct ParseState
{
    const XmlLibrary *xml;
    int skipped = 0;
};

ParseState &stateOf(void *ctx)
{
    return *static_cast<ParseState *>(static_cast<htmlParserCtxtPtr>(ctx)->_private);
}

int &skippedOf(void *ctx)
{
    return stateOf(ctx).skipped;
}

void boundedStartElement(void *ctx, const xmlChar *name, const xmlChar **attributes)
{
    auto *ctxt = static_cast<htmlParserCtxtPtr>(ctx);
    const XmlLibrary *xml = stateOf(ctx).xml;
    if (ctxt->nameNr > MaxOpenElements) {
        xml->stopParser(ctxt);
    } else if (skippedOf(ctx) > 0 || ctxt->nodeNr >= MaxTreeDepth) {
        ++skippedOf(ctx);
    } else if (ctxt->nodeNr == MaxTreeDepth - 1) {
        // The deepest element made is a plain block, whatever was asked for,
        // so that the text flattened into it is never hidden.
        xml->sax2StartElement(ctx, reinterpret_cast<const xmlChar *>("div"), nullptr);
    } else {
        xml->sax2StartElement(ctx, name, attributes);
    }
}

void boundedEndElement(void *ctx, const xmlChar *name)
{
    if (skippedOf(ctx) > 0)
        --skippedOf(ctx);
    else
        stateOf(ctx).xml->sax2EndElement(ctx, name);
}

// Recover from anything, say nothing, fetch nothing. The parse ends (what
// was parsed is kept) when deadline passes; *cut then says so. libxml2 also
// cuts text nodes at 10 MB. Null without the library.
DocPtr parseHtml(QString html, const QDeadlineTimer &deadline, bool *cut = nullptr)
{
    const XmlLibrary *xml = XmlLibrary::get();
    if (!xml)
        return DocPtr();
    for (const char *name : upperCaseEntities) {
        const QString upper = QLatin1Char('&') + QLatin1String(name) + QLatin1Char(';');
        if (html.contains(upper))
            html.replace(upper, upper.toLower());
    }
    const QByteArray utf8 = html.toUtf8();
    if (utf8.isEmpty() || utf8.size() > INT_MAX)
        return DocPtr();
    htmlSAXHandler sax{};
    xml->sax2InitHtmlDefaultSAXHandler(&sax);
    sax.startElement = boundedStartElement;
    sax.endElement = boundedEndElement;
    ParseState state{xml};
    // The first piece goes with the context so that libxml2 sees the start
    // of the page at once; the encoding is given.
    const int first = int(qMin<qsizetype>(utf8.size(), 4));
    std::unique_ptr<htmlParserCtxt, XmlFree> ctxt(
        xml->htmlCreatePushParserCtxt(&sax, nullptr, utf8.constData(), first, nullptr, XML_CHAR_ENCODING_UTF8));
    if (!ctxt)
        return DocPtr();
    ctxt->_private = &state;
    xml->htmlCtxtUseOptions(ctxt.get(), HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING
                                       | HTML_PARSE_NONET | HTML_PARSE_NODEFDTD);
    for (qsizetype at = first; at < utf8.size() && !ctxt->disableSAX; at += ParseChunk) {
        if (deadline.hasExpired()) {
            if (cut)
                *cut = true;
            break;
        }
        xml->htmlParseChunk(ctxt.get(), utf8.constData() + at, int(qMin<qsizetype>(ParseChunk, utf8.size() - at)), 0);
    }
    xml->htmlParseChunk(ctxt.get(), nullptr, 0, 1);
    DocPtr doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    return doc;
}

// References 128-159 mean Windows-1252 on the web, as browsers read them.
QChar fromWindows1252(QChar c)
{
    static const char16_t table[32] = {
        0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
        0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178,
    };
    const char16_t u = c.unicode();
    return u >= 0x80 && u <= 0x9f ? QChar(table[u - 0x80]) : c;
}

// --- the text --------------------------------------------------------------

enum class Kind : quint8 { Inline, Block, Cell, Break, Rule, Pre, Hidden };

// What an element does to the lines; unknown elements are inline.
Kind kindOf(const xmlNode *element)
{
    static const QHash<QByteArray, Kind> kinds = [] {
        QHash<QByteArray, Kind> k;
        for (const char *name : {"address", "article", "aside", "blockquote", "body", "caption", "center", "dd",
                                 "details", "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure",
                                 "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "html",
                                 "legend", "li", "main", "menu", "nav", "ol", "p", "section", "summary", "table",
                                 "tbody", "tfoot", "thead", "tr", "ul"})
            k.insert(name, Kind::Block);
        for (const char *name : {"pre", "listing", "plaintext", "textarea", "xmp"})
            k.insert(name, Kind::Pre);
        for (const char *name : {"head", "script", "select", "style", "template", "title"})
            k.insert(name, Kind::Hidden);
        k.insert("td", Kind::Cell);
        k.insert("th", Kind::Cell);
        k.insert("br", Kind::Break);
        k.insert("hr", Kind::Rule);
        return k;
    }();
    const char *name = reinterpret_cast<const char *>(element->name);
    return kinds.value(QByteArray::fromRawData(name, qstrlen(name)), Kind::Inline);
}

// Lines written as a reader wants them. Line ends are kept pending until
// text follows, so that nothing leads or trails and nested blocks end one
// line, not several; at most one empty line in a row.
class LineWriter
{
public:
    // A block starts or ends.
    void edge()
    {
        if (endLine() && m_out.size() > m_lineStart)
            m_breaks = qMax(m_breaks, 1);
    }
    // <br>, or a line end in <pre>.
    void lineBreak()
    {
        if (endLine() && !m_out.isEmpty())
            m_breaks = qMin(m_breaks + 1, 2);
    }
    // <hr>: an empty line.
    void rule()
    {
        if (endLine() && !m_out.isEmpty())
            m_breaks = 2;
    }
    // A table cell: the cells of a row share its line, a tab between them;
    // the line ends that closed the cell before go.
    void cellStart(bool firstInRow)
    {
        if (firstInRow) {
            edge();
        } else {
            if (m_out.size() > m_lastCell)
                m_breaks = 0;
            ++m_tabs;
        }
        m_space = false;
        m_cells.push_back(m_out.size());
    }
    // Text after a cell, outside any, is set off by a space.
    void cellEnd()
    {
        if (!m_cells.empty()) {
            m_lastCell = m_cells.back();
            m_cells.pop_back();
        }
        m_space = true;
    }

    // Outside <pre> a run of white space is one space; in it only line ends
    // count, and carriage returns go.
    void text(QStringView text, bool pre)
    {
        auto isSpace = [pre](char16_t u) {
            return u == '\n' || u == '\r' || (!pre && (u == ' ' || u == '\t' || u == '\f'));
        };
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype start = i;
            while (i < text.size() && !isSpace(text.at(i).unicode()))
                ++i;
            write(text.mid(start, i - start));
            for (; i < text.size() && isSpace(text.at(i).unicode()); ++i) {
                if (!pre)
                    m_space = true;
                else if (text.at(i) == QLatin1Char('\n'))
                    lineBreak();
            }
        }
    }

    QString result() { return m_out.replace(QChar(QChar::Nbsp), QLatin1Char(' ')); }

private:
    // Until a cell holds text, the blocks and breaks in it start no line.
    // Empty cells at the end of a row leave no tab.
    bool endLine()
    {
        m_space = false;
        if (!m_cells.empty() && m_out.size() == m_cells.back())
            return false;
        m_tabs = 0;
        return true;
    }

    void write(QStringView s)
    {
        if (s.isEmpty())
            return;
        if (m_breaks > 0 && !m_out.isEmpty()) {
            m_out += QString(m_breaks, QLatin1Char('\n'));
            m_lineStart = m_out.size();
            m_space = false;
        }
        m_breaks = 0;
        if (m_tabs > 0) {
            m_out += QString(m_tabs, QLatin1Char('\t'));
            m_tabs = 0;
            m_space = false;
        }
        if (m_space && m_out.size() > m_lineStart)
            m_out += QLatin1Char(' ');
        m_space = false;
        const qsizetype at = m_out.size();
        m_out += s;
        for (qsizetype i = at; i < m_out.size(); ++i)
            m_out[i] = fromWindows1252(m_out.at(i));
    }

    QString m_out;
    qsizetype m_lineStart = 0;
    int m_breaks = 0; // line ends to come before the next text
    int m_tabs = 0;   // cell separators to come before the next text
    bool m_space = false;
    std::vector<qsizetype> m_cells; // where each open cell started in m_out
    qsizetype m_lastCell = 0;       // where the last closed cell started
};

// The page's text, walking libxml2's tree in document order; the walk ends
// (*cut set) when the deadline passes.
QString textOf(xmlDoc *doc, const QDeadlineTimer &deadline, bool *cut)
{
    LineWriter out;
    int pre = 0; // open <pre>-like elements
    auto enter = [&](const xmlNode *element, Kind kind) {
        switch (kind) {
        case Kind::Block: out.edge(); break;
        case Kind::Pre: out.edge(); ++pre; break;
        case Kind::Break: out.lineBreak(); break;
        case Kind::Rule: out.rule(); break;
        case Kind::Cell: {
            const xmlNode *before = element->prev;
            while (before && before->type != XML_ELEMENT_NODE)
                before = before->prev;
            out.cellStart(!before || kindOf(before) != Kind::Cell);
            break;
        }
        default: break;
        }
    };
    auto leave = [&](Kind kind) {
        if (kind == Kind::Block || kind == Kind::Pre)
            out.edge();
        if (kind == Kind::Pre)
            --pre;
        if (kind == Kind::Cell)
            out.cellEnd();
    };
    xmlNode *node = doc->children;
    for (quint32 step = 1; node; ++step) {
        if (step % 1024 == 0 && deadline.hasExpired()) {
            *cut = true;
            break;
        }
        bool descend = false;
        if (node->type == XML_ELEMENT_NODE) {
            const Kind kind = kindOf(node);
            if (kind != Kind::Hidden) {
                enter(node, kind);
                descend = node->children != nullptr;
                if (!descend)
                    leave(kind);
            }
        } else if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content) {
            const char *text = reinterpret_cast<const char *>(node->content);
            // A line end right after <pre> is not content; libxml2 keeps it.
            if (!node->prev && node->parent && kindOf(node->parent) == Kind::Pre)
                text += text[0] == '\r' && text[1] == '\n' ? 2 : text[0] == '\n' ? 1 : 0;
            out.text(QString::fromUtf8(text), pre > 0);
        }
        if (descend) {
            node = node->children;
            continue;
        }
        while (node && !node->next) {
            node = node->parent;
            if (!node || node->type != XML_ELEMENT_NODE)
                node = nullptr;
            else
                leave(kindOf(node));
        }
        if (node)
            node = node->next;
    }
    return out.result();
}

} // namespace

QString htmlToPlainText(const QString &html, int budgetMs, bool *cut)
{
    const QDeadlineTimer deadline(budgetMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(budgetMs));
    // Parsing gets two thirds, so that what it read can still become text.
    const QDeadlineTimer parsing(budgetMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(budgetMs * 2 / 3));
    // Without the library (the package depends on it): the tags removed.
    if (!XmlLibrary::get()) {
        if (cut)
            *cut = false;
        return decodeHtmlEntities(stripTags(html));
    }
    bool timeUp = false;
    QString text;
    if (const DocPtr doc = parseHtml(html, parsing, &timeUp))
        text = textOf(doc.get(), deadline, &timeUp);
    if (cut)
        *cut = timeUp;
    return text;
}

QString normalizedHtmlFragment(const QString &fragment)
{
    const DocPtr doc = parseHtml(fragment, QDeadlineTimer(HtmlTextBudgetMs));
    if (!doc)
        return QStringLiteral("<html><body></body></html>");
    // No encoder: UTF-8 out as libxml2 holds it (its default for HTML would
    // write every non-ASCII letter as an entity).
    const XmlLibrary *xml = XmlLibrary::get();
    xmlOutputBuffer *out = xml->allocOutputBuffer(nullptr);
    if (!out)
        return QString();
    xml->htmlDocContentDumpFormatOutput(out, doc.get(), "UTF-8", 0);
    xml->outputBufferFlush(out);
    QString html = QString::fromUtf8(reinterpret_cast<const char *>(xml->outputBufferGetContent(out)),
                                     qsizetype(xml->outputBufferGetSize(out)));
    xml->outputBufferClose(out);
    while (html.endsWith(QLatin1Char('\n')))
        html.chop(1);
    return html;
}

bool looksLikeHtml(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    const QStringView rest = QStringView(text).mid(start);
    if (rest.startsWith(QLatin1String("<!doctype"), Qt::CaseInsensitive)
        || rest.startsWith(QLatin1String("<?xml"), Qt::CaseInsensitive))
        return true;
    static const QRegularExpression tag(QStringLiteral("<\\/?([A-Za-z0-9]{1,16})(?=[>/\\s])"),
                                        QRegularExpression::UseUnicodePropertiesOption);
    const XmlLibrary *xml = nullptr;
    for (auto it = tag.globalMatch(rest.left(rest.indexOf(QLatin1Char('\n')))); it.hasNext();) {
        const QByteArray name = it.next().captured(1).toLatin1().toLower();
        // Opened at the first name that may be a tag; without it, no name is.
        if (!xml && !(xml = XmlLibrary::get()))
            return false;
        if (xml->htmlTagLookup(reinterpret_cast<const xmlChar *>(name.constData())))
            return true;
    }
    return false;
}

QString stripTags(const QString &html)
{
    static const QRegularExpression tag(QStringLiteral("<\\/?[^>]*>"));
    QString text = html;
    text.remove(tag);
    return text;
}

QString decodeHtmlEntities(const QString &text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    // Names and numbers are short; a ";" further on belongs to something else.
    static const QRegularExpression reference(
        QStringLiteral("&(?:#([0-9]{1,7})|#[xX]([0-9a-fA-F]{1,6})|([0-9A-Za-z]{1,31}));"));
    const XmlLibrary *xml = nullptr;
    QString out;
    qsizetype done = 0;
    for (auto it = reference.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        char32_t code = 0;
        if (m.hasCaptured(3)) {
            QByteArray name = m.captured(3).toLatin1();
            for (const char *upper : upperCaseEntities)
                name = name == upper ? name.toLower() : name;
            // Without the library a name stays as written.
            if (!xml)
                xml = XmlLibrary::get();
            const htmlEntityDesc *entity =
                xml ? xml->htmlEntityLookup(reinterpret_cast<const xmlChar *>(name.constData())) : nullptr;
            code = entity ? entity->value : 0;
        } else {
            code = m.hasCaptured(1) ? m.captured(1).toUInt() : m.captured(2).toUInt(nullptr, 16);
        }
        if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            continue;
        if (code >= 0x80 && code <= 0x9f)
            code = fromWindows1252(QChar(char16_t(code))).unicode();
        out += QStringView(text).mid(done, m.capturedStart() - done);
        out += QString::fromUcs4(&code, 1);
        done = m.capturedEnd();
    }
    out += QStringView(text).mid(done);
    return out;
}
