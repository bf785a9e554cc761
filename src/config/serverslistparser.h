#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

class ServersModel;

// Reads the servers list XML into a new model. The document's encoding comes
// from its XML declaration (UTF-8 by default); the root element may have any
// name. Records without a usable name or type are skipped silently; only a
// file that cannot be read or is not well-formed XML is an error.
class ServersListParser
{
public:
    // The model the document describes, or null with the reason in *error.
    static std::shared_ptr<const ServersModel> parse(const QByteArray &xml, QString *error = nullptr);
    static std::shared_ptr<const ServersModel> parseFile(const QString &path, QString *error = nullptr);
};
