#include "idnames.h"

#include <cstdlib>
#include <mutex>

#include <dlfcn.h>
#include <idn2.h>

#include <QByteArray>
#include <QStringList>

namespace Idn {

namespace {

// libidn2, opened when a name first needs it (non-ASCII, or an A-label):
// most runs ask only ASCII names and need neither it nor libunistring.
struct Library {
    decltype(&::idn2_lookup_u8) lookup_u8 = nullptr;
    decltype(&::idn2_to_unicode_8z8z) to_unicode_8z8z = nullptr;
    decltype(&::idn2_to_ascii_8z) to_ascii_8z = nullptr;
    decltype(&::idn2_strerror) strerror = nullptr;
};

const Library *library()
{
    static Library lib;
    static const Library *loaded = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        // The soname of the libidn2 the program is built against.
        void *handle = dlopen("libidn2.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        lib.lookup_u8 = reinterpret_cast<decltype(lib.lookup_u8)>(dlsym(handle, "idn2_lookup_u8"));
        lib.to_unicode_8z8z = reinterpret_cast<decltype(lib.to_unicode_8z8z)>(dlsym(handle, "idn2_to_unicode_8z8z"));
        lib.to_ascii_8z = reinterpret_cast<decltype(lib.to_ascii_8z)>(dlsym(handle, "idn2_to_ascii_8z"));
        lib.strerror = reinterpret_cast<decltype(lib.strerror)>(dlsym(handle, "idn2_strerror"));
        if (lib.lookup_u8 && lib.to_unicode_8z8z && lib.to_ascii_8z && lib.strerror)
            loaded = &lib;
    });
    return loaded;
}

const QString NoLibrary = QStringLiteral("the IDN library (libidn2) cannot be loaded");

constexpr qsizetype MaxLabelOctets = 63;
constexpr qsizetype MaxNameOctets = 253;

// The lengths DNS allows, counted on the ACE form without the root dot;
// empty when the name keeps to them.
QString lengthError(const QString &ace)
{
    QStringView name(ace);
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.size() > MaxNameOctets)
        return QStringLiteral("%1 octets in ACE, more than %2").arg(name.size()).arg(MaxNameOctets);
    for (const QStringView label : name.split(QLatin1Char('.'))) {
        if (label.size() > MaxLabelOctets)
            return QStringLiteral("a label of %1 octets in ACE, more than %2").arg(label.size()).arg(MaxLabelOctets);
    }
    return QString();
}

bool isALabel(QStringView label)
{
    return label.startsWith(QLatin1String("xn--"), Qt::CaseInsensitive);
}

// Every A-label must decode to a label IDNA 2008 allows and encode back to
// itself: "xn--zzzz" is no punycode, "xn--e28h" decodes to an emoji.
QString aLabelError(const QString &ace)
{
    for (const QStringView label : QStringView(ace).split(QLatin1Char('.'))) {
        if (!isALabel(label))
            continue;
        const Library *idn2 = library();
        if (!idn2)
            return NoLibrary;
        char *out = nullptr;
        const int rc = idn2->lookup_u8(reinterpret_cast<const uint8_t *>(label.toUtf8().constData()),
                                       reinterpret_cast<uint8_t **>(&out), IDN2_NONTRANSITIONAL | IDN2_ALABEL_ROUNDTRIP);
        std::free(out);
        if (rc != IDN2_OK)
            return QStringLiteral("%1 is not a valid A-label: %2").arg(label, QString::fromUtf8(idn2->strerror(rc)));
    }
    return QString();
}

} // namespace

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

bool hasALabel(const QString &name)
{
    for (const QStringView label : QStringView(name).split(QLatin1Char('.'))) {
        if (isALabel(label))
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
    const Library *idn2 = library();
    if (!idn2)
        return QString();
    char *out = nullptr;
    // U-labels are lower case; "XN--MLLER-KVA.DE" reads as "müller.de".
    const int rc = idn2->to_unicode_8z8z(ace.toLower().toUtf8().constData(), &out, 0);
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
        n.error = lengthError(text);
        if (n.error.isEmpty())
            n.error = aLabelError(text);
        if (!n.ok())
            return n;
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

    const Library *idn2 = library();
    if (!idn2) {
        n.error = NoLibrary;
        return n;
    }
    char *out = nullptr;
    const int rc = idn2->to_ascii_8z(name.toUtf8().constData(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK || !out) {
        std::free(out);
        // libidn2 stops before the ACE is whole; its words for the lengths
        // name neither octets nor the limits.
        if (rc == IDN2_TOO_BIG_DOMAIN)
            n.error = QStringLiteral("more than %1 octets in ACE").arg(MaxNameOctets);
        else if (rc == IDN2_TOO_BIG_LABEL || rc == IDN2_PUNYCODE_BIG_OUTPUT)
            n.error = QStringLiteral("a label of more than %1 octets in ACE").arg(MaxLabelOctets);
        else
            n.error = QString::fromUtf8(idn2->strerror(rc));
        return n;
    }
    const QString ace = QString::fromUtf8(out);
    std::free(out);
    n.error = lengthError(ace);
    if (n.error.isEmpty())
        n.error = aLabelError(ace);
    if (!n.ok())
        return n;
    n.ace = ace;
    const QString u = toUnicode(n.ace);
    n.unicode = u.isEmpty() ? name : u;
    return n;
}

} // namespace Idn
