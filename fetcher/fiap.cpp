// IEEE 1888 (FIAP) messages over SOAP 1.1: the FETCH query and its answer.
//
// Sections: names · query · answer · query ids
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fetcher/fetcher.h"

// ---- Names -------------------------------------------------------------------------------------

static const char SOAP11_NS[] = "http://schemas.xmlsoap.org/soap/envelope/";
// Only answers may use the SOAP 1.2 envelope; BuildFiapQuery always writes SOAP 1.1.
static const char SOAP12_NS[] = "http://www.w3.org/2003/05/soap-envelope";
// This namespace holds queryRQ and queryRS, while FIAP_NS holds transport and everything below it.
static const char FIAP_SOAP_NS[] = "http://soap.fiap.org/";
static const char FIAP_NS[] = "http://gutp.jp/fiap/2009/11/";

// X reinterprets the bytes in place without copying, so the string must outlive the libxml call
// that uses it.
static const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// 1 when node is an element called localName in namespace ns.
static int Is(const xmlNode* node, const char* ns, const char* localName) {
    // Matching goes by namespace URI, not by prefix, so an answer may use any prefix; an element
    // with no namespace never matches.
    return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           xmlStrEqual(node->ns->href, X(ns)) && xmlStrEqual(node->name, X(localName));
}

static xmlNode* Child(const xmlNode* parent, const char* ns, const char* localName) {
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (Is(c, ns, localName)) return c;
    return nullptr;
}

// First element of that name anywhere below parent, depth first.
static xmlNode* Descendant(const xmlNode* parent, const char* ns, const char* localName) {
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next) {
        // Text and comment nodes are skipped, so only elements are tested and searched below.
        if (c->type != XML_ELEMENT_NODE) continue;
        if (Is(c, ns, localName)) return c;
        // Each child's whole subtree is searched before its next sibling, so an earlier deep match
        // wins over a later shallow one.
        if (xmlNode* d = Descendant(c, ns, localName)) return d;
    }
    return nullptr;
}

