#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

#include "config/serversmodel.h"

// Reads the servers list XML into a new model. The document's encoding comes
// from its XML declaration (UTF-8 by default); the root element may have any
// name. Records without a usable name or type are skipped; a record whose
// port or query templates cannot be used as written is kept with a note
// (ServersModel::notes()). Only a file that cannot be read, is not a regular
// file, is larger than MaxFileBytes, is empty or is not well-formed XML is an
// error.
//
// One pass over the document with a stream reader: time and memory grow with
// the file's size alone, however deep its elements nest, and entity
// expansion is bounded by the reader.
class ServersListParser
{
public:
    // Largest list read; a larger file is refused, not cut.
    static constexpr qint64 MaxFileBytes = 8 * 1024 * 1024;

    // The model the document describes, or null with the reason in *error.
    static std::shared_ptr<const ServersModel> parse(const QByteArray &xml, QString *error = nullptr);
    // The same for a file; the reason starts with the path.
    static std::shared_ptr<const ServersModel> parseFile(const QString &path, QString *error = nullptr);

    // The steps of the above, for callers that add notes before the model is
    // built. readFile() never blocks on a named pipe or a device: only a
    // regular file is read. rootName, when given, receives the document
    // element's name. onlyServer, when given, leaves out the exact records
    // of other names (a request to a named server needs its record alone).
    static bool readFile(const QString &path, QByteArray &bytes, QString *error);
    static bool readContents(const QByteArray &xml, ServersModel::Contents &contents, QString *error,
                             QString *rootName = nullptr, const QString *onlyServer = nullptr);
};
