#pragma once

#include <QString>

// A library opened with dlopen when a program first needs it, rather than
// linked, and never closed (its state may outlive any one user). Each
// function is looked up by name into a pointer of its own type.
class SharedLibrary
{
public:
    // Opens soName; false with error() saying so, naming the library as
    // "the <what> library".
    bool open(const char *soName, const QString &what);
    template<typename F>
    bool resolve(const char *name, F &into)
    {
        into = reinterpret_cast<F>(symbol(name));
        return into != nullptr;
    }
    QString error() const { return why; }

private:
    void *symbol(const char *name);

    void *handle = nullptr;
    QString soName;
    QString why;
};
