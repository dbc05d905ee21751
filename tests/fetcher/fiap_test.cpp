// IEEE 1888 messages: answer documents parsed to readings or errors, and the
// query the fetcher sends.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <regex>
#include <string>

#include "fetcher/fetcher.h"

namespace {

// One line per answer: status, cursor, then each point as id=value@utc,
// id:empty or id!problem.
std::string Summary(const CFiapAnswer& a) {
    // Each non-OK status returns at once as its label plus error type and message, so points and
    // cursor are printed only for FIAP_OK answers; MALFORMED prints no message because the loop
    // below checks Message on its own.
    switch (a.Status) {
        case FIAP_ERROR:
            return "ERROR " + a.ErrorType + ": " + a.Message;
        case FIAP_FAULT:
            return "FAULT " + a.ErrorType + ": " + a.Message;
        case FIAP_MALFORMED:
            return "MALFORMED";
    }
    // The cursor is added only when the answer carried one, so a single-page answer reads just
    // "OK" followed by its points.
    std::string s = "OK";
    if (!a.Cursor.empty()) s += " cursor=" + a.Cursor;
    for (const CFiapPoint& p : a.Points) {
        char value[64];
        // %g prints the shortest form of the number, so 48.0 comes out as "48" and 23.5 as "23.5",
        // matching the expected strings without trailing zeros.
        std::snprintf(value, sizeof value, "%g", p.Value);
        // A point has three shapes: a reading with value and UTC seconds, an empty point with
        // neither reading nor problem, or a point whose values could not be used, carrying the
        // reason in Problem.
        if (p.HasReading)
            s += " " + p.Id + "=" + value + "@" + std::to_string(p.UtcSeconds);
        else if (p.Problem.empty())
            s += " " + p.Id + ":empty";
        else
            s += " " + p.Id + "!" + p.Problem;
    }
    return s;
}

// The transport element declares the FIAP namespace as default, so the unprefixed header, body and
// point elements spliced in by Answer belong to it without any prefix.
const char* const ENV_OPEN =
    "<?xml version='1.0' encoding='UTF-8'?>"
    "<soapenv:Envelope xmlns:soapenv='http://schemas.xmlsoap.org/soap/envelope/'><soapenv:Body>"
    "<ns2:queryRS xmlns:ns2='http://soap.fiap.org/'><transport xmlns='http://gutp.jp/fiap/2009/11/'>";
const char* const ENV_CLOSE = "</transport></ns2:queryRS></soapenv:Body></soapenv:Envelope>";

// Wraps a header and a body inside the standard envelope; the header must supply its own OK or
// error element.
std::string Answer(const std::string& header, const std::string& body) {
    return std::string(ENV_OPEN) + "<header>" + header + "</header><body>" + body + "</body>" + ENV_CLOSE;
}

// Same instant written two ways, with and without milliseconds: 09:05:03+09:00 is 00:05:03Z, which
// is 1797293103 UTC seconds, the stamp both expected readings show.
const std::string OK_HEADER = "<OK/><query id='q' type='storage'/>";
const std::string TWO_POINTS =
    "<point id='http://x/t1'><value time='2026-12-15T09:05:03+09:00'>23.5</value></point>"
    "<point id='http://x/h1'><value time='2026-12-15T09:05:03.000+09:00'>48</value></point>";

}  // namespace

