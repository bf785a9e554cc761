// HTTP whois gateways: GET and POST through the blocking client, and the two
// helpers that cut a page down and turn it into text.

#include "requestengine.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QHash>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextStream>

#include "core/settings.h"
#include "qsynchronoushttp.h"

namespace {

// QTextDocument crashes on some pages when the process has no
// QGuiApplication (a console front end); there a small converter of our own
// stands in for it.
bool richTextAvailable()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

void appendLines(QBuffer &buffer, QStringList &lines)
{
    buffer.seek(0);
    QTextStream stream(&buffer);
    stream.setEncoding(QStringConverter::System);
    while (!stream.atEnd())
        lines << stream.readLine();
}

QString decodeEntity(const QString &name)
{
    static const QHash<QString, QChar> named = {
        {QStringLiteral("amp"), QLatin1Char('&')},    {QStringLiteral("lt"), QLatin1Char('<')},
        {QStringLiteral("gt"), QLatin1Char('>')},     {QStringLiteral("quot"), QLatin1Char('"')},
        {QStringLiteral("apos"), QLatin1Char('\'')},  {QStringLiteral("nbsp"), QChar(0xa0)},
        {QStringLiteral("copy"), QChar(0xa9)},        {QStringLiteral("reg"), QChar(0xae)},
        {QStringLiteral("middot"), QChar(0xb7)},      {QStringLiteral("laquo"), QChar(0xab)},
        {QStringLiteral("raquo"), QChar(0xbb)},       {QStringLiteral("ndash"), QChar(0x2013)},
        {QStringLiteral("mdash"), QChar(0x2014)},
    };
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                                                                                      : name.mid(1).toUInt(&ok, 10);
        if (!ok || code == 0 || code > 0x10ffff)
            return QString();
        const char32_t c = code;
        return QString::fromUcs4(&c, 1);
    }
    const auto it = named.constFind(name);
    return it == named.constEnd() ? QString() : QString(*it);
}

QString decodeEntities(const QString &text)
{
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z]{2,8});"));
    QString out;
    qsizetype last = 0;
    for (auto it = entity.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString decoded = decodeEntity(m.captured(1));
        if (decoded.isEmpty())
            continue;
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += decoded;
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

// Plain text of a page, one line per paragraph, cell or line break, in the
// manner of QTextDocument::toPlainText().
QString plainTextOf(const QString &html)
{
    static const QRegularExpression hidden(
        QStringLiteral("<!--.*?-->|<(script|style|head|title)\\b[^>]*>.*?</\\1\\s*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<(/?)([a-zA-Z][a-zA-Z0-9]*)[^>]*>|<[^>]*>"));
    static const QStringList blocks = {
        QStringLiteral("p"),     QStringLiteral("div"),   QStringLiteral("tr"),   QStringLiteral("td"),
        QStringLiteral("th"),    QStringLiteral("li"),    QStringLiteral("ul"),   QStringLiteral("ol"),
        QStringLiteral("dl"),    QStringLiteral("dt"),    QStringLiteral("dd"),   QStringLiteral("table"),
        QStringLiteral("h1"),    QStringLiteral("h2"),    QStringLiteral("h3"),   QStringLiteral("h4"),
        QStringLiteral("h5"),    QStringLiteral("h6"),    QStringLiteral("pre"),  QStringLiteral("blockquote"),
        QStringLiteral("hr"),    QStringLiteral("form"),  QStringLiteral("center"), QStringLiteral("address"),
        QStringLiteral("caption"),
    };

    QString source = html;
    source.remove(hidden);

    QStringList lines;
    QString line;
    bool pendingSpace = false;
    bool inPre = false;
    bool preStart = false; // a line end right after <pre> is not content
    auto endBlock = [&](bool always) {
        if (always || !line.isEmpty())
            lines << line;
        line.clear();
        pendingSpace = false;
    };
    auto addText = [&](const QString &raw) {
        const QString text = decodeEntities(raw);
        for (const QChar c : text) {
            if (inPre) {
                if (preStart) {
                    preStart = c == QLatin1Char('\r');
                    if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
                        continue;
                }
                if (c == QLatin1Char('\n'))
                    endBlock(true);
                else if (c != QLatin1Char('\r'))
                    line += c;
            } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
                       || c == QLatin1Char('\r') || c == QLatin1Char('\f')) {
                pendingSpace = !line.isEmpty();
            } else {
                if (pendingSpace)
                    line += QLatin1Char(' ');
                pendingSpace = false;
                line += c;
            }
        }
    };

    qsizetype pos = 0;
    for (auto it = tag.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        addText(source.mid(pos, m.capturedStart() - pos));
        pos = m.capturedEnd();
        const QString name = m.captured(2).toLower();
        if (name == QLatin1String("br")) {
            endBlock(true);
        } else if (blocks.contains(name)) {
            endBlock(false);
            if (name == QLatin1String("pre")) {
                inPre = m.captured(1).isEmpty();
                preStart = inPre;
            }
        }
    }
    addText(source.mid(pos));
    endBlock(false);
    return lines.join(QLatin1Char('\n')).replace(QChar(0xa0), QLatin1Char(' '));
}

} // namespace

