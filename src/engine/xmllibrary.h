#pragma once

#include <QString>

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>

namespace engine {

// libxml2, opened when a page is first read rather than linked: only answers
// of HTTP gateways (and text that looks like a page) need it, and linked it
// was mapped and relocated at every start of both programs.
struct XmlLibrary {
    decltype(&::xmlFreeDoc) freeDoc = nullptr;
    decltype(&::htmlFreeParserCtxt) htmlFreeParserCtxt = nullptr;
    decltype(&::xmlStopParser) stopParser = nullptr;
    decltype(&::xmlSAX2StartElement) sax2StartElement = nullptr;
    decltype(&::xmlSAX2EndElement) sax2EndElement = nullptr;
    decltype(&::xmlSAX2InitHtmlDefaultSAXHandler) sax2InitHtmlDefaultSAXHandler = nullptr;
    decltype(&::htmlCreatePushParserCtxt) htmlCreatePushParserCtxt = nullptr;
    decltype(&::htmlCtxtUseOptions) htmlCtxtUseOptions = nullptr;
    decltype(&::htmlParseChunk) htmlParseChunk = nullptr;
    decltype(&::xmlAllocOutputBuffer) allocOutputBuffer = nullptr;
    decltype(&::htmlDocContentDumpFormatOutput) htmlDocContentDumpFormatOutput = nullptr;
    decltype(&::xmlOutputBufferFlush) outputBufferFlush = nullptr;
    decltype(&::xmlOutputBufferGetContent) outputBufferGetContent = nullptr;
    decltype(&::xmlOutputBufferGetSize) outputBufferGetSize = nullptr;
    decltype(&::xmlOutputBufferClose) outputBufferClose = nullptr;
    decltype(&::htmlTagLookup) htmlTagLookup = nullptr;
    decltype(&::htmlEntityLookup) htmlEntityLookup = nullptr;

    // The library, opened and its parser initialised once per process
    // (thread-safe); null when it cannot be opened or lacks a function, with
    // the reason in loadError().
    static const XmlLibrary *get();
    static QString loadError();
    // Whether get() has opened it in this process (for tests).
    static bool isLoaded();
};

} // namespace engine
