// HTML to text on libxml2's HTML parser.
//
// Users have always read gateway pages as QTextDocument::toPlainText() shows
// them, so the conversion keeps QTextDocument's way of laying out a page:
// libxml2 builds the tree (tag soup, implied and unclosed tags, entities),
// the tree is flattened into the node list QTextDocument's HTML reader works
// on, and that reader's block logic runs over it, writing text instead of a
// document. Both steps are loops over flat lists: no recursion on the depth
// of the page.

#include "htmltext.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QRegularExpression>

#include <climits>
#include <memory>
#include <vector>

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>

namespace {

// --- libxml2 ---------------------------------------------------------------

struct DocFree
{
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

void initLibxml()
{
    // Once per process, before any thread parses.
    static const bool done = [] {
        xmlInitParser();
        return true;
    }();
    Q_UNUSED(done)
}

// Upper-case names of the four basic entities: browsers and QTextDocument
// know them, libxml2 does not.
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

struct ParseState
{
    int skipped = 0; // elements opened beyond MaxTreeDepth and not yet closed
};

ParseState *stateOf(void *ctx)
{
    return static_cast<ParseState *>(static_cast<htmlParserCtxtPtr>(ctx)->_private);
}

void boundedStartElement(void *ctx, const xmlChar *name, const xmlChar **attributes)
{
    auto *ctxt = static_cast<htmlParserCtxtPtr>(ctx);
    ParseState *state = stateOf(ctx);
    if (ctxt->nameNr > MaxOpenElements) {
        xmlStopParser(ctxt);
        return;
    }
    // libxml2 closes elements in the reverse order it opens them, so the
    // skipped ones are always the innermost: a count pairs them up.
    if (state->skipped > 0 || ctxt->nodeNr >= MaxTreeDepth) {
        ++state->skipped;
        return;
    }
    // The deepest element made is a plain block, whatever was asked for: the
    // text flattened into it is shown even where a row or table would drop it.
    if (ctxt->nodeNr == MaxTreeDepth - 1) {
        xmlSAX2StartElement(ctx, reinterpret_cast<const xmlChar *>("div"), nullptr);
        return;
    }
    xmlSAX2StartElement(ctx, name, attributes);
}

void boundedEndElement(void *ctx, const xmlChar *name)
{
    ParseState *state = stateOf(ctx);
    if (state->skipped > 0) {
        --state->skipped;
        return;
    }
    xmlSAX2EndElement(ctx, name);
}

struct CtxtFree
{
    void operator()(htmlParserCtxtPtr ctxt) const { htmlFreeParserCtxt(ctxt); }
};

// Recover from anything, say nothing, fetch nothing. Bounded: elements
// beyond MaxTreeDepth are flattened into their ancestor at that depth, and
// the parse ends (what was parsed is kept) when deadline passes; *cut then
// says so. libxml2 also cuts text nodes at 10 MB.
DocPtr parseHtml(QString html, const QDeadlineTimer &deadline = QDeadlineTimer(QDeadlineTimer::Forever),
                 bool *cut = nullptr)
{
    initLibxml();
    for (const char *name : upperCaseEntities) {
        const QString upper = QLatin1Char('&') + QLatin1String(name) + QLatin1Char(';');
        if (html.contains(upper))
            html.replace(upper, upper.toLower());
    }
    const QByteArray utf8 = html.toUtf8();
    if (utf8.isEmpty() || utf8.size() > INT_MAX)
        return DocPtr();
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET
                        | HTML_PARSE_NODEFDTD;
    htmlSAXHandler sax{};
    xmlSAX2InitHtmlDefaultSAXHandler(&sax);
    sax.startElement = boundedStartElement;
    sax.endElement = boundedEndElement;
    ParseState state;
    // The first piece goes with the context so that libxml2 sees the start
    // of the page at once; the encoding is given.
    const int first = int(qMin<qsizetype>(utf8.size(), 4));
    std::unique_ptr<htmlParserCtxt, CtxtFree> ctxt(
        htmlCreatePushParserCtxt(&sax, nullptr, utf8.constData(), first, nullptr, XML_CHAR_ENCODING_UTF8));
    if (!ctxt)
        return DocPtr();
    ctxt->_private = &state;
    htmlCtxtUseOptions(ctxt.get(), options);
    qsizetype at = first;
    while (at < utf8.size() && !ctxt->disableSAX) {
        if (deadline.hasExpired()) {
            if (cut)
                *cut = true;
            break;
        }
        const int n = int(qMin<qsizetype>(ParseChunk, utf8.size() - at));
        htmlParseChunk(ctxt.get(), utf8.constData() + at, n, 0);
        at += n;
    }
    htmlParseChunk(ctxt.get(), nullptr, 0, 1);
    DocPtr doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    return doc;
}

QString fromXml(const xmlChar *s)
{
    return s ? QString::fromUtf8(reinterpret_cast<const char *>(s)) : QString();
}

// References 128-159 mean Windows-1252 on the web; QTextDocument reads them so.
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

// --- the node list ---------------------------------------------------------

enum class Display : quint8 { Inline, Block, Table, None };

// The elements whose handling differs; every other known element is plain
// inline markup. Unknown elements (form, header, nav, ...) are inline too:
// QTextDocument knows no more than these.
enum class Tag : quint8 {
    Text, // no element: text that follows a closed element
    Unknown,
    Inline,
    Block,
    Hidden,
    Br,
    Caption,
    Div,
    Dd,
    Dl,
    Dt,
    Hr,
    Img,
    Ol,
    Pre,
    Table,
    Tbody,
    Td,
    Tfoot,
    Th,
    Thead,
    Tr,
    Ul,
};

struct Element
{
    Tag tag;
    Display display;
};

Element lookupElement(const QByteArray &name)
{
    static const QHash<QByteArray, Element> elements = {
        {"a", {Tag::Inline, Display::Inline}},        {"address", {Tag::Inline, Display::Inline}},
        {"b", {Tag::Inline, Display::Inline}},        {"big", {Tag::Inline, Display::Inline}},
        {"blockquote", {Tag::Block, Display::Block}}, {"body", {Tag::Block, Display::Block}},
        {"br", {Tag::Br, Display::Inline}},           {"caption", {Tag::Caption, Display::Block}},
        {"center", {Tag::Block, Display::Block}},     {"cite", {Tag::Inline, Display::Inline}},
        {"code", {Tag::Inline, Display::Inline}},     {"dd", {Tag::Dd, Display::Block}},
        {"dfn", {Tag::Inline, Display::Inline}},      {"div", {Tag::Div, Display::Block}},
        {"dl", {Tag::Dl, Display::Block}},            {"dt", {Tag::Dt, Display::Block}},
        {"em", {Tag::Inline, Display::Inline}},       {"font", {Tag::Inline, Display::Inline}},
        {"h1", {Tag::Block, Display::Block}},         {"h2", {Tag::Block, Display::Block}},
        {"h3", {Tag::Block, Display::Block}},         {"h4", {Tag::Block, Display::Block}},
        {"h5", {Tag::Block, Display::Block}},         {"h6", {Tag::Block, Display::Block}},
        {"head", {Tag::Hidden, Display::None}},       {"hr", {Tag::Hr, Display::Block}},
        {"html", {Tag::Inline, Display::Inline}},     {"i", {Tag::Inline, Display::Inline}},
        {"img", {Tag::Img, Display::Inline}},         {"kbd", {Tag::Inline, Display::Inline}},
        {"li", {Tag::Block, Display::Block}},            {"link", {Tag::Hidden, Display::None}},
        {"meta", {Tag::Hidden, Display::None}},       {"nobr", {Tag::Inline, Display::Inline}},
        {"ol", {Tag::Ol, Display::Block}},            {"p", {Tag::Block, Display::Block}},
        {"pre", {Tag::Pre, Display::Block}},          {"qt", {Tag::Block, Display::Block}},
        {"s", {Tag::Inline, Display::Inline}},        {"samp", {Tag::Inline, Display::Inline}},
        {"script", {Tag::Hidden, Display::None}},     {"small", {Tag::Inline, Display::Inline}},
        {"span", {Tag::Inline, Display::Inline}},     {"strong", {Tag::Inline, Display::Inline}},
        {"style", {Tag::Hidden, Display::None}},      {"sub", {Tag::Inline, Display::Inline}},
        {"sup", {Tag::Inline, Display::Inline}},      {"table", {Tag::Table, Display::Table}},
        {"tbody", {Tag::Tbody, Display::Table}},      {"td", {Tag::Td, Display::Block}},
        {"tfoot", {Tag::Tfoot, Display::Table}},      {"th", {Tag::Th, Display::Block}},
        {"thead", {Tag::Thead, Display::Table}},      {"title", {Tag::Hidden, Display::None}},
        {"tr", {Tag::Tr, Display::Table}},            {"tt", {Tag::Inline, Display::Inline}},
        {"u", {Tag::Inline, Display::Inline}},        {"ul", {Tag::Ul, Display::Block}},
        {"var", {Tag::Inline, Display::Inline}},
    };
    return elements.value(name, Element{Tag::Unknown, Display::Inline});
}

struct Node
{
    int parent = 0;
    int depth = 0;
    Tag tag = Tag::Text;
    Display display = Display::Inline;
    bool pre = false;       // white space kept (inside <pre>)
    bool synthetic = false; // a table or row put in for a cell that had none
    int colSpan = 1;
    int rowSpan = 1;
    std::vector<int> children; // elements only
    QString text;              // the text right after the tag (or after the closed element)

