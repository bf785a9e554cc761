#include "answercharset.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace AnswerCharset {

namespace {
bool isUtf8Name(const QString &charset)
{
    const QString c = charset.trimmed().toLower();
    return c.isEmpty() || c == QLatin1String("utf-8") || c == QLatin1String("utf8");
}
}

bool isKnown(const QString &charset)
{
    if (isUtf8Name(charset))
        return true;
    return QStringDecoder(charset.trimmed().toLatin1().constData()).isValid();
}

namespace {
// The bytes as UTF-8 into *text; false if any of them is not UTF-8.
bool decodeUtf8(const QByteArray &bytes, QString *text)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    *text = utf8.decode(bytes);
    return !utf8.hasError();
}
} // namespace

QString decode(const QByteArray &bytes, const QString &charset)
{
    if (!isUtf8Name(charset)) {
        QStringDecoder declared(charset.trimmed().toLatin1().constData());
        if (declared.isValid())
            return declared.decode(bytes);
    }
    // Pure ASCII and all-valid UTF-8 are the common cases: one decode, kept
    // unless it met a byte that is not UTF-8.
    QString text;
    if (decodeUtf8(bytes, &text))
        return text;
    QString out;
    out.reserve(bytes.size());
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        end = end < 0 ? bytes.size() : end + 1;
        const QByteArray line = bytes.mid(start, end - start);
        out += decodeUtf8(line, &text) ? text : QString::fromLatin1(line);
        start = end;
    }
    return out;
}

QByteArray encode(const QString &text, const QString &charset)
{
    if (!isUtf8Name(charset)) {
        QStringEncoder declared(charset.trimmed().toLatin1().constData());
        if (declared.isValid()) {
            const QByteArray bytes = declared.encode(text);
            // Encoders put "?" for what the charset lacks, not always with
            // an error: the round trip tells.
            QStringDecoder back(charset.trimmed().toLatin1().constData());
            if (!declared.hasError() && back.isValid() && back.decode(bytes) == text)
                return bytes;
        }
    }
    return text.toUtf8();
}

QStringList lines(const QString &text)
{
    QStringList out;
    out.reserve(text.count(QLatin1Char('\n')) + 1);
    qsizetype from = 0;
    for (;;) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), from);
        if (end < 0)
            break;
        out.append(text.mid(from, end - from));
        from = end + 1;
    }
    out.append(text.mid(from));
    return out;
}

} // namespace AnswerCharset
