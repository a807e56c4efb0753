// The start-up warnings of a configuration: which mistakes warn, the exact text of each, their
// order, and that a configuration without mistakes gives none.
#include "app/start_warnings.h"

#include <gtest/gtest.h>

#include "common/status.h"
#include "config/json_codec.h"

namespace fg {
namespace {

// The file JSON as read by the launcher.
ConfigFile readJson(const std::string& json) {
    // Decodes with the full view and collects the keys the decoder did not recognise in
    // unknownKeys, which give the unknown-key warnings. A decode error fails the current test, but
    // the file is still returned.
    ConfigFile file;
    Status err = decodeConfig(json, file.config, View::Full, &file.unknownKeys);
    EXPECT_FALSE(err) << err->text;
    return file;
}

// Renders each warning's format with its arguments as plain text, so the cases compare whole
// sentences.
std::vector<std::string> texts(const std::vector<Warning>& lines) {
    std::vector<std::string> out;
    for (const Warning& w : lines) out.push_back(formatText(w.format, w.args));
    return out;
}

using Texts = std::vector<std::string>;

// tunnel is a complete tunnel body, used where only a top-level key should warn.
TEST(StartWarnings, EachMistakeGivesItsLine) {
    const std::string tunnel = R"("listen":{"port":1},"connect":{"port":2})";
    // Among the expectations: a leading blank in a word is kept and warns. Custom items are split
    // at semicolons, and only those without a colon warn. A missing list, an empty list and a null
    // file give the same no-tunnels line. A control character is escaped, and a word is cut to 40
    // characters with "..." after the quote: ESC plus "[31m" is 5 characters, so 35 of the 50 x's
    // remain.
    const std::vector<std::tuple<const char*, std::string, Texts>> cases = {
        {"a key in the wrong spelling",
         R"({"tunnels":[{"listen":{"cert":[]},"connect":{}}]})",
         {"Unknown key \"cert\" in tunnels[0].listen is ignored."}},
        {"a top-level key",
         R"({"usr":"a","tunnels":[{)" + tunnel + "}]}",
         {"Unknown key \"usr\" at the top level is ignored."}},
        {"a key of a certificate pair",
         R"({"tunnels":[{"listen":{"certs":[{"cert":"a","keyfile":"b"}]}}]})",
         {"Unknown key \"keyfile\" in tunnels[0].listen.certs[0] is ignored."}},
        {"a client-auth word that selects no policy",
         R"({"tunnels":[{"listen":{"client-auth":"requierd"}}]})",
         {"Unknown client-auth word \"requierd\" in tunnels[0].listen, no client certificate "
          "is asked for."}},
        {"a client-auth word with a blank",
         R"({"tunnels":[{"listen":{"client-auth":" any"}}]})",
         {"Unknown client-auth word \" any\" in tunnels[0].listen, no client certificate is "
          "asked for."}},
        {"a client-verify word in another case",
         R"({"tunnels":[{},{"listen":{"client-verify":"Cert"}}]})",
         {"Unknown client-verify word \"Cert\" in tunnels[1].listen, no pin check is made."}},
        {"a server-verify word in another case",
         R"({"tunnels":[{"connect":{"server-verify":"SKIP"}}]})",
         {"Unknown server-verify word \"SKIP\" in tunnels[0].connect, verification stays on and "
          "no pin check is made."}},
        {"custom items without a colon, on both sides",
         R"({"tunnels":[{"listen":{"custom":"minversion tls1.2;"},
             "connect":{"custom":"nextprotos: h2; sessionticketsdisabled=true"}}]})",
         {"Custom TLS item \"minversion tls1.2\" in tunnels[0].listen has no \":\" and is "
          "ignored.",
          "Custom TLS item \"sessionticketsdisabled=true\" in tunnels[0].connect has no \":\" "
          "and is ignored."}},
        {"no tunnels at all", R"({"user":"a"})",
         {"The configuration has no tunnels, nothing is relayed."}},
        {"an empty tunnel list", R"({"tunnels":[]})",
         {"The configuration has no tunnels, nothing is relayed."}},
        {"a null file", "null", {"The configuration has no tunnels, nothing is relayed."}},
        {"control characters and long words are quoted and cut",
         "{\"tunnels\":[{\"listen\":{\"client-auth\":\"\\u001b[31m" + std::string(50, 'x') +
             "\"}}],\"a\\nb\":1}",
         {"Unknown key \"a\\nb\" at the top level is ignored.",
          "Unknown client-auth word \"\\u001b[31m" + std::string(35, 'x') +
              "\"... in tunnels[0].listen, no client certificate is asked for."}},
        {"every kind at once, keys first, then tunnel by tunnel, listening side first",
         R"({"tunnels":[{"connect":{"server-verify":"pin","custom":"x"},
             "listen":{"custom":"y","client-verify":"pin","client-auth":"all","prot":1}}],
             "grup":"g"})",
         {"Unknown key \"prot\" in tunnels[0].listen is ignored.",
          "Unknown key \"grup\" at the top level is ignored.",
          "Unknown client-auth word \"all\" in tunnels[0].listen, no client certificate is "
          "asked for.",
          "Unknown client-verify word \"pin\" in tunnels[0].listen, no pin check is made.",
          "Custom TLS item \"y\" in tunnels[0].listen has no \":\" and is ignored.",
          "Unknown server-verify word \"pin\" in tunnels[0].connect, verification stays on and "
          "no pin check is made.",
          "Custom TLS item \"x\" in tunnels[0].connect has no \":\" and is ignored."}},
    };
    // The last case fixes the order: unknown keys first, here the tunnel's "prot" before the
    // top-level "grup". Then, for each tunnel, the listening side's client-auth, client-verify and
    // custom lines come before the connecting side's server-verify and custom lines.
    for (const auto& [name, json, want] : cases) {
        EXPECT_EQ(texts(startWarnings(readJson(json))), want) << name;
    }
}