    bool isBlock() const { return display == Display::Block; }
    bool isTableCell() const { return tag == Tag::Td || tag == Tag::Th; }
    bool isElement() const { return tag != Tag::Text; }
};

int spanAttribute(xmlNode *element, const char *name, int limit)
{
    xmlChar *value = xmlGetProp(element, reinterpret_cast<const xmlChar *>(name));
    if (!value)
        return 1;
    bool ok = false;
    const int n = fromXml(value).trimmed().toInt(&ok);
    xmlFree(value);
    return ok && n > 1 ? qMin(n, limit) : 1;
}

// The node list as QTextDocument's HTML reader builds it: an element node
// holds the text right after its start tag; the text after an element's end
// tag goes into a new text node, child of the element's parent. libxml2's
// tree is walked in document order and replayed as tags and text.
class NodeList
{
public:
    NodeList()
    {
        m_nodes.emplace_back(); // the document
        m_open.push_back({0, false});
    }

    void startElement(xmlNode *element)
    {
        const QByteArray name(reinterpret_cast<const char *>(element->name));
        const Element e = lookupElement(name.toLower());
        int parent = m_open.back().index;
        // A cell or row without a table got one of its own (below): cells
        // and rows that follow go on in it, as QTextDocument has it.
        const int last = int(m_nodes.size()) - 1;
        const int current = m_nodes.back().isElement() ? last : m_nodes.back().parent;
        for (int p = current; p > 0 && m_nodes[size_t(p)].synthetic; p = m_nodes[size_t(p)].parent) {
            if (m_nodes[size_t(p)].parent == parent) {
                parent = current;
                break;
            }
        }
        if (e.tag == Tag::Td || e.tag == Tag::Th) {
            if (!hasAncestor(parent, {Tag::Tr})) {
                parent = addNode(parent, Tag::Table, Display::Table, true);
                parent = addNode(parent, Tag::Tr, Display::Table, true);
            }
        } else if (e.tag == Tag::Tr) {
            if (!hasAncestor(parent, {Tag::Table}))
                parent = addNode(parent, Tag::Table, Display::Table, true);
        }
        parent = allowedParent(e.tag, parent);
        const int index = addNode(parent, e.tag, e.display, false);
        Node &node = m_nodes[size_t(index)];
        if (node.isTableCell()) {
            node.colSpan = spanAttribute(element, "colspan", 1000);
            node.rowSpan = spanAttribute(element, "rowspan", 65534);
        }
        if (e.tag == Tag::Br) {
            node.text = QChar(QChar::LineSeparator);
            node.pre = true;
        }
        m_open.push_back({index, false});
        m_afterStartTag = true;
        m_eatSpace = false;
    }

