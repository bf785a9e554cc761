#pragma once

#include <QString>
#include <QStringList>

// Where the program's shipped files are found: beside the executable (a
// build tree), in the data folder next to the executables' folder (an
// installed tree, whatever its prefix), then in the data folder of the
// configured prefix.
QStringList dataFolders();
// The executables' folder when it is not this program's own: the command-line
// front end is started by tallowmere-whois from another folder. Set once, at start.
void setProgramFolder(const QString &folder);
// The first existing file NAME (a path relative to the data folder, such as
// "serverslist.xml" or "help/user-guide.html"); empty when there is none.
QString findDataFile(const QString &name);
// The application id (reverse DNS): desktop entry, icon and metadata name.
QString applicationId();
