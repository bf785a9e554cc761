#include "idnames.h"

#include <cstdlib>
#include <idn2.h>

#include <QByteArray>
#include <QStringList>

namespace Idn {

QString Name::forms() const
{
    QString out = typed;
    QStringList seen{typed};
    for (const QString &f : {unicode, ace}) {
        if (!f.isEmpty() && !seen.contains(f)) {
            out += QStringLiteral(" = ") + f;
            seen << f;
        }
    }
    return out;
}

bool hasNonAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 127)
            return true;
    }
    return false;
}

bool isDot(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'.' || u == 0x3002 || u == 0xFF0E || u == 0xFF61;
}

QString toUnicode(const QString &ace)
{
    if (!ace.contains(QLatin1String("xn--"), Qt::CaseInsensitive))
        return ace;
    char *out = nullptr;
    const int rc = idn2_to_unicode_8z8z(ace.toUtf8().constData(), &out, 0);
    QString result;
    if (rc == IDN2_OK && out)
        result = QString::fromUtf8(out);
    std::free(out);
    return result;
}

Name fromTyped(const QString &text)
{
    Name n;
    n.typed = text;
    if (!hasNonAscii(text)) {
        n.ace = text;
        const QString u = toUnicode(text);
        n.unicode = u.isEmpty() ? text : u;
        return n;
    }

    // The root label: one trailing dot of any kind names no label of its own.
    QString name = text;
    if (!name.isEmpty() && isDot(name.back()))
        name.chop(1);
    qsizetype start = 0;
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i == name.size() || isDot(name.at(i))) {
            if (i == start) {
                n.error = QStringLiteral("empty label");
                return n;
            }
            start = i + 1;
        }
    }

    char *out = nullptr;
    const int rc = idn2_to_ascii_8z(name.toUtf8().constData(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK || !out) {
        std::free(out);
        n.error = QString::fromUtf8(idn2_strerror(rc));
        return n;
    }
    n.ace = QString::fromUtf8(out);
    std::free(out);
    const QString u = toUnicode(n.ace);
    n.unicode = u.isEmpty() ? name : u;
    return n;
}

} // namespace Idn
