#include "xmllibrary.h"

#include <atomic>
#include <mutex>

#include <dlfcn.h>

namespace engine {

namespace {

// The soname of the libxml2 the program is built against (Debian's libxml2).
constexpr char SoName[] = "libxml2.so.2";

std::once_flag once;
std::atomic<const XmlLibrary *> loaded{nullptr};
QString error;

template<typename F>
bool resolve(void *handle, const char *name, F &into)
{
    into = reinterpret_cast<F>(dlsym(handle, name));
    if (!into)
        error = QStringLiteral("%1 has no %2").arg(QLatin1String(SoName), QLatin1String(name));
    return into != nullptr;
}

void open()
{
    // Never closed: documents and parser state may outlive any one user.
    void *handle = dlopen(SoName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        error = QStringLiteral("Cannot load the HTML library (%1)").arg(QString::fromLocal8Bit(why ? why : SoName));
        return;
    }
    static XmlLibrary lib;
    decltype(&::xmlInitParser) initParser = nullptr;
    const bool all = resolve(handle, "xmlInitParser", initParser) && resolve(handle, "xmlFreeDoc", lib.freeDoc)
                     && resolve(handle, "htmlFreeParserCtxt", lib.htmlFreeParserCtxt)
                     && resolve(handle, "xmlStopParser", lib.stopParser)
                     && resolve(handle, "xmlSAX2StartElement", lib.sax2StartElement)
                     && resolve(handle, "xmlSAX2EndElement", lib.sax2EndElement)
                     && resolve(handle, "xmlSAX2InitHtmlDefaultSAXHandler", lib.sax2InitHtmlDefaultSAXHandler)
                     && resolve(handle, "htmlCreatePushParserCtxt", lib.htmlCreatePushParserCtxt)
                     && resolve(handle, "htmlCtxtUseOptions", lib.htmlCtxtUseOptions)
                     && resolve(handle, "htmlParseChunk", lib.htmlParseChunk)
                     && resolve(handle, "xmlAllocOutputBuffer", lib.allocOutputBuffer)
                     && resolve(handle, "htmlDocContentDumpFormatOutput", lib.htmlDocContentDumpFormatOutput)
                     && resolve(handle, "xmlOutputBufferFlush", lib.outputBufferFlush)
                     && resolve(handle, "xmlOutputBufferGetContent", lib.outputBufferGetContent)
                     && resolve(handle, "xmlOutputBufferGetSize", lib.outputBufferGetSize)
                     && resolve(handle, "xmlOutputBufferClose", lib.outputBufferClose)
                     && resolve(handle, "htmlTagLookup", lib.htmlTagLookup)
                     && resolve(handle, "htmlEntityLookup", lib.htmlEntityLookup);
    if (!all)
        return;
    // Once, before any thread parses.
    initParser();
    loaded.store(&lib, std::memory_order_release);
}

} // namespace

const XmlLibrary *XmlLibrary::get()
{
    std::call_once(once, open);
    return loaded.load(std::memory_order_acquire);
}

QString XmlLibrary::loadError()
{
    get();
    return error;
}

bool XmlLibrary::isLoaded()
{
    return loaded.load(std::memory_order_acquire) != nullptr;
}

} // namespace engine
