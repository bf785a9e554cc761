/*
 * Reads and edits an INI text in the syntax QSettings uses, and keeps every byte it does not
 * change. parse cuts the bytes into pieces: section headers, entries split into lead, key, raw
 * value and tail, and filler for blank and comment lines, so text() joins them back unchanged.
 * reindex maps each full key ("group/key") to the entry QSettings would read; value, contains and
 * rawValue look keys up there. setValue, remove and replaceGroup edit the pieces, keep every
 * entry's sectionIndex pointing at its header, set modified and reindex. encodeValue and encodeKey
 * write in QSettings' own escaping, and decodeValue and decodeKey read it back.
 */
#include "inidocument.h"

#include <QPoint>
#include <QSize>
#include <QStringList>

namespace {
// Upper-case digits, as used in the %XX and %UXXXX escapes of keys.
const char HexDigits[] = "0123456789ABCDEF";

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// readIniLine scans past every other byte without further checks.
inline bool isSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

inline bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline int hexValue(char c)
{
    // Called only on hex digits; c | 0x20 lowers 'A'..'F', so 'C' gives 12.
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// One logical line as QSettings reads it: leading blanks and comment lines
// skipped; a line ends at a line end or a ';' outside quotes; a backslash
// takes the next character with it (a line end too). equalsPos is the first
// '=' outside quotes, or -1.
bool readIniLine(const QByteArray &data, qsizetype &dataPos, qsizetype &lineStart, qsizetype &lineLen,
                 qsizetype &equalsPos)
{
    const qsizetype dataLen = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = dataPos;
    // Line ends count as blanks, so blank lines before a logical line are skipped here.
    while (lineStart < dataLen && isSpace(data.at(lineStart)))
        ++lineStart;
    qsizetype i = lineStart;
    while (i < dataLen) {
        char ch = data.at(i);
        while (!isSpecial(ch)) {
            if (++i == dataLen)
                goto done;
            ch = data.at(i);
        }
        ++i;
        if (ch == '=') {
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            // A line end right at lineStart moves the start past it rather than ending an empty
            // line.
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        } else if (ch == '\\') {
            // The escaped character is taken whatever it is. An escaped CR LF or LF CR pair is
            // taken whole, so a continuation works with either line end.
            if (i < dataLen) {
                const char next = data.at(i++);
                if (i < dataLen) {
                    const char after = data.at(i);
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            // A ';' that opens the line makes a comment line, which is skipped with the blanks
            // after it; the logical line then starts past it.
            if (i == lineStart + 1) {
                while (i < dataLen && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < dataLen && isSpace(data.at(i)))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                // Stepping back leaves dataPos on the ';', so the caller's tail begins with the
                // comment.
                --i;
                goto done;
            }
        }
    }
done:
    dataPos = i;
    lineLen = i - lineStart;
    // False only when no logical line is left, which ends parse.
    return lineLen > 0;
}

void chopTrailingBlanks(QString &s, qsizetype limit)
{
    // Blanks below limit came from escapes or quotes and must survive the trim.
    qsizetype n = s.size() - 1;
    while (n >= limit && (s.at(n) == QLatin1Char(' ') || s.at(n) == QLatin1Char('\t')))
        s.truncate(n--);
}

// Starts after the '(' at open and splits on each single space, closing the item at ')'. "@Size(3
// 4)" gives ["3", "4"], while two spaces give an extra empty item and so no size.
QStringList splitArgs(QStringView s, qsizetype open)
{
    QStringList out;
    QString item;
    for (qsizetype i = open + 1; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == QLatin1Char(')')) {
            out << item;
        } else if (c == QLatin1Char(' ')) {
            out << item;
            item.clear();
        } else {
            item += c;
        }
    }
    return out;
}

// Turns the '@' forms QSettings writes for a single value back into typed values; any other text
// is returned as a string.
QVariant stringToVariant(const QString &s)
{
    if (!s.startsWith(QLatin1Char('@')))
        return s;
    if (s.endsWith(QLatin1Char(')'))) {
        // "@ByteArray(" is 11 characters long; the text between the parentheses comes back as
        // Latin-1 bytes.
        if (s.startsWith(QLatin1String("@ByteArray(")))
            return QStringView(s).sliced(11).chopped(1).toLatin1();
        if (s.startsWith(QLatin1String("@String(")))
            return QStringView(s).sliced(8).chopped(1).toString();
        if (s.startsWith(QLatin1String("@Size("))) {
            // 5 is the index of the '(' in "@Size(", and 6 in "@Point(".
            const QStringList args = splitArgs(s, 5);
            if (args.size() == 2)
                return QSize(args[0].toInt(), args[1].toInt());
        } else if (s.startsWith(QLatin1String("@Point("))) {
            const QStringList args = splitArgs(s, 6);
            if (args.size() == 2)
                return QPoint(args[0].toInt(), args[1].toInt());
        }
        // @Invalid(), @Variant(...) (a QDataStream of any type, which the
        // program never writes and would not read from a file it does not
        // trust), @Rect, @DateTime: no value.
        if (s.startsWith(QLatin1String("@Invalid(")) || s.startsWith(QLatin1String("@Variant("))
            || s.startsWith(QLatin1String("@DateTime(")) || s.startsWith(QLatin1String("@Rect(")))
            return QVariant();
    }
    // A doubled '@' escapes a leading '@', and one of the two goes. Unknown '@' text stays as
    // written.
    if (s.startsWith(QLatin1String("@@")))
        return s.sliced(1);
    return s;
}
} // namespace

// Reads a raw value as QSettings does: escapes, quotes, commas that split a list, and trimming of
// blanks. "a, b ,c" gives the list ["a", "b", "c"].
QVariant IniDocument::decodeValue(const QByteArray &str)
{
    QString result;
    QStringList list;
    bool isList = false;
    bool inQuoted = false;
    bool currentQuoted = false;
    bool chop = true; // QSettings skips the last trim when the text ends inside an escape
    const qsizetype n = str.size();
    qsizetype i = 0;
    qsizetype chopLimit = 0;
    // chopLimit marks where the final trim must stop, so blanks written before this point are
    // kept.
    auto skipBlanks = [&] {
        while (i < n && (str.at(i) == ' ' || str.at(i) == '\t'))
            ++i;
        chopLimit = result.size();
    };
    skipBlanks();
    while (i < n) {
        const char c = str.at(i);
        if (c == '\\') {
            ++i;
            if (i >= n) {
                chop = false;
                break;
            }
            const char ch = str.at(i++);
            static const char codes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                            {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'},
                                            {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            bool mapped = false;
            for (const auto &code : codes) {
                if (ch == code[0]) {
                    result += QLatin1Char(code[1]);
                    mapped = true;
                    break;
                }
            }
            if (!mapped) {
                // "\x" reads every hex digit that follows, so "\x41" gives 'A'. A "\x" with no
                // digit after it adds nothing.
                if (ch == 'x') {
                    if (i >= n) {
                        chop = false;
                        break;
                    }
                    if (isHexDigit(str.at(i))) {
                        char16_t v = 0;
                        while (i < n && isHexDigit(str.at(i)))
                            v = char16_t((v << 4) + hexValue(str.at(i++)));
                        result += QChar(v);
                        if (i >= n) {
                            chop = false;
                            break;
                        }
                    }
                } else if (ch >= '0' && ch <= '7') {
                    char16_t v = char16_t(ch - '0');
                    while (i < n && str.at(i) >= '0' && str.at(i) <= '7')
                        v = char16_t((v << 3) + (str.at(i++) - '0'));
                    result += QChar(v);
                    if (i >= n) {
                        chop = false;
                        break;
                    }
                } else if (ch == '\n' || ch == '\r') {
                    // A backslash before a line end is a continuation: both go, with the other
                    // half of a CR LF pair.
                    if (i < n && (str.at(i) == '\n' || str.at(i) == '\r') && str.at(i) != ch)
                        ++i;
                }
                // Any other escaped character is dropped.
            }
            // An escaped character raises the trim limit. With raw "a\x20  " the result is "a "
            // and chopLimit is 2, so the final trim leaves "a ".
            chopLimit = result.size();
        } else if (c == '"') {
            ++i;
            // A quoted item is never trimmed, so "\" a \"" keeps " a ". Blanks after the closing
            // quote are skipped instead.
            currentQuoted = true;
            inQuoted = !inQuoted;
            if (!inQuoted)
                skipBlanks();
        } else if (c == ',' && !inQuoted) {
            if (!currentQuoted)
                chopTrailingBlanks(result, chopLimit);
            isList = true;
            list << result;
            result.clear();
            currentQuoted = false;
            ++i;
            skipBlanks();
        } else {
            // Plain text up to the next backslash, quote or comma is decoded from UTF-8 in one go,
            // so multi-byte characters stay whole.
            qsizetype j = i + 1;
            while (j < n && str.at(j) != '\\' && str.at(j) != '"' && str.at(j) != ',')
                ++j;
            result += QString::fromUtf8(str.constData() + i, j - i);
            i = j;
        }
    }
    if (chop && !currentQuoted)
        chopTrailingBlanks(result, chopLimit);
    // Only a single value gets the '@' forms; list items only lose a doubled '@'.
    if (!isList)
        return stringToVariant(result);
    list << result;
    for (QString &item : list) {
        if (item.startsWith(QLatin1String("@@")))
            item.remove(0, 1);
    }
    return list;
}

// Writes a value so that decodeValue, and QSettings, read it back: an invalid value as
// "@Invalid()", bytes as "@ByteArray(...)", QPoint(3, 4) as "@Point(3 4)", and anything else
// through toString.
QByteArray IniDocument::encodeValue(const QVariant &value)
{
    QString s;
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        s = QStringLiteral("@Invalid()");
        break;
    case QMetaType::QByteArray:
        s = QLatin1String("@ByteArray(") + QLatin1String(value.toByteArray()) + QLatin1Char(')');
        break;
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        s = QStringLiteral("@Point(%1 %2)").arg(p.x()).arg(p.y());
        break;
    }
    case QMetaType::QSize: {
        const QSize z = value.toSize();
        s = QStringLiteral("@Size(%1 %2)").arg(z.width()).arg(z.height());
        break;
    }
    default:
        s = value.toString();
        // Text holding a NUL goes inside "@String(...)". A leading '@' is doubled so that "@x" is
        // not read as a form.
        if (s.contains(QChar(0)))
            s = QLatin1String("@String(") + s + QLatin1Char(')');
        else if (s.startsWith(QLatin1Char('@')))
            s.prepend(QLatin1Char('@'));
        break;
    }

    // QSettings' escaping: control characters by code, '"' and '\\' with a
    // backslash, text as UTF-8 (bytes of a byte array above 0x7e by code),
    // and the whole in quotes when it holds ';', ',' or '=' or starts or
    // ends with a blank.
    const bool utf8 = !s.startsWith(QLatin1String("@ByteArray(")) && !s.startsWith(QLatin1String("@Variant("));
    QByteArray out;
    out.reserve(s.size() + s.size() / 2);
    bool needsQuotes = false;
    // After "\0" or a "\x" escape a following hex digit would be read as part of the code. The NUL
    // then '1' is written "\0\x31", and the flag stays set through further digits.
    bool escapeNextIfDigit = false;
    QString run; // plain characters not yet converted to UTF-8
    auto flush = [&] {
        if (!run.isEmpty()) {
            out += run.toUtf8();
            run.clear();
        }
    };
    for (const QChar qc : std::as_const(s)) {
        const char16_t ch = qc.unicode();
        // The test looks at the original characters, so a ';', ',' or '=' anywhere quotes the
        // whole value.
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        if (escapeNextIfDigit && ch < 0x80 && isHexDigit(char(ch))) {
            flush();
            out += "\\x" + QByteArray::number(uint(ch), 16);
            continue;
        }
        escapeNextIfDigit = false;
        const char *escape = nullptr;
        switch (ch) {
        case 0: escape = "\\0"; escapeNextIfDigit = true; break;
        case '\a': escape = "\\a"; break;
        case '\b': escape = "\\b"; break;
        case '\f': escape = "\\f"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        case '\v': escape = "\\v"; break;
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        default: break;
        }
        if (escape) {
            flush();
            out += escape;
        } else if (ch <= 0x1f || (ch >= 0x7f && !utf8)) {
            flush();
            out += "\\x" + QByteArray::number(uint(ch), 16);
            escapeNextIfDigit = true;
        } else if (utf8) {
            // Plain characters are collected and converted together, so a surrogate pair reaches
            // toUtf8 whole.
            run += qc;
        } else {
            out += char(ch);
        }
    }
    flush();
    // The quote test runs on the encoded bytes, so a value with a leading or trailing space is
    // quoted.
    if (needsQuotes || (!out.isEmpty() && (out.startsWith(' ') || out.endsWith(' '))))
        out = '"' + out + '"';
    return out;
}

// '/' becomes '\' and letters, digits, '_', '-' and '.' stay. Other characters up to 0xff become
// %XX and the rest %UXXXX: "a/b c" gives "a\b%20c".
QByteArray IniDocument::encodeKey(const QString &key)
{
    QByteArray out;
    for (const QChar qc : key) {
        uint ch = qc.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
                   || ch == '-' || ch == '.') {
            out += char(ch);
        } else if (ch <= 0xff) {
            out += '%';
            out += HexDigits[ch / 16];
            out += HexDigits[ch % 16];
        } else {
            out += "%U";
            char code[4];
            for (int j = 3; j >= 0; --j, ch >>= 4)
                code[j] = HexDigits[ch % 16];
            out.append(code, 4);
        }
    }
    return out;
}

// Reverses encodeKey: '\' becomes '/', and %XX and %UXXXX give their character. A '%' without
// enough hex digits after it is kept as a plain '%'.
QString IniDocument::decodeKey(const QByteArray &raw)
{
    // Raw bytes are read as UTF-8 first, so a non-ASCII key typed into the file reads as itself.
    const QString decoded = QString::fromUtf8(raw);
    const qsizetype size = decoded.size();
    QString out;
    out.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        const QChar ch = decoded.at(i);
        if (ch == QLatin1Char('\\')) {
            out += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != QLatin1Char('%') || i == size - 1) {
            out += ch;
            ++i;
            continue;
        }
        int digits = 2;
        qsizetype first = i + 1;
        if (decoded.at(i + 1) == QLatin1Char('U')) {
            ++first;
            digits = 4;
        }
        if (first + digits > size) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        bool ok = false;
        const ushort code = QStringView(decoded).sliced(first, digits).toUShort(&ok, 16);
        if (!ok) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        out += QChar(code);
        i = first + digits;
    }
    return out;
}