// Worked example for the several-values case: 09:00+09:00 is 00:00Z and 08:59+09:00 is 23:59Z the
// day before, so 00:30Z is newest, 1497 s after 00:05:03Z, giving 1797293103 + 1497 = 1797294600.
TEST(FetcherAnswer, DocumentsParseToReadingsOrErrors) {
    const std::string plain = Answer(OK_HEADER, TWO_POINTS);
    struct Case {
        const char* Label;
        std::string Document;
        std::string Expected;
    } cases[] = {
        {"default namespace for FIAP elements", plain,
         "OK http://x/t1=23.5@1797293103 http://x/h1=48@1797293103"},
        {"other prefixes, points inside a pointSet",
         "<S:Envelope xmlns:S='http://schemas.xmlsoap.org/soap/envelope/'><S:Body>"
         "<a:queryRS xmlns:a='http://soap.fiap.org/' xmlns:fiap='http://gutp.jp/fiap/2009/11/'>"
         "<fiap:transport><fiap:header><fiap:OK/><fiap:query id='q' cursor='c-2'/></fiap:header><fiap:body>"
         "<fiap:pointSet id='http://x/'><fiap:point id='http://x/t1'>"
         "<fiap:value time='2026-12-15T00:05:03Z'>23.5</fiap:value></fiap:point></fiap:pointSet>"
         "</fiap:body></fiap:transport></a:queryRS></S:Body></S:Envelope>",
         "OK cursor=c-2 http://x/t1=23.5@1797293103"},
        {"the usual prefix bound to another namespace",
         "<soapenv:Envelope xmlns:soapenv='http://example.org/not-soap/'><soapenv:Body>"
         "<transport xmlns='http://gutp.jp/fiap/2009/11/'><header><OK/></header></transport>"
         "</soapenv:Body></soapenv:Envelope>",
         "MALFORMED"},
        {"transport in a look-alike namespace",
         "<soapenv:Envelope xmlns:soapenv='http://schemas.xmlsoap.org/soap/envelope/'><soapenv:Body>"
         "<transport xmlns='http://gutp.jp/fiap/2009/11'><header><OK/></header></transport>"
         "</soapenv:Body></soapenv:Envelope>",
         "MALFORMED"},
        {"an empty point", Answer(OK_HEADER, "<point id='http://x/t1'/><point id='http://x/h1'></point>"),
         "OK http://x/t1:empty http://x/h1:empty"},
        {"several values: the newest time wins, whatever the order and offset",
         Answer(OK_HEADER,
                "<point id='p'><value time='2026-12-15T09:00:00+09:00'>20</value>"
                "<value time='2026-12-15T00:30:00Z'>21</value>"
                "<value time='2026-12-15T08:59:00+09:00'>19</value></point>"),
         "OK p=21@1797294600"},
        {"an error header",
         Answer("<error type='POINT_NOT_FOUND'>point http://x/t9 not found</error><query id='q'/>", ""),
         "ERROR POINT_NOT_FOUND: point http://x/t9 not found"},
        {"a SOAP 1.1 Fault",
         "<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Body><soap:Fault>"
         "<faultcode>soap:Server</faultcode><faultstring>storage offline</faultstring>"
         "</soap:Fault></soap:Body></soap:Envelope>",
         "FAULT soap:Server: storage offline"},
        {"a SOAP 1.2 Fault",
         "<e:Envelope xmlns:e='http://www.w3.org/2003/05/soap-envelope'><e:Body><e:Fault>"
         "<e:Code><e:Value>e:Receiver</e:Value></e:Code><e:Reason><e:Text "
         "xml:lang='en'>busy</e:Text></e:Reason>"
         "</e:Fault></e:Body></e:Envelope>",
         "FAULT e:Receiver: busy"},
        {"truncated XML", plain.substr(0, plain.size() / 2), "MALFORMED"},
        {"not XML at all", "<html><body>502 Bad Gateway", "MALFORMED"},
        {"empty answer", "", "MALFORMED"},
        {"a value that is not a number",
         Answer(OK_HEADER, "<point id='p'><value time='2026-12-15T09:05:03+09:00'>n/a</value></point>"),
         "OK p!value \"n/a\" is not a number"},
        {"a value whose time is not a time",
         Answer(OK_HEADER, "<point id='p'><value time='yesterday'>20</value></point>"),
         "OK p!no value has a valid time"},
        {"a document type declaration",
         "<?xml version='1.0'?><!DOCTYPE x [<!ENTITY a 'aaaaaaaa'>]>" + plain.substr(plain.find("<soapenv")),
         "MALFORMED"},
    };
    // Each document is passed as pointer and length, so the empty case and the truncated half
    // document need no terminator.
    for (const Case& c : cases) {
        CFiapAnswer a;
        ParseFiapAnswer(c.Document.data(), c.Document.size(), &a);
        EXPECT_EQ(Summary(a), c.Expected) << c.Label;
        // A malformed answer must still explain itself, so the caller has something to log instead
        // of a bare failure.
        if (a.Status == FIAP_MALFORMED) {
            EXPECT_FALSE(a.Message.empty()) << c.Label;
        }
    }
}