// The common end of both transports: the failure, or the page as lines.
int RequestEngine::httpResult(QSynchronousHttp &http, bool ok, const QString &reqHost, QBuffer &response,
                            QString &errorText, int &errorCode, QStringList &lines)
{
    if (!ok) {
        if (http.wasStopped())
            stopped = true;
        errorCode = int(http.error());
        errorText = http.errorString();
        return -1;
    }
    if (http.bodyTruncated())
        logAnswerCut(reqHost);
    appendLines(response, lines);
    return 0;
}

int RequestEngine::httpGetRequest(const QString &reqHost, quint16 reqPort, const QString &path,
                                QString &errorText, int &errorCode, QStringList &lines)
{
    const int timeout = Settings::value(Settings::Keys::timeout);
    QBuffer response;
    response.open(QIODevice::ReadWrite);
    QSynchronousHttp http(reqHost, reqPort);
    http.setStopFlag(stopFlag);
    http.setTimeout(timeout);
    http.setMaxBodySize(MaxAnswerBytes);
    const bool ok = http.syncGet(path, &response);
    return httpResult(http, ok, reqHost, response, errorText, errorCode, lines);
}

int RequestEngine::httpPostRequest(const QString &reqHost, quint16 reqPort, const QString &path, const QString &body,
                                 QString &errorText, int &errorCode, QStringList &lines)
{
    const int timeout = Settings::value(Settings::Keys::timeout);
    QByteArray data = body.toLatin1(); // toLatin1 turns what Latin-1 lacks into "?"
    QBuffer request(&data);
    request.open(QIODevice::ReadOnly);
    QBuffer response;
    response.open(QIODevice::ReadWrite);
    QSynchronousHttp http(reqHost, reqPort);
    http.setTimeout(timeout);
    http.setStopFlag(stopFlag);
    http.setMaxBodySize(MaxAnswerBytes);
    const bool ok = http.syncPost(path, &request, &response);
    return httpResult(http, ok, reqHost, response, errorText, errorCode, lines);
}

void RequestEngine::applyPrestrip(QStringList &lines, const QRegularExpression &pattern)
{
    QString text = lines.join(QLatin1Char('\n'));
    const QRegularExpressionMatch m = pattern.match(text);
    if (m.hasMatch()) {
        if (richTextAvailable()) {
            QTextDocument doc;
            doc.setHtml(m.captured(0));
            text = doc.toHtml();
        } else {
            text = QStringLiteral("<html><body>\n%1\n</body></html>").arg(m.captured(0));
        }
    }
    lines = text.split(QLatin1Char('\n'));
}

void RequestEngine::htmlToText(QStringList &lines, bool aggressive)
{
    QString text = lines.join(QLatin1Char('\n'));
    if (aggressive) {
        static const QRegularExpression tag(QStringLiteral("<\\/?[^>]*>"));
        text.remove(tag);
    } else if (richTextAvailable()) {
        QTextDocument doc;
        doc.setHtml(text);
        // Images and other embedded objects leave a placeholder character
        // that means nothing in a text answer.
        text = doc.toPlainText().remove(QChar::ObjectReplacementCharacter);
    } else {
        text = plainTextOf(text);
    }
    lines = text.split(QLatin1Char('\n'));
}
