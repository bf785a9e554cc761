#pragma once

class QThread;

// Lets a window drop a worker thread without waiting for it: the owner asks
// the worker to stop, disconnects from it and hands it here. The thread
// object is deleted (in the thread that owns it) once its thread has
// finished. Call from the thread that owns the object.
void retireThread(QThread *thread);

// At the end of the process, after the event loop has returned: waits for
// retired threads that are still running (they were asked to stop and end
// within a wait slice) and deletes them. Returns how many were still running.
int finishRetiredThreads();