    enum class End {
        Written,
        Implied, // libxml2 closed html or body itself: no node behind
        Missing, // an empty element QTextDocument does not know as empty
    };

    void endElement(End end)
    {
        // QTextDocument knows only <br>, <hr>, <img> and <meta> as empty
        // elements: what follows an <input> (without "/>") goes into it.
        if (end == End::Missing) {
            m_open.back().staysOpen = true;
            return;
        }
        while (m_open.back().staysOpen)
            m_open.pop_back();
        const int index = m_open.back().index;
        m_open.pop_back();
        if (end == End::Implied)
            return;
        // A line end just before </pre> is not content.
        if (m_nodes[size_t(index)].tag == Tag::Pre && m_nodes.back().text.endsWith(QLatin1Char('\n')))
            m_nodes.back().text.chop(1);
        addNode(m_nodes[size_t(index)].parent, Tag::Text, Display::Inline, false);
        m_afterStartTag = false;
        m_eatSpace = false;
    }

    void text(const QString &text)
    {
        Node &node = m_nodes.back();
        qsizetype from = 0;
        // Nor is a line end just after <pre>.
        if (m_afterStartTag && node.tag == Tag::Pre && text.startsWith(QLatin1Char('\n')))
            from = 1;
        // (A non-breaking space here came from "&nbsp;", which is not white
        // space in the source.)
        if (m_eatSpace && !node.pre) {
            while (from < text.size() && text.at(from).isSpace() && text.at(from) != QChar::ParagraphSeparator
                   && text.at(from) != QChar::Nbsp)
                ++from;
        }
        m_afterStartTag = false;
        m_eatSpace = false;
        const qsizetype start = node.text.size();
        node.text += QStringView(text).mid(from);
        for (qsizetype i = start; i < node.text.size(); ++i) {
            const char16_t u = node.text.at(i).unicode();
            if (u >= 0x80 && u <= 0x9f)
                node.text[i] = fromWindows1252(node.text.at(i));
        }
    }

    // White space after a comment is dropped, as QTextDocument does.
    void comment()
    {
        m_afterStartTag = false;
        m_eatSpace = true;
    }

    const std::vector<Node> &nodes() const { return m_nodes; }

private:
    bool hasAncestor(int index, std::initializer_list<Tag> tags) const
    {
        for (int n = index; n > 0; n = m_nodes[size_t(n)].parent) {
            for (const Tag t : tags)
                if (m_nodes[size_t(n)].tag == t)
                    return true;
        }
        return false;
    }

