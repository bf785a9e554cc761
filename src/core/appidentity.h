#pragma once

class QCoreApplication;

// Names the settings store and the per-user data folder. Every front end
// (the program, the command-line client, tests) calls it before it opens a
// settings object.
void setApplicationIdentity();