IniDocument::IniDocument(const QByteArray &text)
{
    parse(text);
}

void IniDocument::parse(const QByteArray &data)
{
    pieces.clear();
    const qsizetype size = data.size();
    qsizetype consumed = 0;
    // The BOM is skipped for reading only; the first piece walks back over it, so text() keeps it.
    qsizetype pos = data.startsWith("\xef\xbb\xbf") ? 3 : 0;
    // -1 means no header yet: the entries belong to General.
    int section = -1;
    for (;;) {
        qsizetype dataPos = pos, lineStart = 0, lineLen = 0, equalsPos = -1;
        if (!readIniLine(data, dataPos, lineStart, lineLen, equalsPos))
            break;
        // The piece is the whole physical line(s): from the line's start to
        // past the line end after the logical line (a ';' comment included).
        qsizetype start = lineStart;
        // A piece starts where its physical line starts, so indentation stays in it.
        while (start > consumed && data.at(start - 1) != '\n' && data.at(start - 1) != '\r')
            --start;
        qsizetype end = dataPos;
        while (end < size && data.at(end) != '\n' && data.at(end) != '\r')
            ++end;
        // The piece takes one line end with it, and CR LF counts as one.
        if (end < size)
            end += (data.at(end) == '\r' && end + 1 < size && data.at(end + 1) == '\n') ? 2 : 1;
        // Blank and comment lines before the piece become a filler piece, kept byte for byte.
        if (start > consumed) {
            Piece filler;
            filler.text = data.mid(consumed, start - consumed);
            pieces.push_back(std::move(filler));
        }
        Piece piece;
        piece.text = data.mid(start, end - start);
        const QByteArray line = data.mid(lineStart, lineLen);
        if (line.startsWith('[')) {
            const qsizetype close = line.indexOf(']');
            const QByteArray name = (close < 0 ? line.mid(1) : line.mid(1, close - 1)).trimmed();
            piece.kind = Section;
            // "[General]" in any case is the top level. "[%General]" names a real group called
            // general, and other headers are decoded as keys.
            if (name.compare("general", Qt::CaseInsensitive) == 0)
                piece.name.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                piece.name = QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
            else
                piece.name = decodeKey(name) + QLatin1Char('/');
            section = int(pieces.size());
        } else if (equalsPos >= 0) {
            // lead is the indentation, keyText the key as written, rawValue the bytes up to the
            // line end or ';', and tail the rest, including any comment and the line end.
            const qsizetype eq = equalsPos - lineStart;
            piece.kind = Entry;
            piece.lead = data.mid(start, lineStart - start);
            piece.keyText = line.left(eq);
            piece.rawValue = line.mid(eq + 1);
            piece.tail = data.mid(dataPos, end - dataPos);
            piece.sectionIndex = section;
            piece.name = (section >= 0 ? pieces[size_t(section)].name : QString()) + decodeKey(piece.keyText.trimmed());
        }
        pieces.push_back(std::move(piece));
        consumed = pos = end;
    }
    // Blank or comment lines after the last logical line are kept as a final filler.
    if (consumed < size) {
        Piece filler;
        filler.text = data.mid(consumed);
        pieces.push_back(std::move(filler));
    }
    reindex();
}