// An unqualified attribute (FIAP attributes carry no namespace).
static std::string Attr(const xmlNode* node, const char* name) {
    // libxml returns a copy that the caller must free. A missing attribute and an empty one both
    // come back as an empty string.
    xmlChar* v = xmlGetNoNsProp(node, X(name));
    if (!v) return std::string();
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

static std::string Text(const xmlNode* node) {
    // The content is all descendant text concatenated, so text in nested elements is included.
    xmlChar* v = xmlNodeGetContent(node);
    if (!v) return std::string();
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

// For example, "  12.5\n" gives b=2 and last=5, so substr(2, 4) is "12.5". Empty or all-blank
// input gives an empty string.
static std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// ---- Query -------------------------------------------------------------------------------------

std::string BuildFiapQuery(const std::string& queryId, const std::vector<std::string>& pointIds, int pageSize,
                           const std::string& cursor) {
    xmlDoc* doc = xmlNewDoc(X("1.0"));
    xmlNode* envelope = xmlNewNode(nullptr, X("Envelope"));
    // The soapenv prefix is declared on Envelope and reused for Body.
    xmlNs* soap = xmlNewNs(envelope, X(SOAP11_NS), X("soapenv"));
    xmlSetNs(envelope, soap);
    xmlDocSetRootElement(doc, envelope);
    xmlNode* body = xmlNewChild(envelope, soap, X("Body"), nullptr);
    xmlNode* rq = xmlNewChild(body, nullptr, X("queryRQ"), nullptr);
    // queryRQ is created without a namespace and then given one declared on itself, so the ns2
    // declaration appears on that element.
    xmlSetNs(rq, xmlNewNs(rq, X(FIAP_SOAP_NS), X("ns2")));
    xmlNode* transport = xmlNewChild(rq, nullptr, X("transport"), nullptr);
    // A null prefix makes FIAP_NS the default namespace from transport down, so header, query and
    // key are written unprefixed.
    xmlNs* fiap = xmlNewNs(transport, X(FIAP_NS), nullptr);
    xmlSetNs(transport, fiap);
    xmlNode* header = xmlNewChild(transport, fiap, X("header"), nullptr);
    xmlNode* query = xmlNewChild(header, fiap, X("query"), nullptr);
    xmlNewProp(query, X("id"), X(queryId.c_str()));
    xmlNewProp(query, X("type"), X("storage"));
    xmlNewProp(query, X("acceptableSize"), X(std::to_string(pageSize).c_str()));
    // The first page carries no cursor. Later pages send the Cursor that ParseFiapAnswer read from
    // the previous answer's query element.
    if (!cursor.empty()) xmlNewProp(query, X("cursor"), X(cursor.c_str()));
    // Each point id gets one key asking for the value with the greatest time. An empty list yields
    // a query with no keys.
    for (const std::string& id : pointIds) {
        xmlNode* key = xmlNewChild(query, fiap, X("key"), nullptr);
        xmlNewProp(key, X("id"), X(id.c_str()));  // xmlNewProp escapes what the text needs
        xmlNewProp(key, X("attrName"), X("time"));
        xmlNewProp(key, X("select"), X("maximum"));
    }
    xmlChar* out = nullptr;
    int length = 0;
    // The text is built from the returned length. Both the buffer and the document belong to
    // libxml and are freed here.
    xmlDocDumpMemoryEnc(doc, &out, &length, "UTF-8");
    std::string text(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
    xmlFree(out);
    xmlFreeDoc(doc);
    return text;
}

// ---- Answer ------------------------------------------------------------------------------------

static void ReadPoint(const xmlNode* pointNode, CFiapAnswer* pAnswer) {
    CFiapPoint point;
    point.Id = Trim(Attr(pointNode, "id"));
    // The newest value decides; a later value in the document wins a tie.
    const xmlNode* newest = nullptr;
    long long newestTime = 0;
    int undated = 0;
    for (const xmlNode* v = pointNode->children; v; v = v->next) {
        if (!Is(v, FIAP_NS, "value")) continue;
        // ValueCount counts every value element, including those whose time cannot be parsed.
        point.ValueCount++;
        long long t = 0;
        if (ParseFiapTime(Attr(v, "time"), &t) != 0) {
            undated++;
            continue;
        }
        // The >= means a later value wins a tie. With "1" and then "2", both at time 100, the
        // reading is 2.
        if (!newest || t >= newestTime) {
            newest = v;
            newestTime = t;
        }
    }
    // A point with no value elements gets neither a reading nor a Problem.
    if (newest) {
        std::string text = Text(newest);
        if (ParseReadingNumber(text, &point.Value) == 0) {
            point.HasReading = 1;
            point.UtcSeconds = newestTime;
        } else {
            // The quoted text is trimmed and then cut to at most 40 characters.
            point.Problem = "value \"" + Trim(text).substr(0, 40) + "\" is not a number";
        }
    } else if (undated) {
        point.Problem = "no value has a valid time";
    }
    // Every point element is added, with or without a reading.
    pAnswer->Points.push_back(point);
}

// Points may sit directly in the body or inside pointSet elements.
static void ReadPoints(const xmlNode* parent, CFiapAnswer* pAnswer) {
    // Nested pointSets are followed to any depth. Other children are ignored.
    for (const xmlNode* c = parent->children; c; c = c->next) {
        if (Is(c, FIAP_NS, "point"))
            ReadPoint(c, pAnswer);
        else if (Is(c, FIAP_NS, "pointSet"))
            ReadPoints(c, pAnswer);
    }
}

static void ReadFault(const xmlNode* fault, const char* ns, CFiapAnswer* pAnswer) {
    pAnswer->Status = FIAP_FAULT;
    if (ns == SOAP11_NS) {  // faultcode and faultstring are unqualified in SOAP 1.1
        for (const xmlNode* c = fault->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            // Children are matched by local name alone, whatever their namespace.
            if (xmlStrEqual(c->name, X("faultcode"))) pAnswer->ErrorType = Trim(Text(c));
            if (xmlStrEqual(c->name, X("faultstring"))) pAnswer->Message = Trim(Text(c));
        }
    } else {
        // SOAP 1.2 puts the code in Code/Value, and Reason's text includes all its Text children
        // joined.
        if (const xmlNode* code = Child(fault, ns, "Code"))
            pAnswer->ErrorType = Trim(Text(Child(code, ns, "Value")));
        if (const xmlNode* reason = Child(fault, ns, "Reason")) pAnswer->Message = Trim(Text(reason));
    }
    // A fault always ends with a non-empty Message.
    if (pAnswer->Message.empty()) pAnswer->Message = "SOAP Fault";
}

void ParseFiapAnswer(const char* pText, size_t length, CFiapAnswer* pAnswer) {
    *pAnswer = CFiapAnswer();
    pAnswer->Status = FIAP_MALFORMED;
    // This is checked before length is narrowed to int for xmlReadMemory.
    if (length > ANSWER_MAX_BYTES) {
        pAnswer->Message = "answer too large";
        return;
    }
    // No network, no external DTD, no entity substitution: the answer is data, not a program.
    xmlDoc* doc = xmlReadMemory(pText, static_cast<int>(length), "answer.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // The error flags stop libxml printing errors, but the last error is still recorded and can be
    // read here.
    if (!doc) {
        const xmlError* e = xmlGetLastError();
        pAnswer->Message = "not well-formed XML";
        if (e && e->message)
            pAnswer->Message += ": " + Trim(e->message) + " (line " + std::to_string(e->line) + ")";
        return;
    }
    // SOAP messages must not carry a document type declaration.
    if (doc->intSubset) {
        pAnswer->Message = "document type declarations are not accepted";
        xmlFreeDoc(doc);
        return;
    }
    const xmlNode* root = xmlDocGetRootElement(doc);
    const char* soapNs = Is(root, SOAP11_NS, "Envelope")   ? SOAP11_NS
                         : Is(root, SOAP12_NS, "Envelope") ? SOAP12_NS
                                                           : nullptr;
    const xmlNode* body = soapNs ? Child(root, soapNs, "Body") : nullptr;
    if (!body) {
        pAnswer->Message = "not a SOAP envelope";
        xmlFreeDoc(doc);
        return;
    }
    // A Fault is checked before any payload, so it takes precedence.
    if (const xmlNode* fault = Child(body, soapNs, "Fault")) {
        ReadFault(fault, soapNs, pAnswer);
        xmlFreeDoc(doc);
        return;
    }
    const xmlNode* rs = Child(body, FIAP_SOAP_NS, "queryRS");
    // Without queryRS, the first transport found depth-first anywhere in Body is used.
    const xmlNode* transport = rs ? Child(rs, FIAP_NS, "transport") : Descendant(body, FIAP_NS, "transport");
    if (!transport) {
        pAnswer->Message = "no IEEE 1888 transport in the answer";
        xmlFreeDoc(doc);
        return;
    }
    const xmlNode* header = Child(transport, FIAP_NS, "header");
    // header may be null here. Child then returns null, so a transport without a header still ends
    // as FIAP_OK.
    if (const xmlNode* error = Child(header, FIAP_NS, "error")) {
        pAnswer->Status = FIAP_ERROR;
        pAnswer->ErrorType = Trim(Attr(error, "type"));
        pAnswer->Message = Trim(Text(error));
        xmlFreeDoc(doc);
        return;
    }
    pAnswer->Status = FIAP_OK;
    if (const xmlNode* query = Child(header, FIAP_NS, "query")) pAnswer->Cursor = Trim(Attr(query, "cursor"));
    if (const xmlNode* fiapBody = Child(transport, FIAP_NS, "body")) ReadPoints(fiapBody, pAnswer);
    // Every return path after a successful parse frees doc exactly once.
    xmlFreeDoc(doc);
}

// ---- Query ids ----------------------------------------------------------------------------------

std::string NewUuid() {
    unsigned char b[16];
    // A short read is treated the same as a failed one.
    if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
        // Without the kernel's generator, a clock-and-process mix is unique enough for a query id.
        static unsigned long long counter = 0;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long x = static_cast<unsigned long long>(now.tv_sec) * 1000000007ULL ^
                               static_cast<unsigned long long>(now.tv_nsec) ^
                               (static_cast<unsigned long long>(getpid()) << 32) ^ ++counter;
        for (int i = 0; i < 16; i++) {
            // Each xorshift step (13, 7, 17) refreshes x, and each byte takes its low 8 bits.
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            b[i] = static_cast<unsigned char>(x);
        }
    }
    // This forces the high nibble to 4; for example, 0xa7 becomes 0x47.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    // The top two bits become 10; for example, 0xff becomes 0xbf.
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    // The buffer holds 32 hex digits, 4 hyphens and the terminator.
    char s[37];
    std::snprintf(s, sizeof s, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                  b[15]);
    return s;
}
