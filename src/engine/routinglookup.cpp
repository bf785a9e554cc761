/*
 * Asks a line-based routing service about addresses and turns its "Key: value" replies into Entry
 * values. lookup() sends one address per exchange. lookupMany() puts the addresses in canonical
 * form and drops repeats. It then sends them in chunks of MaxBulkAddresses as begin/end requests,
 * splits each reply into blocks at its IP lines and keeps only blocks that answer an address of
 * that chunk. When a bulk reply yields no block, every address from that chunk onward is asked
 * alone. Every exchange goes through run(), which holds the host's turn from the limiter, when one
 * is given, only while the exchange lasts.
 */
#include "routinglookup.h"

#include <algorithm>

#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>

#include "core/clientidstring.h"
#include "core/hostport.h"
#include "core/settings.h"
#include "core/siteaddress.h"
#include "core/stopflag.h"
#include "engine/hostlimits.h"
#include "net/answercharset.h"
#include "net/lineexchange.h"

namespace RoutingLookup {

namespace {

// "Key: value" with a key of letters, digits and hyphens; anything else
// in a reply (banners, blank lines, errors) is no field.
bool readField(QString line, QString *key, QString *value)
{
    // The key must start with a letter, and the value may be empty: "Origin-AS: 64496" gives the
    // key "Origin-AS" and the value "64496".
    static const QRegularExpression fieldRx(QStringLiteral("^([A-Za-z][A-Za-z0-9-]*):(.*)$"));
    // Replies are split at LF only, so a CRLF line still ends in a CR that would otherwise defeat
    // the match.
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    const QRegularExpressionMatch m = fieldRx.match(line);
    if (!m.hasMatch())
        return false;
    *key = m.captured(1);
    *value = m.captured(2).trimmed();
    return true;
}

// Marks the start of a block in a bulk reply; the key is compared in any case, so "ip:" starts a
// block as "IP:" does.
bool isIpLine(const QString &line)
{
    QString key, value;
    return readField(line, &key, &value) && key.compare(QLatin1String("IP"), Qt::CaseInsensitive) == 0;
}

// A turn that is not granted is reported as Stopped with no error text. A stop during the exchange
// also leaves errorCode and errorText empty, so callers tell a stop from a failure by status
// alone.
Exchange run(const QString &host, quint16 port, const QByteArray &request, const StopFlag *stop,
             HostLimiter *limiter, qint64 maxBytes)
{
    Exchange x;
    HostLimiter::Turn turn =
        limiter ? limiter->acquire(HostLimiter::key(host, port), stop) : HostLimiter::Turn::unlimited();
    if (!turn.granted()) {
        x.status = LineExchange::Stopped;
        return x;
    }
    const LineExchange::Result r =
        LineExchange::run(host, port, request, Settings::value(Settings::Keys::timeout), maxBytes, stop);
    // The turn is given back before decoding, so the next exchange with this host does not wait
    // for the parsing.
    turn.release();
    x.status = r.status;
    if (r.status != LineExchange::Ok) {
        if (r.status != LineExchange::Stopped) {
            x.errorCode = r.errorCode;
            x.errorText = r.errorText;
        }
        return x;
    }
    // Every character kept (a city's name), by the rule answers are read by.
    x.lines = AnswerCharset::decode(r.answer).split(QLatin1Char('\n'));
    // truncated means the reply reached maxBytes; splitBulkReply uses it to drop a last block that
    // may be partial.
    x.truncated = r.truncated;
    return x;
}

} // namespace

// count times 8 KiB, held within 1 MiB and 8 MiB: 1 address gives 8 KiB, raised to 1 MiB; 500 give
// 4,000 KiB, kept; 2,000 would give 16 MiB, cut to 8 MiB. A negative count counts as 0 and so gets
// the 1 MiB floor.
qint64 replyCap(int count)
{
    return std::clamp(BulkBytesPerAddress * qint64(std::max(count, 0)), MaxReplyBytes, MaxBulkReplyBytes);
}

// Every field line is kept in fields, in order. Only the known keys, matched in any case, fill the
// named members; lines that are no field are skipped.
Entry parseBlock(const QStringList &lines)
{
    Entry e;
    for (const QString &line : lines) {
        QString key, value;
        if (!readField(line, &key, &value))
            continue;
        e.fields.append({key, value});
        const QString k = key.toLower();
        QString *slot = k == QLatin1String("ip")             ? &e.ip
                        : k == QLatin1String("origin-as")    ? &e.originAsText
                        : k == QLatin1String("prefix")       ? &e.prefix
                        : k == QLatin1String("as-path")      ? &e.asPath
                        : k == QLatin1String("as-org-name")  ? &e.asOrgName
                        : k == QLatin1String("org-name")     ? &e.orgName
                        : k == QLatin1String("net-name")     ? &e.netName
                        : k == QLatin1String("city")         ? &e.city
                        : k == QLatin1String("region")       ? &e.region
                        : k == QLatin1String("country")      ? &e.country
                        : k == QLatin1String("country-code") ? &e.countryCode
                        : k == QLatin1String("latitude")     ? &e.latitude
                        : k == QLatin1String("longitude")    ? &e.longitude
                                                             : nullptr;
        // The first of a key stands, as in a single reply.
        if (slot && slot->isEmpty())
            *slot = value;
    }
    // originAs is derived from the first origin-as text only, the one kept in originAsText.
    e.originAs = originAsNumbers(e.originAsText);
    return e;
}

// Each IP line closes the block before it and opens a new one. A reply with no IP line at all
// gives an empty list, which lookupMany reads as a service without bulk mode.
QList<Entry> splitBulkReply(const QString &reply, bool truncated)
{
    QList<Entry> out;
    QStringList block;
    bool inBlock = false;
    // Before the first IP line inBlock is false, so flush drops the collected lines instead of
    // parsing them as an Entry.
    auto flush = [&] {
        if (inBlock)
            out.append(parseBlock(block));
        block.clear();
    };
    for (const QString &line : reply.split(QLatin1Char('\n'))) {
        if (isIpLine(line)) {
            flush();
            inBlock = true;
        }
        if (inBlock)
            block.append(line);
    }
    flush();
    // The last block is dropped even when it happens to be whole; its address then gets no entry.
    if (truncated && !out.isEmpty())
        out.removeLast();
    return out;
}

// Spaces, commas, semicolons and braces all separate, so "{64500,64501}" and "AS64500 AS64501"
// read alike. A leading "AS" in any case is removed before the number is read. Repeats are kept
// once, in the order first seen.
QStringList originAsNumbers(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,;{}]+"));
    QStringList out;
    for (QString word : text.split(separators, Qt::SkipEmptyParts)) {
        if (word.startsWith(QLatin1String("AS"), Qt::CaseInsensitive))
            word = word.mid(2);
        bool ok = false;
        const qulonglong n = word.toULongLong(&ok);
        // toULongLong reads "+5" and " 5"; an AS number is digits only.
        if (!ok || n == 0 || n > 4294967295ULL || word.front() == QLatin1Char('+'))
            continue;
        // Rebuilding the text from the number drops leading zeros, so "AS064500" and "64500" both
        // give "AS64500".
        const QString as = QStringLiteral("AS") + QString::number(n);
        if (!out.contains(as))
            out << as;
    }
    return out;
}