// The query read back by namespace URI: the elements, attributes and keys a
// storage server looks for, with the id escaped.
TEST(FetcherQuery, CarriesOneTimeMaximumKeyPerPoint) {
    const std::string text = BuildFiapQuery("qid-1", {"http://x/t1", "http://x/a&b"}, 7, "c-9");
    // XML_PARSE_NONET keeps libxml2 from fetching anything over the network while parsing.
    xmlDoc* doc =
        xmlReadMemory(text.data(), static_cast<int>(text.size()), "q.xml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr) << text;
    // Matches on namespace URI and local name together, so the test holds whatever prefixes the
    // builder chooses.
    auto is = [](xmlNode* n, const char* ns, const char* name) {
        return n && n->ns && xmlStrEqual(n->ns->href, BAD_CAST ns) && xmlStrEqual(n->name, BAD_CAST name);
    };
    // Skips text and whitespace nodes to the first element child; a null input gives null, so a
    // missing level makes every lower lookup null and the is() checks fail instead of crashing.
    auto first = [](xmlNode* n) {
        for (n = n ? n->children : nullptr; n && n->type != XML_ELEMENT_NODE; n = n->next) {
        }
        return n;
    };
    // Absent attributes read as "(none)", so a failed comparison shows that the attribute was
    // missing rather than empty.
    auto attr = [](xmlNode* n, const char* name) {
        xmlChar* v = xmlGetNoNsProp(n, BAD_CAST name);
        std::string s = v ? reinterpret_cast<char*>(v) : "(none)";
        xmlFree(v);
        return s;
    };
    // Each level is taken as the first element child of the one above, so any extra element placed
    // before the expected one would fail the chain.
    xmlNode* env = xmlDocGetRootElement(doc);
    xmlNode* body = first(env);
    xmlNode* rq = first(body);
    xmlNode* transport = first(rq);
    xmlNode* header = first(transport);
    xmlNode* query = first(header);
    EXPECT_TRUE(is(env, "http://schemas.xmlsoap.org/soap/envelope/", "Envelope"));
    EXPECT_TRUE(is(body, "http://schemas.xmlsoap.org/soap/envelope/", "Body"));
    EXPECT_TRUE(is(rq, "http://soap.fiap.org/", "queryRQ"));
    EXPECT_TRUE(is(transport, "http://gutp.jp/fiap/2009/11/", "transport"));
    EXPECT_TRUE(is(header, "http://gutp.jp/fiap/2009/11/", "header"));
    // ASSERT rather than EXPECT, because the attribute and key reads below need a real query node.
    ASSERT_TRUE(is(query, "http://gutp.jp/fiap/2009/11/", "query"));
    EXPECT_EQ(attr(query, "id"), "qid-1");
    EXPECT_EQ(attr(query, "type"), "storage");
    EXPECT_EQ(attr(query, "acceptableSize"), "7");
    EXPECT_EQ(attr(query, "cursor"), "c-9");
    std::vector<std::string> keys;
    // Every element child of query must be a key asking for the maximum time, which yields the
    // newest reading per point.
    for (xmlNode* k = first(query); k; k = k->next) {
        if (k->type != XML_ELEMENT_NODE) continue;
        EXPECT_TRUE(is(k, "http://gutp.jp/fiap/2009/11/", "key"));
        EXPECT_EQ(attr(k, "attrName"), "time");
        EXPECT_EQ(attr(k, "select"), "maximum");
        keys.push_back(attr(k, "id"));
    }
    // The ids come back in the order given.
    EXPECT_EQ(keys, (std::vector<std::string>{"http://x/t1", "http://x/a&b"}));
    xmlFreeDoc(doc);

    // Without a cursor, on the first page, the attribute is left out.
    EXPECT_EQ(BuildFiapQuery("q", {"p"}, 100, "").find("cursor"), std::string::npos);
}

TEST(FetcherQuery, QueryIdsAreFreshVersion4Uuids) {
    // Version 4 puts a 4 at the start of the third group, and the variant bits allow only 8, 9, a
    // or b at the start of the fourth group.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string a = NewUuid(), b = NewUuid();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_TRUE(std::regex_match(b, form)) << b;
    // Two calls in a row must differ, so ids are not reused between queries.
    EXPECT_NE(a, b);
}
