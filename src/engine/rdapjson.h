#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

// Reads an RDAP answer's JSON. QJsonDocument refuses a whole document for
// one number a double cannot hold (1e400, 1e-400), so a first pass outside
// strings replaces each such number by null and says so in notes; the rest
// is parsed as it came. Every other fault is QJsonDocument's to report.
namespace RdapJson {
QJsonDocument parse(const QByteArray &text, QJsonParseError *error = nullptr, QStringList *notes = nullptr);
// The text with such numbers replaced by null (the text itself when none).
QByteArray withoutOutOfRangeNumbers(const QByteArray &text, QStringList *notes = nullptr);
}