// Rebuilds the map from full key to the entry that wins. Entry "a\x" under [General] and "x" under
// [a] both name "a/x"; the one in [a] wins, wherever it stands, because "a/" sorts after "".
void IniDocument::reindex()
{
    effective.clear();
    auto sectionName = [this](const Piece &p) {
        return p.sectionIndex >= 0 ? pieces[size_t(p.sectionIndex)].name : QString();
    };
    for (int i = 0; i < int(pieces.size()); ++i) {
        const Piece &p = pieces[size_t(i)];
        if (p.kind != Entry)
            continue;
        auto it = effective.find(p.name);
        // QSettings takes sections in the order of their names, lines in file
        // order, and the last value read wins.
        if (it == effective.end())
            effective.insert(p.name, i);
        else if (!(sectionName(p) < sectionName(pieces[size_t(*it)])))
            *it = i;
    }
}

int IniDocument::effectiveIndex(const QString &key) const
{
    return effective.value(key, -1);
}

QVariant IniDocument::value(const QString &key) const
{
    const int i = effectiveIndex(key);
    // The value is decoded afresh on each call.
    return i < 0 ? QVariant() : decodeValue(pieces[size_t(i)].rawValue);
}

bool IniDocument::contains(const QString &key) const
{
    return effectiveIndex(key) >= 0;
}