    // Elements that belong in one context only move up to it (the document
    // when there is none), as in QTextDocument.
    int allowedParent(Tag tag, int parent) const
    {
        auto allowed = [tag](Tag p) {
            switch (tag) {
            case Tag::Dd:
                return p == Tag::Dt || p == Tag::Dl;
            case Tag::Dt:
                return p == Tag::Dl;
            case Tag::Tr:
                return p == Tag::Table || p == Tag::Thead || p == Tag::Tbody || p == Tag::Tfoot;
            case Tag::Td:
            case Tag::Th:
                return p == Tag::Tr;
            case Tag::Thead:
            case Tag::Tbody:
            case Tag::Tfoot:
            case Tag::Caption:
                return p == Tag::Table;
            default:
                return true;
            }
        };
        while (parent > 0 && !allowed(m_nodes[size_t(parent)].tag))
            parent = m_nodes[size_t(parent)].parent;
        return parent;
    }

    // A text node that holds nothing, or one white-space character after a
    // block, is taken over by the next node, as in QTextDocument.
    bool lastIsReusable() const
    {
        if (m_nodes.size() == 1)
            return false;
        const Node &last = m_nodes.back();
        if (last.isElement())
            return false;
        if (last.text.isEmpty())
            return true;
        if (last.text.size() != 1 || !last.text.at(0).isSpace())
            return false;
        int sibling = int(m_nodes.size()) - 2;
        while (sibling > 0 && m_nodes[size_t(sibling)].parent != last.parent
               && m_nodes[size_t(sibling)].display == Display::Inline)
            sibling = m_nodes[size_t(sibling)].parent;
        return m_nodes[size_t(sibling)].display != Display::Inline;
    }

    int addNode(int parent, Tag tag, Display display, bool synthetic)
    {
        if (lastIsReusable())
            m_nodes.back() = Node();
        else
            m_nodes.emplace_back();
        const int index = int(m_nodes.size()) - 1;
        Node &node = m_nodes.back();
        const Node &p = m_nodes[size_t(parent)];
        node.parent = parent;
        node.depth = p.depth + 1;
        node.tag = tag;
        node.display = p.display == Display::None ? Display::None : display;
        node.pre = p.pre || tag == Tag::Pre;
        node.synthetic = synthetic;
        if (tag != Tag::Text)
            m_nodes[size_t(parent)].children.push_back(index);
        return index;
    }