// QHostAddress's text form gives one spelling for each address ("2001:DB8:0::1" becomes
// "2001:db8::1"), so it serves as the key in seen, inChunk and entries. A host name does not parse
// and gives an empty result.
QString canonicalAddress(const QString &text)
{
    const QString t = text.trimmed();
    // A network, or an address with a zone, is no address the service knows.
    if (t.isEmpty() || t.contains(QLatin1Char('/')) || t.contains(QLatin1Char('%')))
        return QString();
    const QHostAddress a(t);
    if (a.isNull())
        return QString();
    return a.toString();
}

// Each address goes on its own LF-ended line between "begin" and "end"; callers pass
// canonicalAddress forms, which are plain ASCII.
QByteArray bulkRequest(const QStringList &addresses)
{
    QByteArray out = "begin\n";
    for (const QString &a : addresses)
        out += a.toLatin1() + '\n';
    return out + "end\n";
}

// Only the final CRLF is added; line breaks inside the request, such as those after lookup's
// "app=" line, are sent as they are.
Exchange exchange(const QString &host, quint16 port, const QString &request, const StopFlag *stop,
                  HostLimiter *limiter, qint64 maxBytes)
{
    return run(host, port, QStringLiteral("%1\r\n").arg(request).toLatin1(), stop, limiter, maxBytes);
}