// Key names of any case pass ("User", "CERTS", "Client-Auth"), as do the words REQUIRED, Optional,
// request, Any, no, cert, skip and the empty string. Empty custom items and values holding further
// colons raise nothing.
TEST(StartWarnings, ConfigurationsWithoutMistakesGiveNone) {
    const std::vector<std::string> clean = {
        R"({"tunnels":[{}]})",
        R"({"User":"u","GROUP":"g","Tunnels":[{"Listen":{"Port":1,"CERTS":[{"Cert":"a",
            "KEY":"b","Passphrase":"p","cert_pem":"","key_pem":""}],"Client-Auth":"REQUIRED",
            "client-verify":"cert","ca":["c"],"ca_pem":[],"custom":"minversion: tls1.2;;"},
            "Connect":{"port":2,"tls":true,"server-name":"s","server-verify":"skip",
            "timeout":1,"custom":" ; nextprotos: a:b"}}]})",
        R"({"tunnels":[{"listen":{"client-auth":"no","client-verify":""},
            "connect":{"server-verify":"cert"}},{"listen":{"client-auth":"Optional"},
            "connect":{"server-verify":""}},{"listen":{"client-auth":"request"}},
            {"listen":{"client-auth":"Any"}},{"listen":{"client-auth":""}}]})",
    };
    for (const std::string& json : clean) {
        EXPECT_EQ(texts(startWarnings(readJson(json))), Texts{}) << json;
    }
}

// With the third argument true the line is plain, "WARNING: " and the text. With it false, the
// prefix, the fixed text and each argument get their own 256-colour escapes, arguments in 32 and
// surrounding text in 208, ending with a reset.
TEST(StartWarnings, AreWarningStatusLinesWithValuesColoured) {
    std::vector<Warning> lines =
        startWarnings(readJson(R"({"tunnels":[{"listen":{"cert":[]}}]})"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(formatStatusLine(false, -1, true, lines[0].format, lines[0].args),
              "WARNING: Unknown key \"cert\" in tunnels[0].listen is ignored.\n");
    EXPECT_EQ(formatStatusLine(false, -1, false, lines[0].format, lines[0].args),
              "\x1b[38;5;166;1mWARNING: \x1b[0;38;5;208mUnknown key \x1b[38;5;32m\"cert\""
              "\x1b[38;5;208m in \x1b[38;5;32mtunnels[0].listen\x1b[38;5;208m is ignored."
              "\x1b[0m\n");
}

}  // namespace
}  // namespace fg