    std::vector<Node> m_nodes;
    struct Open
    {
        int index;
        bool staysOpen;
    };
    std::vector<Open> m_open; // elements whose end has not come yet
    bool m_afterStartTag = false;
    bool m_eatSpace = false;
};

// libxml2 puts text that opens a page (before any element of the body) in a
// <p> of its own; QTextDocument leaves it where it is. That <p> is skipped.
const xmlNode *impliedParagraph(xmlDoc *doc, const QString &html)
{
    static const QRegularExpression head(
        QStringLiteral("\\A(?:\\s+|<!--.*?-->|<![^>]*>|<\\?[^>]*>|</?(?:html|head|body|meta|link|base)\\b[^>]*>"
                       "|<(title|style|script)\\b[^>]*>.*?</\\1\\s*>)*"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch lead = head.match(html);
    const qsizetype start = lead.capturedEnd();
    if (!lead.hasMatch() || start >= html.size())
        return nullptr;
    if (html.at(start) == QLatin1Char('<') && start + 1 < html.size()) {
        const QChar next = html.at(start + 1);
        if (next.isLetter() || next == QLatin1Char('/') || next == QLatin1Char('!') || next == QLatin1Char('?'))
            return nullptr;
    }
    const xmlNode *root = xmlDocGetRootElement(doc);
    for (const xmlNode *body = root ? root->children : nullptr; body; body = body->next) {
        if (body->type == XML_ELEMENT_NODE && qstricmp(reinterpret_cast<const char *>(body->name), "body") == 0) {
            const xmlNode *first = body->children;
            const bool paragraph = first && first->type == XML_ELEMENT_NODE
                                   && qstricmp(reinterpret_cast<const char *>(first->name), "p") == 0;
            if (paragraph)
                return first;
            return nullptr;
        }
    }
    return nullptr;
}

NodeList nodeListOf(xmlDoc *doc, const QString &html, const QDeadlineTimer &deadline, bool *cut)
{
    auto written = [&html](const char *endTag) { return html.contains(QLatin1String(endTag), Qt::CaseInsensitive); };
    const bool headEnd = written("</head"), bodyEnd = written("</body"), htmlEnd = written("</html");
    // A page with "/>" in it writes its empty elements so.
    const bool selfClosing = html.contains(QLatin1String("/>"));
    auto endOf = [&](const xmlNode *element) {
        const char *name = reinterpret_cast<const char *>(element->name);
        if (qstricmp(name, "html") == 0)
            return htmlEnd ? NodeList::End::Written : NodeList::End::Implied;
        if (qstricmp(name, "body") == 0)
            return bodyEnd ? NodeList::End::Written : NodeList::End::Implied;
        if (qstricmp(name, "head") == 0)
            return headEnd ? NodeList::End::Written : NodeList::End::Implied;
        if (!selfClosing && !element->children) {
            const htmlElemDesc *desc = htmlTagLookup(element->name);
            if (desc && desc->empty && qstricmp(name, "br") != 0 && qstricmp(name, "hr") != 0
                && qstricmp(name, "img") != 0 && qstricmp(name, "meta") != 0)
                return NodeList::End::Missing;
        }
        return NodeList::End::Written;
    };
    const xmlNode *skipped = impliedParagraph(doc, html);
    NodeList list;
    xmlNode *node = doc->children;
    for (quint32 step = 1; node; ++step) {
        if (step % 1024 == 0 && deadline.hasExpired()) {
            *cut = true;
            break;
        }
        bool descend = false;
        switch (node->type) {
        case XML_ELEMENT_NODE:
            descend = node->children != nullptr;
            if (node != skipped) {
                list.startElement(node);
                if (!descend)
                    list.endElement(endOf(node));
            }
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            list.text(fromXml(node->content));
            break;
        case XML_COMMENT_NODE:
            list.comment();
            break;
        default:
            break;
        }
        if (descend) {
            node = node->children;
            continue;
        }
        while (node && !node->next) {
            node = node->parent;
            if (!node || node->type == XML_HTML_DOCUMENT_NODE || node->type == XML_DOCUMENT_NODE) {
                node = nullptr;
                break;
            }
            if (node != skipped)
                list.endElement(endOf(node));
        }
        if (node)
            node = node->next;
    }
    // libxml2 drops white space after </html>; QTextDocument keeps it as the
    // last text of the page.
    if (htmlEnd) {
        const qsizetype endTag = html.lastIndexOf(QLatin1String("</html"), -1, Qt::CaseInsensitive);
        const qsizetype after = html.indexOf(QLatin1Char('>'), endTag) + 1;
        const QString tail = after > 0 ? html.mid(after) : QString();
        if (!tail.isEmpty() && tail.trimmed().isEmpty())
            list.text(tail);
    }
    return list;
}

// --- tables ----------------------------------------------------------------

// A table's cells in the order QTextDocument fills them: a grid of rows and
// columns (short rows padded with empty cells), spans merged.
struct Table
{
    int node = 0;
    bool frame = false;      // has rows and columns (else its cells are plain blocks)
    std::vector<int> walk;   // per step of the cell walk: index of the cell (document order)
    std::vector<int> walkRow; // per step: its row
    int cellCount = 0;
    size_t step = 0; // where the cell walk stands
    int row = 0;
    int opened = 0; // cells written so far

    bool atEnd() const { return step >= walk.size(); }
};

// Larger grids are not laid out: each cell is then one block, no padding.
constexpr qint64 MaxGridCells = 1 << 18;

Table scanTable(const std::vector<Node> &nodes, int tableIndex)
{
    Table table;
    table.node = tableIndex;
    std::vector<int> rowNodes;
    for (const int child : nodes[size_t(tableIndex)].children) {
        const Node &c = nodes[size_t(child)];
        if (c.tag == Tag::Tr) {
            rowNodes.push_back(child);
        } else if (c.tag == Tag::Thead || c.tag == Tag::Tbody || c.tag == Tag::Tfoot) {
            for (const int r : c.children)
                if (nodes[size_t(r)].tag == Tag::Tr)
                    rowNodes.push_back(r);
        }
    }

    struct Span
    {
        int row, col, rowSpan, colSpan;
    };
    std::vector<Span> spans;
    std::vector<Span> spanForColumn;
    int columns = 0;
    const int rows = int(rowNodes.size());
    for (int row = 0; row < rows; ++row) {
        int colsInRow = 0;
        for (const int cellIndex : nodes[size_t(rowNodes[size_t(row)])].children) {
            const Node &cell = nodes[size_t(cellIndex)];
            if (!cell.isTableCell())
                continue;
            while (colsInRow < int(spanForColumn.size())) {
                const Span &s = spanForColumn[size_t(colsInRow)];
                if (s.row + s.rowSpan > row)
                    colsInRow += s.colSpan;
                else
                    break;
            }
            const Span span{row, colsInRow, cell.rowSpan, cell.colSpan};
            colsInRow += cell.colSpan;
            if (span.colSpan > 1 || span.rowSpan > 1)
                spans.push_back(span);
            if (int(spanForColumn.size()) < colsInRow)
                spanForColumn.resize(size_t(colsInRow), Span{0, 0, 0, 1});
            for (int i = span.col; i < colsInRow; ++i)
                spanForColumn[size_t(i)] = span;
            if (colsInRow > MaxGridCells)
                break;
        }
        columns = qMax(columns, colsInRow);
    }
    if (rows == 0 || columns == 0)
        return table;
    table.frame = true;

    if (qint64(rows) * columns > MaxGridCells) {
        for (int row = 0; row < rows; ++row) {
            for (const int cellIndex : nodes[size_t(rowNodes[size_t(row)])].children) {
                if (nodes[size_t(cellIndex)].isTableCell()) {
                    table.walk.push_back(table.cellCount++);
                    table.walkRow.push_back(row);
                }
            }
        }
        return table;
    }

    // owner[r * columns + c]: the top-left position of the cell covering (r, c).
    std::vector<int> owner(size_t(rows) * size_t(columns));
    for (size_t i = 0; i < owner.size(); ++i)
        owner[i] = int(i);
    auto at = [&](int r, int c) {
        return r < 0 || c < 0 || r >= rows || c >= columns ? -1 : owner[size_t(r * columns + c)];
    };
    auto spanOf = [&](int top) {
        int rs = 0, cs = 0;
        const int r0 = top / columns, c0 = top % columns;
        while (r0 + rs < rows && at(r0 + rs, c0) == top)
            ++rs;
        while (c0 + cs < columns && at(r0, c0 + cs) == top)
            ++cs;
        return std::make_pair(rs, cs);
    };
    // Spans merged as QTextTable::mergeCells does: clipped to the grid, and
    // not over an edge of a cell already merged.
    for (const Span &s : spans) {
        const int top = at(s.row, s.col);
        if (top != s.row * columns + s.col)
            continue;
        const auto [rowSpan, colSpan] = spanOf(top);
        const int numRows = qMin(s.rowSpan, rows - s.row);
        const int numCols = qMin(s.colSpan, columns - s.col);
        if (numRows < rowSpan || numCols < colSpan)
            continue;
        bool clean = true;
        for (int r = s.row; clean && r < s.row + numRows; ++r) {
            if ((at(r, s.col) != -1 && at(r, s.col) == at(r, s.col - 1))
                || (at(r, s.col + numCols) != -1 && at(r, s.col + numCols) == at(r, s.col + numCols - 1)))
                clean = false;
        }
        for (int c = s.col; clean && c < s.col + numCols; ++c) {
            if ((at(s.row, c) != -1 && at(s.row, c) == at(s.row - 1, c))
                || (at(s.row + numRows, c) != -1 && at(s.row + numRows, c) == at(s.row + numRows - 1, c)))
                clean = false;
        }
        if (!clean)
            continue;
        for (int r = s.row; r < s.row + numRows; ++r)
            for (int c = s.col; c < s.col + numCols; ++c)
                owner[size_t(r * columns + c)] = top;
    }

    // Cells in document order are the distinct owners in row-major order.
    std::vector<int> cellOrdinal(owner.size(), -1);
    for (size_t i = 0; i < owner.size(); ++i) {
        if (owner[i] == int(i))
            cellOrdinal[i] = table.cellCount++;
    }
    // QTextDocument's cell walk: along the row by each cell's width, skipping
    // places that a cell from a row above covers.
    int row = 0, col = 0;
    while (row < rows) {
        const int top = at(row, col);
        table.walk.push_back(cellOrdinal[size_t(top)]);
        table.walkRow.push_back(row);
        do {
            col += spanOf(at(row, col)).second;
            if (col >= columns) {
                col = 0;
                ++row;
            }
        } while (row < rows && at(row, col) / columns != row);
    }
    return table;
}

// --- the text --------------------------------------------------------------

// QTextDocument's HTML reader (block creation, white-space compression,
// tables, lists) writing blocks of text. The cursor is always at the end of
// the last block; a table's cells are blocks that come when the reader
// reaches them.
class TextWriter
{
public:
    TextWriter(const std::vector<Node> &nodes, const QDeadlineTimer &deadline)
        : m_nodes(nodes)
        , m_deadline(deadline)
    {
    }

    // cut is set when the deadline ended the walk early.
    QString run(bool *cut)
    {
        for (m_index = 0; m_index < int(m_nodes.size()); ++m_index) {
            if (m_index % 1024 == 1023 && m_deadline.hasExpired()) {
                *cut = true;
                break;
            }
            const Node &node = m_nodes[size_t(m_index)];
            if (m_index > 0 && node.parent != m_index - 1) {
                m_blockTagClosed = closeTags();
                if (m_blockTagClosed && !node.isBlock() && node.tag != Tag::Unknown && node.tag != Tag::Text)
                    m_hasBlock = false;
            }
            if (node.display == Display::None)
                continue;
            if (!processSpecial(node))
                continue;
            // A block for text after a closed block: "<ul><li>a</ul>b".
            if (m_blockTagClosed && !m_hasBlock && !node.isBlock() && !onlyWhiteSpace(node.text)
                && node.display == Display::Inline) {
                appendBlock(node);
                m_hasBlock = true;
            }
            if (node.isBlock())
                processBlock(node);
            if (appendText(node))
                m_hasBlock = false;
        }
        while (!m_tables.empty())
            closeTable();

        QString text = m_blocks.join(QLatin1Char('\n'));
        text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
        text.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
        text.remove(QChar(QChar::ObjectReplacementCharacter));
        return text;
    }

private:
    enum class Space { Preserve, Remove };

    static bool onlyWhiteSpace(const QString &text)
    {
        for (const QChar c : text)
            if (!c.isSpace() || c == QChar::LineSeparator)
                return false;
        return true;
    }

    void appendBlock(const Node &node)
    {
        m_blocks.append(QString());
        if (!node.pre)
            m_space = Space::Remove;
    }

    bool atDocumentStart() const { return m_blocks.size() == 1 && m_blocks.first().isEmpty(); }

    // The cell the walk stands on becomes the current block.
    void enterCell(Table &t)
    {
        const int cell = t.walk[t.step];
        while (t.opened <= cell) {
            m_blocks.append(QString());
            ++t.opened;
        }
    }

    void closeTable()
    {
        Table &t = m_tables.back();
        if (t.frame) {
            while (t.opened < t.cellCount) {
                m_blocks.append(QString());
                ++t.opened;
            }
            m_blocks.append(QString()); // the block after the table
        }
        m_tables.pop_back();
    }

    // End tags passed between the previous node and this one.
    bool closeTags()
    {
        int closed = m_index - 1;
        const int endDepth = m_nodes[size_t(m_index)].depth - 1;
        bool blockClosed = false;
        for (int depth = m_nodes[size_t(closed)].depth; depth > endDepth; --depth) {
            const Node &node = m_nodes[size_t(closed)];
            Table *t = m_tables.empty() ? nullptr : &m_tables.back();
            switch (node.tag) {
            case Tag::Tr:
                if (t && t->frame) {
                    ++t->row;
                    while (!t->atEnd() && t->walkRow[t->step] < t->row)
                        ++t->step;
                }
                blockClosed = true;
                break;
            case Tag::Table:
                if (t && t->node == closed) {
                    closeTable();
                    blockClosed = false;
                    m_space = Space::Remove;
                }
                break;
            case Tag::Td:
            case Tag::Th:
                if (t && !t->atEnd())
                    ++t->step;
                blockClosed = true;
                m_space = Space::Remove;
                break;
            case Tag::Ol:
            case Tag::Ul:
                if (!m_lists.empty() && m_lists.back() == closed) {
                    m_lists.pop_back();
                    blockClosed = true;
                }
                break;
            case Tag::Br:
                m_space = Space::Remove;
                break;
            case Tag::Div:
                // QTextDocument ends the block of a <div> only when the div
                // has child elements: "<div>a</div>b" is one line there.
                if (!atDocumentStart() && !node.children.empty()
                    && !m_blocks.last().endsWith(QChar(QChar::LineSeparator)))
                    blockClosed = true;
                break;
            default:
                if (node.isBlock())
                    blockClosed = true;
                break;
            }
            closed = node.parent;
        }
        return blockClosed;
    }

    // Returns false when the node is done with.
    bool processSpecial(const Node &node)
    {
        switch (node.tag) {
        case Tag::Ol:
        case Tag::Ul:
            m_lists.push_back(m_index);
            m_space = Space::Remove;
            // Text right after <ul> ("<ul>Text<li>") makes a block of its own.
            return !node.text.simplified().isEmpty();
        case Tag::Table:
            m_tables.push_back(scanTable(m_nodes, m_index));
            m_hasBlock = false;
            m_space = Space::Remove;
            return false;
        case Tag::Tr:
            return false;
        case Tag::Img:
            m_blocks.last() += QChar(QChar::ObjectReplacementCharacter);
            m_hasBlock = false;
            m_space = Space::Preserve;
            return false;
        case Tag::Hr:
            if (!m_hasBlock)
                appendBlock(node);
            m_hasBlock = false;
            m_space = Space::Remove;
            return false;
        default:
            return true;
        }
    }

    void processBlock(const Node &node)
    {
        if (node.isTableCell() && !m_tables.empty()) {
            Table &t = m_tables.back();
            if (t.frame && !t.atEnd())
                enterCell(t);
            m_hasBlock = true;
            m_space = Space::Remove;
        }
        if (!m_hasBlock)
            appendBlock(node);
        m_hasBlock = true;
        m_blockTagClosed = false;
    }

    bool appendText(const Node &node)
    {
        if (node.pre)
            m_space = Space::Preserve;
        bool written = false;
        QString run;
        for (QChar c : node.text) {
            if (c.isSpace() && c != QChar::Nbsp && c != QChar::ParagraphSeparator) {
                if (m_space == Space::Remove)
                    continue;
                if (node.pre) {
                    if (c == QLatin1Char('\r'))
                        continue;
                } else {
                    m_space = Space::Remove;
                    c = QLatin1Char(' ');
                }
            } else {
                m_space = Space::Preserve;
            }
            if (c == QLatin1Char('\n') || c == QChar::ParagraphSeparator) {
                m_blocks.last() += run;
                run.clear();
                appendBlock(node);
                written = true;
            } else {
                run += c;
            }
        }
        if (!run.isEmpty()) {
            m_blocks.last() += run;
            written = true;
        }
        return written;
    }

    const std::vector<Node> &m_nodes;
    const QDeadlineTimer m_deadline;
    int m_index = 0;
    QStringList m_blocks{QString()};
    std::vector<Table> m_tables;
    std::vector<int> m_lists;
    bool m_hasBlock = true;
    bool m_blockTagClosed = false;
    Space m_space = Space::Remove;
};

} // namespace

QString htmlToPlainText(const QString &html, int budgetMs, bool *cut)
{
    const QDeadlineTimer deadline(budgetMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(budgetMs));
    // Parsing gets two thirds, so that what it read can still become text.
    const QDeadlineTimer parsing(budgetMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(budgetMs * 2 / 3));
    bool timeUp = false;
    QString text;
    if (const DocPtr doc = parseHtml(html, parsing, &timeUp)) {
        const NodeList list = nodeListOf(doc.get(), html, deadline, &timeUp);
        text = TextWriter(list.nodes(), deadline).run(&timeUp);
    }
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
    xmlOutputBuffer *out = xmlAllocOutputBuffer(nullptr);
    if (!out)
        return QString();
    htmlDocContentDumpFormatOutput(out, doc.get(), "UTF-8", 0);
    xmlOutputBufferFlush(out);
    QString html = QString::fromUtf8(reinterpret_cast<const char *>(xmlOutputBufferGetContent(out)),
                                     qsizetype(xmlOutputBufferGetSize(out)));
    xmlOutputBufferClose(out);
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
    const qsizetype lineEnd = rest.indexOf(QLatin1Char('\n'));
    const QStringView line = lineEnd < 0 ? rest : rest.left(lineEnd);
    initLibxml();
    for (qsizetype open = line.indexOf(QLatin1Char('<')); open >= 0; open = line.indexOf(QLatin1Char('<'), open + 1)) {
        qsizetype i = open + 1;
        if (i < line.size() && line.at(i) == QLatin1Char('/'))
            ++i;
        const qsizetype nameStart = i;
        while (i < line.size() && i - nameStart < 16 && line.at(i).unicode() < 128 && line.at(i).isLetterOrNumber())
            ++i;
        if (i == nameStart || i >= line.size())
            continue;
        const QChar after = line.at(i);
        if (after != QLatin1Char('>') && after != QLatin1Char('/') && !after.isSpace())
            continue;
        const QByteArray name = line.mid(nameStart, i - nameStart).toLatin1().toLower();
        if (htmlTagLookup(reinterpret_cast<const xmlChar *>(name.constData())))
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

namespace {

bool isAsciiDigit(QChar c, bool hex)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (hex && ((u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')));
}

bool isAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// The character a reference ("#38", "#x26", "amp") stands for, or nothing.
QString decodeReference(QStringView ref)
{
    if (ref.startsWith(QLatin1Char('#'))) {
        const bool hex = ref.size() > 1 && (ref.at(1) == QLatin1Char('x') || ref.at(1) == QLatin1Char('X'));
        const QStringView digits = ref.mid(hex ? 2 : 1);
        if (digits.isEmpty() || digits.size() > (hex ? 6 : 7))
            return QString();
        for (const QChar d : digits)
            if (!isAsciiDigit(d, hex))
                return QString();
        const uint code = digits.toUInt(nullptr, hex ? 16 : 10);
        if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return QString();
        if (code >= 0x80 && code <= 0x9f)
            return QString(fromWindows1252(QChar(char16_t(code))));
        const char32_t ucs = code;
        return QString::fromUcs4(&ucs, 1);
    }
    if (ref.isEmpty())
        return QString();
    for (const QChar c : ref)
        if (!isAsciiAlnum(c))
            return QString();
    QByteArray name = ref.toLatin1();
    for (const char *upper : upperCaseEntities) {
        if (name == upper)
            name = name.toLower();
    }
    const htmlEntityDesc *entity = htmlEntityLookup(reinterpret_cast<const xmlChar *>(name.constData()));
    if (!entity)
        return QString();
    const char32_t ucs = entity->value;
    return QString::fromUcs4(&ucs, 1);
}

} // namespace

QString decodeHtmlEntities(const QString &text)
{
    qsizetype amp = text.indexOf(QLatin1Char('&'));
    if (amp < 0)
        return text;
    initLibxml();
    QString out;
    qsizetype done = 0;
    while (amp >= 0) {
        // Names and numbers are short; a ";" further on belongs to something else.
        const qsizetype length = QStringView(text).mid(amp + 1, 32).indexOf(QLatin1Char(';'));
        const qsizetype semicolon = length < 0 ? -1 : amp + 1 + length;
        const QString decoded = length > 0 ? decodeReference(QStringView(text).mid(amp + 1, length)) : QString();
        if (!decoded.isEmpty()) {
            out += QStringView(text).mid(done, amp - done);
            out += decoded;
            done = semicolon + 1;
        }
        amp = text.indexOf(QLatin1Char('&'), decoded.isEmpty() ? amp + 1 : done);
    }
    out += QStringView(text).mid(done);
    return out;
}
