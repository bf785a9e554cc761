#pragma once

// The settings file as text: QSettings' INI syntax read and edited line by
// line. A change touches only the lines of the keys it changes; comments,
// blank lines, keys the program does not know and values it cannot read stay
// byte for byte where they are (QSettings rewrites the whole file from what
// it understood).
//
// Keys are full keys as QSettings names them ("whois/userservers/1/host");
// "[General]" is the top level and "[%General]" the group "General", as in
// QSettings. Where a key appears more than once the one QSettings would use
// counts: the last in the last section of that name, sections taken in the
// order of their names.
//
// Values read as QString, QStringList (a value with unquoted commas),
// QByteArray (@ByteArray), QPoint (@Point) or QSize (@Size); @Invalid,
// @Variant and other forms read as no value. Values written: QString,
// QByteArray, QPoint, QSize and numbers.
//
// Not thread-safe; a value type.

#include <functional>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

class IniDocument
{
public:
    explicit IniDocument(const QByteArray &text = QByteArray());

    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    // The text of key's value as written, for tests and comparisons.
    QByteArray rawValue(const QString &key) const;

    // Replaces the value where it is written (other copies of the key go),
    // or adds it at the end of its section, or adds the section.
    void setValue(const QString &key, const QVariant &value);
    // Removes key and every key under it ("a" takes "a/b" too).
    void remove(const QString &key);
    // Removes key and everything under it, then writes entries (keys
    // relative to key) where the first removed line was.
    void replaceGroup(const QString &key, const QList<QPair<QString, QVariant>> &entries);

    QByteArray text() const;
    // Whether anything was changed since the document was read.
    bool isModified() const { return modified; }

    // QSettings' value and key syntax, exposed for tests.
    static QByteArray encodeValue(const QVariant &value);
    static QVariant decodeValue(const QByteArray &raw);
    static QByteArray encodeKey(const QString &key);
    static QString decodeKey(const QByteArray &raw);

private:
    enum Kind { Filler, Section, Entry };
    struct Piece
    {
        Kind kind = Filler;
        QByteArray text;      // as in the file, line end included
        QString name;         // Section: its prefix ("" or "whois/"); Entry: the full key
        QByteArray lead;      // Entry: blanks before the key
        QByteArray keyText;   // Entry: the key as written
        QByteArray rawValue;  // Entry: the value as written
        QByteArray tail;      // Entry: a comment after the value and the line end
        int sectionIndex = -1; // Entry: the section piece it belongs to (-1: before any)
    };

    void parse(const QByteArray &text);
    void reindex();
    int effectiveIndex(const QString &key) const;
    // Where a new key goes: the index to insert at and the section prefix there.
    int insertionPoint(const QString &key, QString *prefix);
    static Piece makeEntry(const QString &prefix, const QString &key, const QVariant &value);
    void removeTree(const QString &key, int *firstRemoved, QString *firstPrefix);
    // Drops the entries drop() picks; the new index of each old piece (-1: gone).
    std::vector<int> removeEntries(const std::function<bool(int, const Piece &)> &drop, int *firstRemoved,
                                   QString *firstPrefix);

    std::vector<Piece> pieces;
    QHash<QString, int> effective; // full key -> index of the entry that counts
    bool modified = false;
};
