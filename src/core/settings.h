#pragma once

// The one settings module: every key the program stores, with its type,
// default and valid range, and the only code that talks to QSettings.
//
// Reads are made on the spot from the per-user store, so a value written by
// one window is seen by every other at its next read. Safe to call from any
// thread.
//
// The store is QSettings' INI file (~/.config/Kestrawn/Tallowmere Pro.conf),
// read and written here without QSettings: the file is read only when it is
// a regular file of at most MaxFileBytes, and a change rewrites only the
// lines of the keys it changes, in a new file renamed over the old one (never
// through a link). A file that cannot be used that way (a named pipe, device
// or folder, one over the cap, one that cannot be read) is left as it is: the
// run starts from defaults and keeps its changes in memory; a symbolic link
// to a usable file is read and not written (changes are kept in memory). Why
// is in notes().

#include <functional>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

namespace Settings {

struct IntKey {
    const char *name;
    int defaultValue;
    int minimum;
    int maximum;
};

struct BoolKey { // stored as the integers 0 and 1
    const char *name;
    bool defaultValue;
};

struct StringKey {
    const char *name;
    const char *defaultValue;
};

struct ColorKey { // an unsigned 32-bit ARGB number; reads give an opaque colour
    const char *name;
    quint32 defaultValue;     // under a light theme
    quint32 darkDefaultValue; // under a dark one (see setDarkDefaults)
};

struct FontKey { // a font as its window stores it; the window's own font when none is stored
    const char *name;
};

struct ByteArrayKey {
    const char *name;
};

struct PointKey {
    const char *name;
    int x, y;
};

struct SizeKey {
    const char *name;
    int width, height;
};

struct StringListKey { // an array of entries, each under entryName
    const char *name;
    int maxEntries; // read and written up to this many; the rest is left out with a note
    const char *entryName = "host";
};

// Values of Keys::theme: the colours of answers and synopsis follow the
// desktop's palette, or are the light or the dark set whatever it is.
enum Theme { ThemeSystem = 0, ThemeLight = 1, ThemeDark = 2 };

// Values of Keys::protocol. Automatic: RDAP where the bootstrap or the
// servers list knows a service for the query, WHOIS otherwise and when RDAP
// fails.
enum Protocol { ProtocolAutomatic = 0, ProtocolRdapOnly = 1, ProtocolWhoisOnly = 2 };

// Values of Keys::tabAfterQuery. Automatic: Summary once the request's
// record has facts, WhoIs until then; last used leaves the tab alone.
enum TabAfterQuery { TabAutomatic = 0, TabSummary = 1, TabWhois = 2, TabLastUsed = 3 };

// Values of Keys::proxyMode. Environment: as curl reads ALL_PROXY,
// https_proxy, http_proxy and no_proxy (net/proxy.h).
enum ProxyMode { ProxyNone = 0, ProxyEnvironment = 1, ProxyManual = 2 };
// Values of Keys::proxyKind.
enum ProxyKind { ProxySocks5 = 0, ProxyHttp = 1 };

namespace Keys {
inline constexpr IntKey timeout{"general/timeout", 10000, 2000, 900000};
inline constexpr BoolKey chkUpdDisable{"general/chkupddisable", false};
// How a smart request asks, one of Settings::Protocol.
inline constexpr IntKey protocol{"general/protocol", 0, 0, 2};
// Limits of a batch for a server host the servers list sets none for:
// queries per interval ("1/s", "10/min"; HostLimit::readRate) and
// connections open at once.
inline constexpr StringKey hostRate{"batch/hostRate", "1/s"};
inline constexpr IntKey hostConnections{"batch/hostConnections", 1, 1, 64};
// Seconds a host that refused a batch's query for its rate rests when it
// gives no Retry-After; doubled per refusal in a row, up to 15 minutes.
inline constexpr IntKey rateLimitPause{"batch/rateLimitPause", 60, 1, 900};

inline constexpr PointKey windowPos{"layout/pos", 200, 200};
inline constexpr SizeKey windowSize{"layout/size", 400, 400};
inline constexpr IntKey toolbarStyle{"layout/tbstyle", 3, 0, 4};
inline constexpr ByteArrayKey splitterSizes{"layout/splitterSizes"};

// One of Settings::Theme.
inline constexpr IntKey theme{"display/theme", 0, 0, 2};
// The answer tab shown after a query, one of Settings::TabAfterQuery.
inline constexpr IntKey tabAfterQuery{"display/tabAfterQuery", 0, 0, 3};

// Light and dark defaults: text at least 4.5:1 against its background (the
// log's background is the theme's view colour, see gui/app/theme.h).
inline constexpr ColorKey chunkHeaderBG{"palette/chunkHeaderBG", 0xff005090u, 0xff1d4f7au};
inline constexpr ColorKey chunkHeaderFG{"palette/chunkHeaderFG", 0xffffff00u, 0xffffe97au};
inline constexpr FontKey chunkHeaderFont{"fonts/chunkHeader"};
inline constexpr ColorKey chunkContentBG{"palette/chunkContentBG", 0xffffffffu, 0xff1e2227u};
inline constexpr ColorKey chunkContentFG{"palette/chunkContentFG", 0xff000000u, 0xffe6e6e6u};
inline constexpr FontKey chunkContentFont{"fonts/chunkContent"};
inline constexpr ColorKey infMsgColor{"palette/infMsgColor", 0xff007a00u, 0xff6fd66fu};
inline constexpr FontKey infMsgFont{"fonts/infMsg"};
inline constexpr ColorKey wrnMsgColor{"palette/wrnMsgColor", 0xff0000ffu, 0xff8ab4f8u};
inline constexpr FontKey wrnMsgFont{"fonts/wrnMsg"};
inline constexpr ColorKey errMsgColor{"palette/errMsgColor", 0xffcc0000u, 0xffff7b72u};
inline constexpr FontKey errMsgFont{"fonts/errMsg"};

inline constexpr StringListKey userServers{"whois/userservers", 1000};
inline constexpr StringKey fallbackServer{"whois/fallbackserver", "default"};
inline constexpr BoolKey fallbackExclusive{"whois/fallbackexclusive", false};

// The query boxes' list, most recent first, no entry twice; shared by every
// window and kept across restarts.
inline constexpr StringListKey queryHistory{"history/queries", 100, "query"};

// The folder the last Save Result went to; the next save dialog opens there,
// also after a restart. Empty: the process's current folder.
inline constexpr StringKey saveFolder{"files/saveFolder", ""};

// The cache of answers (engine/answercache.h): whether requests use it, how
// long a record is kept (seconds; not-found answers at most 10 minutes), and
// the folder's size cap in MiB.
inline constexpr BoolKey cacheEnabled{"cache/enabled", true};
inline constexpr IntKey cacheTtl{"cache/ttl", 3600, 60, 7 * 24 * 3600};
inline constexpr IntKey cacheMaxMiB{"cache/maxMiB", 100, 1, 10240};
// The proxy every connection goes through (WHOIS, RWHOIS, HTTP, RDAP, the
// routing service, downloads). The password is kept in the settings file,
// which is then written for its owner alone (0600).
inline constexpr IntKey proxyMode{"network/proxyMode", 1, 0, 2};
inline constexpr IntKey proxyKind{"network/proxyKind", 0, 0, 1};
inline constexpr StringKey proxyHost{"network/proxyHost", ""};
inline constexpr IntKey proxyPort{"network/proxyPort", 1080, 1, 65535};
inline constexpr StringKey proxyUser{"network/proxyUser", ""};
inline constexpr StringKey proxyPassword{"network/proxyPassword", ""};
// Behind a proxy the synopsis' DNS still goes out directly; off, the
// synopsis asks no DNS while a proxy is in use.
inline constexpr BoolKey synopsisDnsBehindProxy{"network/synopsisDnsBehindProxy", true};
} // namespace Keys

// outOfRange, when given, tells whether a stored value had to be brought
// into range.
int value(const IntKey &key, bool *outOfRange = nullptr);
bool value(const BoolKey &key);
QString value(const StringKey &key);
quint32 value(const ColorKey &key);
// Nothing when no font is stored (a window then uses its application font).
std::optional<QString> value(const FontKey &key);
QByteArray value(const ByteArrayKey &key);
QPoint value(const PointKey &key);
QSize value(const SizeKey &key);
QStringList value(const StringListKey &key);

// An int out of range is stored brought into range.
void setValue(const IntKey &key, int value);
void setValue(const BoolKey &key, bool value);
void setValue(const StringKey &key, const QString &value);
void setValue(const ColorKey &key, quint32 argb);
void setValue(const FontKey &key, const QString &fragment);
void setValue(const ByteArrayKey &key, const QByteArray &value);
void setValue(const PointKey &key, const QPoint &value);
void setValue(const SizeKey &key, const QSize &value);
void setValue(const StringListKey &key, const QStringList &value);

// Changes a stored list as one step against other running copies of the
// program: a lock file beside the settings file is held while the list is
// read afresh from the file, handed to change() and, when change() returns
// true, written back. True when a change was written; false when change()
// declined or the lock could not be had within LockWaitMs (then nothing is
// written).
inline constexpr int LockWaitMs = 10000;
bool update(const StringListKey &key, const std::function<bool(QStringList &)> &change);

// The largest settings file read or written.
inline constexpr qint64 MaxFileBytes = 1024 * 1024;

// What the program could not use of the settings, one line each, for the
// log: a file that is not read or written (and why), lists cut at their
// cap. Looks at the file and every stored list when called; a note found
// once stays for the run.
QStringList notes();

// The settings file's path.
QString fileName();

// True when the store holds this key (in any of the forms it reads).
bool contains(const char *name);
// Forgets a key (tests and resets).
void remove(const char *name);

// "#rrggbb" of an ARGB number, as HTML and CSS want colours.
QString colorName(quint32 argb);

// Whether colour keys default to their dark values: set by a front end
// with a GUI from its theme (light until then).
void setDarkDefaults(bool dark);
bool darkDefaults();
// The colour a key gives when nothing is stored, under the current theme.
quint32 defaultColor(const ColorKey &key);

// Tells listeners in this process that a key was changed through this
// module, with the key's name. Emitted in the thread that made the change;
// receivers in other threads get it queued.
class Notifier : public QObject
{
    Q_OBJECT

public:
    static Notifier *instance();

Q_SIGNALS:
    void changed(const QString &key);

private:
    Notifier() = default;
};

} // namespace Settings