// Unlike the bulk path, the address is sent as given, not in canonical form. The entry is parsed
// only on an Ok exchange; otherwise it stays empty and the exchange's status tells why.
Single lookup(const QString &address, const StopFlag *stop, HostLimiter *limiter)
{
    const QPair<QString, quint16> server = routingServer();
    Single s;
    s.server = HostPort::format(server.first, server.second);
    s.exchange = exchange(server.first, server.second, QStringLiteral("app=%1\n%2").arg(clientIdString(true), address),
                          stop, limiter);
    if (s.exchange.status == LineExchange::Ok)
        s.entry = parseBlock(s.exchange.lines);
    return s;
}

Bulk lookupMany(const QStringList &addresses, const StopFlag *stop, HostLimiter *limiter,
                const std::function<void(const QString &)> &log)
{
    const QPair<QString, quint16> server = routingServer();
    return lookupMany(server.first, server.second, addresses, stop, limiter, log);
}

Bulk lookupMany(const QString &host, quint16 port, const QStringList &addresses, const StopFlag *stop,
                HostLimiter *limiter, const std::function<void(const QString &)> &log)
{
    Bulk b;
    b.server = HostPort::format(host, port);
    auto say = [&log](const QString &text) {
        if (log)
            log(text);
    };

    // Each address once, in the form the service and the blocks are matched by.
    QStringList asked;
    // Text that is no single address (a network, a name, a zoned address) is dropped without a log
    // line, and other spellings of one address collapse into one.
    QSet<QString> seen;
    for (const QString &a : addresses) {
        const QString c = canonicalAddress(a);
        if (!c.isEmpty() && !seen.contains(c)) {
            seen.insert(c);
            asked << c;
        }
    }

    // True when nothing more is to be asked: a stop, or no way to the server.
    auto failed = [&](const Exchange &x) {
        // A stop ends the look-up without a log line. Any other failure is logged the first time
        // only, and only ConnectFailed ends the look-up; other statuses move on to the next chunk
        // or address.
        if (x.status == LineExchange::Stopped) {
            b.stopped = true;
            return true;
        }
        if (!b.failed)
            say(QStringLiteral("The routing service %1 could not be asked: %2").arg(b.server, x.errorText));
        b.failed = true;
        return x.status == LineExchange::ConnectFailed;
    };

    // 1,200 addresses give three exchanges of 500, 500 and 200 addresses, each with its own reply
    // cap.
    for (qsizetype at = 0; at < asked.size(); at += MaxBulkAddresses) {
        if (stop && stop->isSet()) {
            b.stopped = true;
            return b;
        }
        const QStringList chunk = asked.mid(at, MaxBulkAddresses);
        ++b.exchanges;
        const Exchange x = run(host, port, bulkRequest(chunk), stop, limiter, replyCap(int(chunk.size())));
        if (x.status != LineExchange::Ok) {
            if (failed(x))
                return b;
            continue;
        }
        // The lines were split at LF, so joining them with LF gives back the reply text for
        // splitting into blocks.
        const QList<Entry> blocks = splitBulkReply(x.lines.join(QLatin1Char('\n')), x.truncated);
        // The fallback covers every address from this chunk's start to the end and then returns,
        // so no later chunk is sent in bulk; entries from earlier chunks stay.
        if (blocks.isEmpty()) {
            b.fellBack = true;
            say(QStringLiteral("The routing service %1 has no bulk mode: asking it for one address at a time.")
                    .arg(b.server));
            for (qsizetype i = at; i < asked.size(); ++i) {
                if (stop && stop->isSet()) {
                    b.stopped = true;
                    return b;
                }
                ++b.exchanges;
                const Exchange one =
                    exchange(host, port, QStringLiteral("app=%1\n%2").arg(clientIdString(true), asked.at(i)), stop,
                             limiter);
                if (one.status != LineExchange::Ok) {
                    if (failed(one))
                        return b;
                    continue;
                }
                // A single reply's block is keyed by the address asked, not by its IP line, which
                // it may lack.
                Entry e = parseBlock(one.lines);
                if (e.hasValues())
                    b.entries.insert(asked.at(i), std::move(e));
            }
            return b;
        }
        // A block is matched through the canonical form of its IP line, so a reply that writes the
        // address differently still reaches the key asked; the first block for an address wins.
        const QSet<QString> inChunk(chunk.cbegin(), chunk.cend());
        for (const Entry &e : blocks) {
            const QString c = canonicalAddress(e.ip);
            // A block for an address not asked is no answer to any of ours.
            if (e.hasValues() && inChunk.contains(c) && !b.entries.contains(c))
                b.entries.insert(c, e);
        }
    }
    return b;
}

} // namespace RoutingLookup