QByteArray IniDocument::rawValue(const QString &key) const
{
    const int i = effectiveIndex(key);
    // The bytes as written, with blanks trimmed and no decoding.
    return i < 0 ? QByteArray() : pieces[size_t(i)].rawValue.trimmed();
}

// Before any edit this gives back the bytes parse was given, because the pieces cover them end to
// end without gaps.
QByteArray IniDocument::text() const
{
    QByteArray out;
    qsizetype total = 0;
    for (const Piece &p : pieces)
        total += p.text.size();
    out.reserve(total);
    for (const Piece &p : pieces)
        out += p.text;
    return out;
}

// The key is written relative to its group and with no indentation, and it ends in "\n"; the
// caller sets sectionIndex.
IniDocument::Piece IniDocument::makeEntry(const QString &prefix, const QString &key, const QVariant &value)
{
    Piece p;
    p.kind = Entry;
    p.name = key;
    p.keyText = encodeKey(key.mid(prefix.size()));
    p.rawValue = encodeValue(value);
    p.tail = "\n";
    p.text = p.keyText + '=' + p.rawValue + p.tail;
    return p;
}

// Keeps the pieces drop rejects and returns each old index's new one, or -1 for a dropped piece.
// firstRemoved is where the first dropped piece stood in the new vector, and firstPrefix is its
// section's name.
std::vector<int> IniDocument::removeEntries(const std::function<bool(int, const Piece &)> &drop, int *firstRemoved,
                                           QString *firstPrefix)
{
    int removed = 0;
    std::vector<Piece> kept;
    kept.reserve(pieces.size());
    std::vector<int> newIndex(pieces.size(), -1);
    for (size_t i = 0; i < pieces.size(); ++i) {
        Piece &p = pieces[i];
        if (p.kind == Entry && drop(int(i), p)) {
            // Both pointers are written together, so a caller passing firstRemoved must pass
            // firstPrefix too.
            if (removed++ == 0 && firstRemoved) {
                // The section piece is already in kept.
                *firstRemoved = int(kept.size());
                *firstPrefix = p.sectionIndex >= 0 ? kept[size_t(newIndex[size_t(p.sectionIndex)])].name : QString();
            }
            continue;
        }
        newIndex[i] = int(kept.size());
        kept.push_back(std::move(p));
    }
    // Nothing dropped: the order is unchanged and modified is not set.
    if (removed == 0) {
        pieces = std::move(kept);
        return newIndex;
    }
    // Only entries are ever dropped, so every header keeps a new index.
    for (Piece &p : kept) {
        if (p.sectionIndex >= 0)
            p.sectionIndex = newIndex[size_t(p.sectionIndex)];
    }
    pieces = std::move(kept);
    modified = true;
    reindex();
    return newIndex;
}

