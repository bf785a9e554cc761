/*
 * Loads libxml2 at run time on the first call to XmlLibrary::get, resolves every function the HTML
 * reader and writer use into one static XmlLibrary, and initialises the parser before publishing
 * it. std::call_once runs open at most once per process, and callers arriving meanwhile wait for
 * it to finish. The release store of loaded pairs with the acquire loads in get and isLoaded, so a
 * thread that sees the pointer also sees every resolved function. On failure loaded stays null and
 * error keeps the reason, which loadError returns after forcing the attempt.
 */
#include "xmllibrary.h"

#include <atomic>
#include <mutex>

#include "core/sharedlibrary.h"

namespace engine {

namespace {

// The soname of the libxml2 the program is built against (Debian's libxml2).
constexpr char SoName[] = "libxml2.so.2";

// A failed load is not retried: open returns normally on failure, so call_once counts as done and
// every later get returns null.
std::once_flag once;
std::atomic<const XmlLibrary *> loaded{nullptr};
// Written only inside open under call_once; loadError reads it after calling get, which orders the
// two.
QString error;

SharedLibrary so;

void open()
{
    // Never closed: documents and parser state may outlive any one user.
    if (!so.open(SoName, QStringLiteral("HTML"))) {
        error = so.error();
        return;
    }
    // Function-local, so it is built only once the library has opened; its address is what gets
    // published.
    static XmlLibrary lib;
    decltype(&::xmlInitParser) initParser = nullptr;
    // The && chain stops at the first symbol that cannot be resolved, leaving lib partly filled
    // but never published.
    const bool all = so.resolve("xmlInitParser", initParser) && so.resolve("xmlFreeDoc", lib.freeDoc)
                     && so.resolve("htmlFreeParserCtxt", lib.htmlFreeParserCtxt)
                     && so.resolve("xmlStopParser", lib.stopParser)
                     && so.resolve("xmlSAX2StartElement", lib.sax2StartElement)
                     && so.resolve("xmlSAX2EndElement", lib.sax2EndElement)
                     && so.resolve("xmlSAX2InitHtmlDefaultSAXHandler", lib.sax2InitHtmlDefaultSAXHandler)
                     && so.resolve("htmlCreatePushParserCtxt", lib.htmlCreatePushParserCtxt)
                     && so.resolve("htmlCtxtUseOptions", lib.htmlCtxtUseOptions)
                     && so.resolve("htmlParseChunk", lib.htmlParseChunk)
                     && so.resolve("xmlAllocOutputBuffer", lib.allocOutputBuffer)
                     && so.resolve("htmlDocContentDumpFormatOutput", lib.htmlDocContentDumpFormatOutput)
                     && so.resolve("xmlOutputBufferFlush", lib.outputBufferFlush)
                     && so.resolve("xmlOutputBufferGetContent", lib.outputBufferGetContent)
                     && so.resolve("xmlOutputBufferGetSize", lib.outputBufferGetSize)
                     && so.resolve("xmlOutputBufferClose", lib.outputBufferClose)
                     && so.resolve("htmlTagLookup", lib.htmlTagLookup)
                     && so.resolve("htmlEntityLookup", lib.htmlEntityLookup);
    if (!all) {
        error = so.error();
        return;
    }
    // Once, before any thread parses.
    initParser();
    // Stored only after initParser, so no thread can reach lib before the parser is initialised.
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
    // Unlike get and loadError, this never triggers the load.
    return loaded.load(std::memory_order_acquire) != nullptr;
}

} // namespace engine
