#pragma once

#include <memory>

#include <QString>
#include <QStringList>

class ServersModel;

// Where the user's servers list lives and how it is seeded.
//
// The file is "serverslist.xml" in the per-user data folder
// (QStandardPaths::GenericDataLocation + "/Tallowmere Pro"). prepare(), run
// by the first configuration of the process, fixes the path for the rest of
// the process and, when the file is missing, copies a seed into place: the
// copy beside the executable, else the installed one. The servers list update
// writes to the same path.
class ServersListFile
{
public:
    // Fixes the path and seeds the file, once per process; later calls only
    // return the path. Thread-safe.
    static QString prepare();
    // The path fixed by prepare(); empty before.
    static QString path();
    // The path by the rule, whether or not prepare() has run.
    static QString computePath();
    // Where a seed copy is looked for, in order: beside the executable, then
    // the installed data folder.
    static QStringList seedCandidates();
    // Copies the first existing candidate to target when target is missing
    // (creating its folder). True when a copy was made.
    static bool seed(const QString &target, const QStringList &candidates);

    // The list to use for this run: the user's file at path, else the first
    // seed candidate that loads. A user's file that exists but cannot be
    // used is named with the reason in the model's notes, and is never
    // written to (a link that leads nowhere counts as existing); a missing
    // one falls back without a word, as seeding would. When nothing loads the model is empty (with the notes, if
    // any) and loaded is false.
    struct Loaded
    {
        std::shared_ptr<const ServersModel> model;
        QString source; // the file read; empty when none
        bool loaded = false;
    };
    // With onlyServer, the model holds only that server's record
    // (ServersModel::onlyServer); the file chosen and the notes are the same.
    static Loaded load(const QString &path, const QStringList &candidates, const QString *onlyServer = nullptr);
};