void IniDocument::removeTree(const QString &key, int *firstRemoved, QString *firstPrefix)
{
    // "servers" drops "servers" and "servers/a", but not "servers2".
    const QString below = key + QLatin1Char('/');
    removeEntries([&](int, const Piece &p) { return p.name == key || p.name.startsWith(below); }, firstRemoved,
                  firstPrefix);
}

void IniDocument::remove(const QString &key)
{
    removeTree(key, nullptr, nullptr);
}

// The group is the key up to its first slash, so "a/b/c" gives "a/". Returns where a new entry
// goes, and may first append a new header.
int IniDocument::insertionPoint(const QString &key, QString *prefix)
{
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    *prefix = slash < 0 ? QString() : key.left(slash + 1);
    int section = -1;
    // Searching from the end means a group with two headers gets new keys under the last one.
    for (int i = int(pieces.size()) - 1; i >= 0; --i) {
        if (pieces[size_t(i)].kind == Section && pieces[size_t(i)].name == *prefix) {
            section = i;
            break;
        }
    }
    if (section >= 0) {
        int at = section + 1;
        // A new entry goes after the section's last entry, ahead of the blank and comment lines
        // that follow it.
        for (int i = section + 1; i < int(pieces.size()) && pieces[size_t(i)].kind != Section; ++i) {
            if (pieces[size_t(i)].kind == Entry)
                at = i + 1;
        }
        return at;
    }
    // A new section at the end, after a blank line as QSettings writes them.
    if (!pieces.empty()) {
        QByteArray &last = pieces.back().text;
        // A last line without a line end gets one, so the header starts on its own line. An
        // entry's tail gets one too, so its text still equals lead + key + '=' + value + tail.
        if (!last.isEmpty() && !last.endsWith('\n') && !last.endsWith('\r')) {
            last += '\n';
            if (pieces.back().kind == Entry)
                pieces.back().tail += '\n';
        }
        Piece blank;
        blank.text = "\n";
        pieces.push_back(std::move(blank));
    }
    Piece header;
    header.kind = Section;
    header.name = *prefix;
    const QString name = prefix->isEmpty() ? QString() : prefix->chopped(1);
    // The headers mirror parse: the top level is "[General]", and a real group named general is
    // "[%general]".
    if (name.isEmpty())
        header.text = "[General]\n";
    else if (name.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
        header.text = "[%" + encodeKey(name) + "]\n";
    else
        header.text = '[' + encodeKey(name) + "]\n";
    pieces.push_back(std::move(header));
    return int(pieces.size());
}

void IniDocument::setValue(const QString &key, const QVariant &value)
{
    const QByteArray encoded = encodeValue(value);
    const int at = effectiveIndex(key);
    if (at >= 0) {
        int duplicates = 0;
        for (const Piece &p : pieces)
            duplicates += p.kind == Entry && p.name == key;
        Piece &p = pieces[size_t(at)];
        // A single copy that already holds this value is left alone, and modified is not set.
        if (duplicates == 1 && p.rawValue.trimmed() == encoded)
            return;
        // In place, keeping the key as written, blanks around the value
        // where a comment follows, and the comment.
        qsizetype lead = 0;
        while (lead < p.rawValue.size() && (p.rawValue.at(lead) == ' ' || p.rawValue.at(lead) == '\t'))
            ++lead;
        QByteArray trail;
        if (p.tail.startsWith(';')) {
            qsizetype t = p.rawValue.size();
            while (t > lead && (p.rawValue.at(t - 1) == ' ' || p.rawValue.at(t - 1) == '\t'))
                --t;
            trail = p.rawValue.mid(t);
            if (trail.isEmpty())
                trail = " ";
        }
        // The blanks after the '=' are kept, and so are those before a ';' comment, with at least
        // one blank between the value and the comment.
        p.rawValue = p.rawValue.left(lead) + encoded + trail;
        p.text = p.lead + p.keyText + '=' + p.rawValue + p.tail;
        modified = true;
        // The same key in several places: only the entry that counted stays, and removeEntries
        // reindexes.
        if (duplicates > 1) {
            // The other copies go; the one that counted stays where it is.
            removeEntries([&](int i, const Piece &q) { return i != at && q.name == key; }, nullptr, nullptr);
            return;
        }
        reindex();
        return;
    }
    QString prefix;
    const int index = insertionPoint(key, &prefix);
    Piece entry = makeEntry(prefix, key, value);
    // The header the new entry sits under is the nearest one before it.
    entry.sectionIndex = -1;
    for (int i = index - 1; i >= 0; --i) {
        if (pieces[size_t(i)].kind == Section) {
            entry.sectionIndex = i;
            break;
        }
    }
    // A previous entry with no line end gets one, or the new entry would join its line.
    if (index > 0 && pieces[size_t(index - 1)].kind == Entry) {
        Piece &before = pieces[size_t(index - 1)];
        if (!before.text.endsWith('\n') && !before.text.endsWith('\r')) {
            before.text += '\n';
            before.tail += '\n';
        }
    }
    pieces.insert(pieces.begin() + index, std::move(entry));
    // Headers at or after the new entry moved up by one.
    for (size_t i = size_t(index) + 1; i < pieces.size(); ++i) {
        if (pieces[i].sectionIndex >= index)
            ++pieces[i].sectionIndex;
    }
    modified = true;
    reindex();
}

// Replaces every key at or below key with entries, given as paths relative to key.
void IniDocument::replaceGroup(const QString &key, const QList<QPair<QString, QVariant>> &entries)
{
    int first = -1;
    QString prefix;
    removeTree(key, &first, &prefix);
    // In place only when the first removed entry's section can hold key. With key "a/b", an entry
    // in [a] or at the top level qualifies, but for key "servers" an entry under [servers] does
    // not, and setValue places each entry instead.
    const bool inPlace = first >= 0 && (prefix.isEmpty() || key.startsWith(prefix));
    if (!inPlace) {
        for (const auto &entry : entries)
            setValue(key + QLatin1Char('/') + entry.first, entry.second);
        return;
    }
    int section = -1;
    for (int i = first - 1; i >= 0; --i) {
        if (pieces[size_t(i)].kind == Section) {
            section = i;
            break;
        }
    }
    // The same line-end repair as in setValue, for the entry the new ones follow.
    if (first > 0 && pieces[size_t(first - 1)].kind == Entry) {
        Piece &before = pieces[size_t(first - 1)];
        if (!before.text.endsWith('\n') && !before.text.endsWith('\r')) {
            before.text += '\n';
            before.tail += '\n';
        }
    }
    std::vector<Piece> added;
    added.reserve(size_t(entries.size()));
    for (const auto &entry : entries) {
        // Each key is written relative to the section's prefix, so under [a], "a/b/x" is written
        // as "b\x".
        Piece p = makeEntry(prefix, key + QLatin1Char('/') + entry.first, entry.second);
        p.sectionIndex = section;
        added.push_back(std::move(p));
    }
    const int count = int(added.size());
    pieces.insert(pieces.begin() + first, std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    // Headers at or after the insertion point moved up by count.
    for (size_t i = size_t(first + count); i < pieces.size(); ++i) {
        if (pieces[i].sectionIndex >= first)
            pieces[i].sectionIndex += count;
    }
    modified = true;
    reindex();
}
