/*
 * Tests decodeConfig and encodeConfig, which read and write the Config record (user, group,
 * tunnels with listen and connect parts, and an optional metrics record) as JSON. Reading matches
 * keys ignoring letter case, lets the last member for a field win, and ignores unknown keys while
 * optionally listing them with their paths. It reports the first wrong-kind value by value, path
 * and kind, or a syntax error by byte offset. Writing takes an indent string and escapes <, >, &,
 * control characters and line separators. In the Display view the PEM keys are left out. Round
 * trips compare compact forms to cover every field at once.
 */
#include "config/json_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

namespace fg {
namespace {

using namespace std::string_literals;

// The UTF-8 bytes of U+FFFD, which both reading and writing put in place of invalid input.
const std::string kFFFD = "\xEF\xBF\xBD";

// ---------------------------------------------------------------------------------------------
// Reading

struct ReadCase {
    const char* name;
    std::string json;
    // Called with the decoded record once decoding has succeeded.
    std::function<void(const Config&)> check;
};

TEST(JsonRead, FillsRecordsByKeyRules) {
    const std::vector<ReadCase> cases = {
        {"every field by its exact key",
         R"({"user":"u","group":"g","tunnels":[{"listen":{"address":"a","port":1,
             "certs":[{"cert":"c","key":"k","cert_pem":"CP","key_pem":"KP","passphrase":"p"}],
             "client-auth":"any","client-verify":"cert","ca":["x"],
             "ca_pem":[{"cert":"y","cert_pem":"YP"}],"custom":"cu"},
           "connect":{"address":"b","port":2,"timeout":3,"tls":true,"server-name":"s",
             "certs":[],"server-verify":"skip","ca":["z"],"ca_pem":[],"custom":"cc"}}]})",
         [](const Config& c) {
             EXPECT_EQ(c.User, "u");
             EXPECT_EQ(c.Group, "g");
             ASSERT_EQ(c.Tunnels.size(), 1u);
             const TCPListen& l = c.Tunnels[0].Listen;
             EXPECT_EQ(l.Addr, "a");
             EXPECT_EQ(l.Port, 1);
             ASSERT_EQ(l.Certs.size(), 1u);
             EXPECT_EQ(l.Certs[0].CertFile, "c");
             EXPECT_EQ(l.Certs[0].KeyFile, "k");
             EXPECT_EQ(l.Certs[0].CertPem, "CP");
             EXPECT_EQ(l.Certs[0].KeyPem, "KP");
             EXPECT_EQ(l.Certs[0].Passphrase, "p");
             EXPECT_EQ(l.ClientAuth, "any");
             EXPECT_EQ(l.ClientVerify, "cert");
             EXPECT_EQ(l.CACerts.items, std::vector<std::string>{"x"});
             ASSERT_EQ(l.CADatas.size(), 1u);
             EXPECT_EQ(l.CADatas[0].CertFile, "y");
             EXPECT_EQ(l.CADatas[0].CertPem, "YP");
             EXPECT_EQ(l.Custom, "cu");
             const TCPConnect& k = c.Tunnels[0].Connect;
             EXPECT_EQ(k.Addr, "b");
             EXPECT_EQ(k.Port, 2);
             EXPECT_EQ(k.Timeout, 3);
             EXPECT_TRUE(k.ConnectTLS);
             EXPECT_EQ(k.ServerName, "s");
             // "certs":[] gives a list marked set but empty, which differs from an absent key.
             EXPECT_TRUE(k.Certs.set);
             EXPECT_TRUE(k.Certs.empty());
             EXPECT_EQ(k.ServerVerify, "skip");
             EXPECT_EQ(k.CACerts.items, std::vector<std::string>{"z"});
             EXPECT_TRUE(k.CADatas.set);
             EXPECT_EQ(k.Custom, "cc");
         }},
        {"keys match ignoring letter case",
         R"({"USER":"u","Tunnels":[{"Listen":{"Port":443,"CLIENT-AUTH":"any"},"connect":{"Tls":true}}]})",
         [](const Config& c) {
             // "CLIENT-AUTH", "Listen" and "Tls" all reach their fields, since only the letters'
             // case differs.
             EXPECT_EQ(c.User, "u");
             ASSERT_EQ(c.Tunnels.size(), 1u);
             EXPECT_EQ(c.Tunnels[0].Listen.Port, 443);
             EXPECT_EQ(c.Tunnels[0].Listen.ClientAuth, "any");
             EXPECT_TRUE(c.Tunnels[0].Connect.ConnectTLS);
         }},
        {"the last key for a field wins, whatever its case",
         R"({"user":"a","User":"b","group":"G","group":"H","GROUP":"I","group":"J"})",
         [](const Config& c) {
             // "User" comes after "user", so "b" wins. For group the last of four spellings, "J",
             // wins.
             EXPECT_EQ(c.User, "b");
             EXPECT_EQ(c.Group, "J");
         }},
        {"a repeated object fills the same record",
         R"({"tunnels":[{"listen":{"port":1},"listen":{"address":"a"}}]})",
         [](const Config& c) {
             // The second "listen" fills the record the first one started rather than replacing
             // it, so the port from the first survives.
             ASSERT_EQ(c.Tunnels.size(), 1u);
             EXPECT_EQ(c.Tunnels[0].Listen.Port, 1);
             EXPECT_EQ(c.Tunnels[0].Listen.Addr, "a");
         }},
        {"unknown keys are ignored at every level, whatever they hold",
         R"({"x":{"y":[1.5,1e300,-2e-9,{"z":null}]},"port":"no","tunnels":[{"bogus":true,
             "listen":{"porter":"x","port":7,"extra":[[[]]]},"connect":{"tls ":1}}]})",
         [](const Config& c) {
             // A known field name at the wrong level, such as "port" at the top, is just an
             // unknown key with no kind check. "tls " with a space is unknown too.
             ASSERT_EQ(c.Tunnels.size(), 1u);
             EXPECT_EQ(c.Tunnels[0].Listen.Port, 7);
             EXPECT_FALSE(c.Tunnels[0].Connect.ConnectTLS);
         }},
        {"absent lists stay unset, [] lists are set", R"({"tunnels":[{"listen":{"ca":[]}}]})",
         [](const Config& c) {
             // The set flag tells "ca":[] apart from lists that never appear.
             ASSERT_TRUE(c.Tunnels.set);
             const TCPListen& l = c.Tunnels[0].Listen;
             EXPECT_TRUE(l.CACerts.set);
             EXPECT_TRUE(l.CACerts.empty());
             EXPECT_FALSE(l.Certs.set);
             EXPECT_FALSE(l.CADatas.set);
             EXPECT_FALSE(c.Tunnels[0].Connect.Certs.set);
         }},
        {"null elements give empty records and empty text",
         R"({"tunnels":[null,{"listen":{"certs":[null,{"cert":"c"}],"ca":[null,"x"]}}]})",
         [](const Config& c) {
             // A null list element becomes a default record or empty text, so it still takes its
             // place in the list.
             ASSERT_EQ(c.Tunnels.size(), 2u);
             EXPECT_EQ(c.Tunnels[0].Listen.Port, 0);
             EXPECT_FALSE(c.Tunnels[0].Listen.Certs.set);
             const TCPListen& l = c.Tunnels[1].Listen;
             ASSERT_EQ(l.Certs.size(), 2u);
             EXPECT_EQ(l.Certs[0].CertFile, "");
             EXPECT_EQ(l.Certs[1].CertFile, "c");
             EXPECT_EQ(l.CACerts.items, (std::vector<std::string>{"", "x"}));
         }},
        {"top-level null leaves the record empty", "null",
         [](const Config& c) {
             // A top-level null is not an error and changes nothing.
             EXPECT_EQ(c.User, "");
             EXPECT_FALSE(c.Tunnels.set);
         }},
        {"white space around the value", " \r\n\t{\"user\":\"u\"}\n\t ",
         [](const Config& c) { EXPECT_EQ(c.User, "u"); }},
        {"integers at the ends of the 32-bit range, and -0",
         R"({"tunnels":[{"listen":{"port":-2147483648},"connect":{"port":2147483647,"timeout":-0}}]})",
         [](const Config& c) {
             EXPECT_EQ(c.Tunnels[0].Listen.Port, INT32_MIN);
             EXPECT_EQ(c.Tunnels[0].Connect.Port, INT32_MAX);
             EXPECT_EQ(c.Tunnels[0].Connect.Timeout, 0);
         }},
        {"escapes are decoded, a surrogate pair included",
         R"({"user":"\u003c\u0026\"\\\/\n\t\u00e9\ud83d\ude00\u0000."})",
         [](const Config& c) {
             EXPECT_EQ(c.User, "<&\"\\/\n\t\xC3\xA9\xF0\x9F\x98\x80\0."s);
         }},
        {"lone surrogate escapes read as U+FFFD",
         R"({"user":"\ud800x\udc00\\ud800","group":"\udbff"})",
         [](const Config& c) {
             EXPECT_EQ(c.User, kFFFD + "x" + kFFFD + "\\ud800");
             EXPECT_EQ(c.Group, kFFFD);
         }},
        {"invalid UTF-8 in text becomes U+FFFD",
         "{\"user\":\"a\xFF" "b\xE2\x82\",\"group\":\"\xC0\xAF\"}",
         [](const Config& c) {
             // The cut-off sequence after "b" counts as one invalid part, while the two bytes of
             // the overlong form give two replacements.
             EXPECT_EQ(c.User, "a" + kFFFD + "b" + kFFFD);
             EXPECT_EQ(c.Group, kFFFD + kFFFD);
         }},
        {"invalid UTF-8 in a key: the key is unknown", "{\"us\xFFr\":\"x\",\"user\":\"u\"}",
         [](const Config& c) { EXPECT_EQ(c.User, "u"); }},
    };
    for (const ReadCase& c : cases) {
        Config cfg;
        Status err = decodeConfig(c.json, cfg);
        // err->text is read only when the expectation fails, that is, when there is an error.
        EXPECT_FALSE(err) << c.name << ": " << err->text;
        SCOPED_TRACE(c.name);
        c.check(cfg);
    }
}

// At the top level a null leaves text, integers, booleans and records as they were, but empties a
// list and clears its set flag.
TEST(JsonRead, NullKeepsTextIntegerTrueFalseAndRecordsButEmptiesLists) {
    Config cfg;
    cfg.User = "keep";
    cfg.Group = "g";
    cfg.Tunnels.push_back(Tunnel{});
    Status err = decodeConfig(R"({"user":null,"Group":null})", cfg);
    ASSERT_FALSE(err) << err->text;
    EXPECT_EQ(cfg.User, "keep");
    EXPECT_EQ(cfg.Group, "g");
    EXPECT_EQ(cfg.Tunnels.size(), 1u);

    err = decodeConfig(R"({"tunnels":null})", cfg);
    ASSERT_FALSE(err) << err->text;
    EXPECT_TRUE(cfg.Tunnels.empty());
    EXPECT_FALSE(cfg.Tunnels.set);

    // Inside a list element the fields keep the empty values of the fresh element; the last
    // member for a field wins, null included.
    err = decodeConfig(R"({"tunnels":[{"listen":{"address":"a","address":null,"port":3,"port":null,
        "ca":["x"],"ca":null,"certs":[],"Certs":null},"connect":{"tls":true,"tls":null},"listen":null}]})",
                       cfg);
    ASSERT_FALSE(err) << err->text;
    ASSERT_EQ(cfg.Tunnels.size(), 1u);
    const Tunnel& t = cfg.Tunnels[0];
    // A null after "a" keeps "a", a null after ["x"] unsets the list, and "listen":null keeps the
    // record filled by the earlier "listen".
    EXPECT_EQ(t.Listen.Addr, "a");
    EXPECT_EQ(t.Listen.Port, 3);
    EXPECT_FALSE(t.Listen.CACerts.set);
    EXPECT_FALSE(t.Listen.Certs.set);
    EXPECT_TRUE(t.Connect.ConnectTLS);
}

// value is the value as the message quotes it, path is the dotted and indexed path, and kind is
// the expected-kind wording.
struct KindCase {
    std::string json;
    std::string value;  // as the message quotes it
    std::string path;
    std::string kind;
};

TEST(JsonRead, KindErrorsNameValuePathAndKind) {
    auto listen = [](const std::string& member) {
        return R"({"tunnels":[{"listen":{)" + member + "}}]}";
    };
    auto connect = [](const std::string& member) {
        return R"({"tunnels":[{"connect":{)" + member + "}}]}";
    };
    const std::string lp = "tunnels[0].listen.port";
    // Every case yields "wrong value V for P: expected K". An integer field takes only plain
    // integer literals within 32 bits, so 1e2 and 443.0 fail. The path uses the field's own key
    // even when written "Port". Non-empty lists and objects are quoted as "[...]" and "{...}", and
    // a non-object top level is "the configuration". proxy-protocol is an integer under connect
    // but true or false under listen.
    const std::vector<KindCase> cases = {
        {listen(R"("port":"443")"), "\"443\"", lp, "a 32-bit integer"},
        {listen(R"("port":1.5)"), "1.5", lp, "a 32-bit integer"},
        {listen(R"("port":1e2)"), "1e2", lp, "a 32-bit integer"},
        {listen(R"("port":443.0)"), "443.0", lp, "a 32-bit integer"},
        {listen(R"("port":2147483648)"), "2147483648", lp, "a 32-bit integer"},
        {listen(R"("port":-2147483649)"), "-2147483649", lp, "a 32-bit integer"},
        {listen(R"("port":99999999999999999999)"), "99999999999999999999", lp, "a 32-bit integer"},
        {listen(R"("Port":true)"), "true", lp, "a 32-bit integer"},
        {connect(R"("timeout":[])"), "[]", "tunnels[0].connect.timeout", "a 32-bit integer"},
        {connect(R"("tls":"true")"), "\"true\"", "tunnels[0].connect.tls", "true or false"},
        {connect(R"("tls":1)"), "1", "tunnels[0].connect.tls", "true or false"},
        {connect(R"("proxy-protocol":"2")"), "\"2\"", "tunnels[0].connect.proxy-protocol",
         "a 32-bit integer"},
        {connect(R"("proxy-protocol":true)"), "true", "tunnels[0].connect.proxy-protocol",
         "a 32-bit integer"},
        {listen(R"("proxy-protocol":1)"), "1", "tunnels[0].listen.proxy-protocol",
         "true or false"},
        {R"({"user":5})", "5", "user", "text"},
        {R"({"user":["a"]})", "[...]", "user", "text"},
        {R"({"group":{}})", "{}", "group", "text"},
        {R"({"user":false})", "false", "user", "text"},
        {R"({"tunnels":{"listen":{}}})", "{...}", "tunnels", "a list"},
        {R"({"tunnels":"x"})", "\"x\"", "tunnels", "a list"},
        {R"({"tunnels":[5]})", "5", "tunnels[0]", "an object"},
        {R"({"tunnels":[{},[]]})", "[]", "tunnels[1]", "an object"},
        {listen(R"("certs":{"cert":"a"})"), "{...}", "tunnels[0].listen.certs", "a list"},
        {listen(R"("certs":["a.pem"])"), "\"a.pem\"", "tunnels[0].listen.certs[0]", "an object"},
        {listen(R"("certs":[{"passphrase":1}])"), "1", "tunnels[0].listen.certs[0].passphrase",
         "text"},
        {connect(R"("ca":[1])"), "1", "tunnels[0].connect.ca[0]", "text"},
        {connect(R"("ca":"ca.pem")"), "\"ca.pem\"", "tunnels[0].connect.ca", "a list"},
        {connect(R"("ca_pem":[{"cert_pem":[]}])"), "[]", "tunnels[0].connect.ca_pem[0].cert_pem",
         "text"},
        {R"({"tunnels":[{"listen":[]}]})", "[]", "tunnels[0].listen", "an object"},
        {"[]", "[]", "the configuration", "an object"},
        {"\"x\"", "\"x\"", "the configuration", "an object"},
        {"12", "12", "the configuration", "an object"},
        {"true", "true", "the configuration", "an object"},
        {R"({"metrics":[]})", "[]", "metrics", "an object"},
        {R"({"metrics":9400})", "9400", "metrics", "an object"},
        {R"({"metrics":"127.0.0.1:9400"})", "\"127.0.0.1:9400\"", "metrics", "an object"},
        {R"({"metrics":{"port":"9400"}})", "\"9400\"", "metrics.port", "a 32-bit integer"},
        {R"({"metrics":{"port":4294967296}})", "4294967296", "metrics.port", "a 32-bit integer"},
        {R"({"metrics":{"address":1}})", "1", "metrics.address", "text"},
    };
    for (const auto& c : cases) {
        Config cfg;
        Status err = decodeConfig(c.json, cfg);
        ASSERT_TRUE(err) << c.json;
        EXPECT_EQ(err->text, "wrong value " + c.value + " for " + c.path + ": expected " + c.kind)
            << c.json;
    }
}

TEST(JsonRead, KindErrorsQuoteLongValuesShortened) {
    Config cfg;
    Status err;
    // Long values are cut, at a character boundary, and control characters stay escaped.
    std::string longText(30, 'a');
    for (int i = 0; i < 100; ++i) longText += "\xC3\xA9";
    err = decodeConfig(R"({"tunnels":[{"listen":{"port":")" + longText + "\"}}]}", cfg);
    ASSERT_TRUE(err);
    EXPECT_LT(err->text.size(), 150u) << err->text;
    EXPECT_NE(err->text.find("\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"..."),
              std::string::npos)
        << err->text;

    // Digits beyond 64 bits are quoted as written; beyond the range of a double the number
    // cannot be read at all.
    err = decodeConfig(R"({"tunnels":[{"listen":{"port":)" + std::string(300, '7') + "}}]}", cfg);
    ASSERT_TRUE(err);
    EXPECT_NE(err->text.find(std::string(40, '7') + "... for tunnels[0].listen.port"),
              std::string::npos)
        << err->text;
    EXPECT_EQ(err->text.find(std::string(41, '7')), std::string::npos) << err->text;
    // Beyond what a double holds, the number cannot be read at all. The offset 5 is where the
    // number starts, after the five bytes of {"x":.
    err = decodeConfig(R"({"x":)" + std::string(5000, '7') + "}", cfg);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, "number " + std::string(40, '7') + "... at byte offset 5 is out of range");

    // Control characters in a quoted value stay escaped, as in the JSON, so the message stays on
    // one line.
    err = decodeConfig(R"({"tunnels":[{"listen":{"port":"a\nb\u0001"}}]})", cfg);
    ASSERT_TRUE(err);
    EXPECT_NE(err->text.find(R"("a\nb\u0001")"), std::string::npos) << err->text;
}

TEST(JsonRead, ReadingGoesOnAfterAKindErrorAndReportsTheFirst) {
    Config cfg;
    // The first kind error, for user, is the one reported. Reading still goes on, so group and
    // address are filled and the later port error is not mentioned.
    Status err = decodeConfig(
        R"({"user":1,"group":"g","tunnels":[{"listen":{"port":"x","address":"a"}}]})", cfg);
    ASSERT_TRUE(err);
    EXPECT_NE(err->text.find("for user:"), std::string::npos) << err->text;
    EXPECT_EQ(err->text.find("port"), std::string::npos) << err->text;
    EXPECT_EQ(cfg.Group, "g");
    ASSERT_EQ(cfg.Tunnels.size(), 1u);
    EXPECT_EQ(cfg.Tunnels[0].Listen.Addr, "a");
}

TEST(JsonRead, MalformedJsonNamesCharacterAndOffset) {
    struct Case {
        std::string json;
        std::string want;
    };
    // Offsets count bytes from 0. In {"a":1 "b":2} the quote at offset 7 follows the space. A
    // control character is shown as U+000A, a single quote is set in double quotes, and other
    // non-ASCII characters get their code point. Invalid bytes appear as U+FFFD. A leading byte
    // order mark is skipped but still counted, so the x is at offset 4. Input that stops early
    // gives "unexpected end of JSON input".
    const std::vector<Case> cases = {
        {"{x", "invalid character 'x' at byte offset 1"},
        {R"({"a":1 "b":2})", "invalid character '\"' at byte offset 7"},
        {R"({"a":1,})", "invalid character '}' at byte offset 7"},
        {R"({"a" 1})", "invalid character '1' at byte offset 5"},
        {R"({"a":01})", "invalid character '1' at byte offset 6"},
        {R"({"a":[1 true]})", "invalid character 't' at byte offset 8"},
        {R"({"a":[1 null]})", "invalid character 'n' at byte offset 8"},
        {R"({"a":[1 false]})", "invalid character 'f' at byte offset 8"},
        {R"({"a":tru})", "invalid character '}' at byte offset 8"},
        {R"({"a":"\q"})", "invalid character 'q' at byte offset 7"},
        {R"({"a":"\u12"})", "invalid character '\"' at byte offset 10"},
        {"{\"a\":\"x\ny\"}", "invalid character U+000A at byte offset 7"},
        {"{'a':1}", "invalid character \"'\" at byte offset 1"},
        {"{\xC3\xA9}", "invalid character '\xC3\xA9' (U+00E9) at byte offset 1"},
        {"{\xFF}", "invalid character '" + kFFFD + "' (U+FFFD) at byte offset 1"},
        {"\xEF\xBF\xBD{}", "invalid character '" + kFFFD + "' (U+FFFD) at byte offset 0"},
        {"\xEF\xBB\xBF{x", "invalid character 'x' at byte offset 4"},  // after a byte order mark
        {"{} x", "invalid character 'x' at byte offset 3"},
        {"{}}", "invalid character '}' at byte offset 2"},
        {"{} {}", "invalid character '{' at byte offset 3"},
        {"nul", "unexpected end of JSON input"},
        {R"({"user":"a)", "unexpected end of JSON input"},
        {"{", "unexpected end of JSON input"},
        {"", "unexpected end of JSON input"},
        {"  \n", "unexpected end of JSON input"},
        {R"({"x":1e400})", "number 1e400 at byte offset 5 is out of range"},
    };
    for (const auto& c : cases) {
        Config cfg;
        Status err = decodeConfig(c.json, cfg);
        ASSERT_TRUE(err) << c.json;
        EXPECT_EQ(err->text, c.want) << c.json;
    }
}

TEST(JsonRead, DeepNestingIsAnErrorNotACrash) {
    const size_t deep = 200000;
    // 200000 levels in each shape, even under an unknown key whose contents are otherwise skipped,
    // must end in an error mentioning nesting rather than ending the process.
    const std::vector<std::pair<const char*, std::string>> inputs = {
        {"open arrays", std::string(deep, '[')},
        {"closed arrays", std::string(deep, '[') + std::string(deep, ']')},
        {"arrays under an unknown key",
         R"({"x":)" + std::string(deep, '[') + std::string(deep, ']') + "}"},
        {"objects", [&] {
             std::string s;
             for (size_t i = 0; i < deep; ++i) s += R"({"a":)";
             return s;
         }()},
        {"inside a known list", R"({"tunnels":)" + std::string(deep, '[')},
    };
    for (const auto& [name, json] : inputs) {
        Config cfg;
        Status err = decodeConfig(json, cfg);
        ASSERT_TRUE(err) << name;
        EXPECT_NE(err->text.find("nesting"), std::string::npos) << name << ": " << err->text;
    }

    // Nesting within the limit reads (and is ignored under an unknown key), also when every
    // level has members after the deep one.
    std::string objects;
    // 9000 levels read without error, so the limit lies above this depth and below 200000.
    for (int i = 0; i < 9000; ++i) objects += R"({"a":)";
    objects += "0";
    // Every level gets more members after the deep one, so the reader has to return through all
    // 9000 levels correctly to reach "user".
    for (int i = 0; i < 9000; ++i) objects += R"(,"b":1,"c":2,"d":[3],"e":4,"f":5})";
    Config cfg;
    Status err = decodeConfig(R"({"x":)" + std::string(9000, '[') + std::string(9000, ']') +
                                  R"(,"y":)" + objects + R"(,"user":"u"})",
                              cfg);
    ASSERT_FALSE(err) << err->text;
    EXPECT_EQ(cfg.User, "u");
}

TEST(JsonRead, LargeInputs) {
    // A 4 MiB value and 100000 tunnels read whole.
    std::string big(4 << 20, 'x');
    // The single invalid byte becomes the three-byte U+FFFD, so the value grows by exactly 2
    // bytes.
    big[12345] = '\xFF';
    Config cfg;
    Status err = decodeConfig(R"({"user":")" + big + "\"}", cfg);
    ASSERT_FALSE(err) << err->text;
    EXPECT_EQ(cfg.User.size(), big.size() + 2);

    std::string many = R"({"tunnels":[)";
    // 100000 empty objects, separated by commas, each becoming a default tunnel.
    for (int i = 0; i < 100000; ++i) many += i ? ",{}" : "{}";
    many += "]}";
    Config lots;
    err = decodeConfig(many, lots);
    ASSERT_FALSE(err) << err->text;
    EXPECT_EQ(lots.Tunnels.size(), 100000u);
}

TEST(JsonRead, DisplayFormsIgnoreThePemKeys) {
    Config cfg;
    // In the Display view the PEM keys are not fields, so they are dropped as unknown keys.
    // "ca_pem":5 therefore raises no kind error, and encoding in that view cannot bring SECRET
    // back.
    Status err = decodeConfig(
        R"({"user":"u","tunnels":[{"listen":{"certs":[{"cert":"c","cert_pem":"SECRET",
            "key_pem":"SECRET","passphrase":"p"}],"ca_pem":[{"cert":"x"}],"ca":["a"]},
            "connect":{"ca_pem":5,"tls":true}}]})",
        cfg, View::Display);
    ASSERT_FALSE(err) << err->text;
    ASSERT_EQ(cfg.Tunnels.size(), 1u);
    ASSERT_EQ(cfg.Tunnels[0].Listen.Certs.size(), 1u);
    EXPECT_EQ(cfg.Tunnels[0].Listen.Certs[0].CertFile, "c");
    EXPECT_EQ(cfg.Tunnels[0].Listen.Certs[0].Passphrase, "p");
    EXPECT_TRUE(cfg.Tunnels[0].Connect.ConnectTLS);
    EXPECT_EQ(encodeConfig(cfg, "", View::Display).find("SECRET"), std::string::npos);

    // The same record read in the default view still checks kinds, and the error names the full
    // path.
    err = decodeConfig(R"({"tunnels":[{"connect":{"port":"1"}}]})", cfg);
    ASSERT_TRUE(err);
    EXPECT_NE(err->text.find("tunnels[0].connect.port"), std::string::npos) << err->text;
}

TEST(JsonRead, ListsEveryKeyThatNamesNoFieldWithItsPath) {
    struct Case {
        const char* name;
        std::string json;
        View view;
        UnknownKeys want;
    };
    // An entry is the path of the record holding the key ("" for the top level) plus the key as
    // written, in document order. An unknown key's own members are not examined, and a key
    // repeated in one object is listed once. Keys are listed after their escapes are decoded and
    // invalid bytes are replaced with U+FFFD. In the Display view the PEM keys are listed like any
    // other unknown key.
    const std::vector<Case> cases = {
        {"every field by its key or its key in another case: nothing listed",
         R"({"USER":"u","Tunnels":[{"Listen":{"Port":1,"CERTS":[{"Cert":"c","KEY":"k",
             "cert_pem":"","key_pem":"","Passphrase":""}],"Client-Auth":"","CA_PEM":[]},
             "connect":{"TLS":true,"Server-Name":"s","ca_pem":[{"CERT":"x","Cert_Pem":""}]}}]})",
         View::Full, {}},
        {"at every level, in document order",
         R"({"usr":1,"tunnels":[{"listn":{},"listen":{"cert":"a.pem","prot":2},
             "connect":{"certs":[null,{"cert":"c","ky":"k"}],"ca_pem":[{"pem":""}]}},
             {"connect":{"verify":"skip"}}],"tunnel":[]})",
         View::Full,
         {{"", "usr"},
          {"tunnels[0]", "listn"},
          {"tunnels[0].listen", "cert"},
          {"tunnels[0].listen", "prot"},
          {"tunnels[0].connect.certs[1]", "ky"},
          {"tunnels[0].connect.ca_pem[0]", "pem"},
          {"tunnels[1].connect", "verify"},
          {"", "tunnel"}}},
        {"an unknown key's own members are not looked at; a null record has no keys",
         R"({"extra":{"user":{"x":1}},"tunnels":[null,{"listen":null}]})", View::Full,
         {{"", "extra"}}},
        {"a key repeated in one object counts once, the same key elsewhere again",
         R"({"tunnels":[{"listen":{"prot":1,"prot":2},"connect":{"prot":3},"listen":{"prot":5}},
             {"listen":{"prot":4}}]})",
         View::Full,
         {{"tunnels[0].listen", "prot"},
          {"tunnels[0].connect", "prot"},
          {"tunnels[1].listen", "prot"}}},
        {"keys as written, escapes read",
         "{\"Ports\":1,\"a\\u001bb\":2,\"\xFF\":3}", View::Full,
         {{"", "Ports"}, {"", "a\x1b" "b"}, {"", kFFFD}}},
        {"the hidden fields do not exist for the display view",
         R"({"tunnels":[{"listen":{"ca_pem":[],"certs":[{"key_pem":""}]}}]})", View::Display,
         {{"tunnels[0].listen", "ca_pem"}, {"tunnels[0].listen.certs[0]", "key_pem"}}},
    };
    for (const Case& c : cases) {
        Config cfg;
        UnknownKeys got;
        Status err = decodeConfig(c.json, cfg, c.view, &got);
        ASSERT_FALSE(err) << c.name << ": " << err->text;
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].where, c.want[i].where) << c.name << " #" << i;
            EXPECT_EQ(got[i].key, c.want[i].key) << c.name << " #" << i;
        }
    }
}

TEST(JsonRead, ManyUnknownKeysAreEachListed) {
    std::string many = R"({"tunnels":[)";
    // Each tunnel lists x once and y once despite the repeat, so 50000 tunnels give 100000
    // entries, the last being y of tunnels[49999].
    for (int i = 0; i < 50000; ++i) many += std::string(i ? "," : "") + R"({"x":1,"y":2,"x":3})";
    many += "]}";
    Config cfg;
    UnknownKeys got;
    ASSERT_FALSE(decodeConfig(many, cfg, View::Full, &got));
    ASSERT_EQ(got.size(), 100000u);
    EXPECT_EQ(got[99999].where, "tunnels[49999]");
    EXPECT_EQ(got[99999].key, "y");
}

TEST(JsonRead, UnknownKeysAreStillIgnored) {
    Config cfg;
    UnknownKeys got;
    // "cert" is unknown at the listen level, where the field is "certs", so its list is ignored
    // and Certs stays empty.
    Status err = decodeConfig(R"({"user":"u","tunnels":[{"listen":{"port":7,"prot":9,
        "cert":[{"cert":"a","key":"b"}]}}]})", cfg, View::Full, &got);
    ASSERT_FALSE(err) << err->text;
    EXPECT_EQ(got.size(), 2u);
    ASSERT_EQ(cfg.Tunnels.size(), 1u);
    EXPECT_EQ(cfg.Tunnels[0].Listen.Port, 7);
    EXPECT_TRUE(cfg.Tunnels[0].Listen.Certs.empty());
    Config plain;
    ASSERT_FALSE(decodeConfig(R"({"user":"u","tunnels":[{"listen":{"port":7}}]})", plain));
    // Asking for the list of unknown keys must not change what is read.
    EXPECT_EQ(encodeConfig(cfg, ""), encodeConfig(plain, ""))
        << "the record is the same as without the unknown keys";
}

// ---------------------------------------------------------------------------------------------
// Writing

Config sampleConfig() {
    // A record mixing every list state: the listen ca list set and empty, the listen ca_pem and
    // connect certs lists unset. It also has a negative timeout and text with < and &, for the
    // layout and escaping checks.
    Config c;
    c.User = "relay";
    Tunnel t;
    t.Listen.Addr = "127.0.0.1";
    t.Listen.Port = 8443;
    t.Listen.Certs.push_back(CertKeyPair{"a.crt", "a.key", "PEM<1>", "KEY", "pw"});
    t.Listen.ClientAuth = "required";
    // assign({}) marks the list set while empty, and it is written as [] where an unset list is
    // written as null.
    t.Listen.CACerts.assign({});
    t.Connect.Addr = "::1";
    t.Connect.Port = 80;
    t.Connect.Timeout = -5;
    t.Connect.ConnectTLS = true;
    t.Connect.ServerName = "b&c";
    t.Connect.ServerVerify = "skip";
    t.Connect.CACerts.push_back("ca.pem");
    t.Connect.CADatas.push_back(CertItem{"ca.pem", "X"});
    c.Tunnels.push_back(t);
    return c;
}

TEST(JsonWrite, HandOffLayoutOneSpaceALevel) {
    const std::string want = R"json({
 "user": "relay",
 "group": "",
 "tunnels": [
  {
   "listen": {
    "address": "127.0.0.1",
    "port": 8443,
    "certs": [
     {
      "cert": "a.crt",
      "key": "a.key",
      "cert_pem": "PEM\u003c1\u003e",
      "key_pem": "KEY",
      "passphrase": "pw"
     }
    ],
    "client-auth": "required",
    "client-verify": "",
    "ca": [],
    "ca_pem": null,
    "custom": ""
   },
   "connect": {
    "address": "::1",
    "port": 80,
    "timeout": -5,
    "tls": true,
    "server-name": "b\u0026c",
    "certs": null,
    "server-verify": "skip",
    "ca": [
     "ca.pem"
    ],
    "ca_pem": [
     {
      "cert": "ca.pem",
      "cert_pem": "X"
     }
    ],
    "custom": ""
   }
  }
 ]
})json";
    EXPECT_EQ(encodeConfig(sampleConfig(), " "), want);
}

TEST(JsonWrite, DisplayLayoutFourSpacesALevel) {
    Config c;
    Tunnel t;
    t.Listen.Port = 1;
    t.Listen.Certs.push_back(CertKeyPair{"c", "k", "", "", "p"});
    t.Connect.Certs.assign({});
    c.Tunnels.push_back(t);
    // The Display view leaves out cert_pem, key_pem and ca_pem at every level and keeps everything
    // else, empty values included.
    const std::string want = R"json({
    "user": "",
    "group": "",
    "tunnels": [
        {
            "listen": {
                "address": "",
                "port": 1,
                "certs": [
                    {
                        "cert": "c",
                        "key": "k",
                        "passphrase": "p"
                    }
                ],
                "client-auth": "",
                "client-verify": "",
                "ca": null,
                "custom": ""
            },
            "connect": {
                "address": "",
                "port": 0,
                "timeout": 0,
                "tls": false,
                "server-name": "",
                "certs": [],
                "server-verify": "",
                "ca": null,
                "custom": ""
            }
        }
    ]
})json";
    EXPECT_EQ(encodeConfig(c, "    ", View::Display), want);
}

TEST(JsonWrite, TunnelListNullOrEmptyAndCompactForm) {
    Config none;
    // An empty indent gives the compact form, with no spaces after colons.
    EXPECT_EQ(encodeConfig(none, " "), "{\n \"user\": \"\",\n \"group\": \"\",\n \"tunnels\": null\n}");
    EXPECT_EQ(encodeConfig(none, ""), R"({"user":"","group":"","tunnels":null})");
    // text() gives the same layout as a four-space indent.
    EXPECT_EQ(none.text(), "{\n    \"user\": \"\",\n    \"group\": \"\",\n    \"tunnels\": null\n}");

    Config empty;
    empty.Tunnels.assign({});
    EXPECT_EQ(encodeConfig(empty, "\t"), "{\n\t\"user\": \"\",\n\t\"group\": \"\",\n\t\"tunnels\": []\n}");

    Config one;
    one.Tunnels.push_back(Tunnel{});
    EXPECT_EQ(encodeConfig(one, ""),
              R"({"user":"","group":"","tunnels":[{"listen":{"address":"","port":0,"certs":null,)"
              R"("client-auth":"","client-verify":"","ca":null,"ca_pem":null,"custom":""},)"
              R"("connect":{"address":"","port":0,"timeout":0,"tls":false,"server-name":"",)"
              R"("certs":null,"server-verify":"","ca":null,"ca_pem":null,"custom":""}}]})");
}

TEST(JsonWrite, EscapesText) {
    struct Case {
        std::string text;
        std::string want;  // the quoted value
    };
    const std::vector<Case> cases = {
        {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
        {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x1F\x7F", 4), R"("\u0000\u0001\u001f\u007f")"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"a\xFF" "b\xE2\x82", "\"a" + kFFFD + "b" + kFFFD + "\""},
        {"\xED\xA0\x80", "\"" + kFFFD + kFFFD + kFFFD + "\""},
    };
    for (const auto& c : cases) {
        Config cfg;
        cfg.User = c.text;
        EXPECT_EQ(encodeConfig(cfg, ""), "{\"user\":" + c.want + ",\"group\":\"\",\"tunnels\":null}")
            << c.want;
    }
}

TEST(JsonWrite, HandOffLinesStayOrdinaryForThePreprocessor) {
    // Values that would look like comments, include lines or continuations if they reached a
    // line of their own.
    Config cfg = sampleConfig();
    cfg.User = "x\n# not a comment \\";
    cfg.Group = "\n// y \\\n%include z";
    cfg.Tunnels[0].Listen.Certs[0].KeyPem = "-----BEGIN-----\nAB \\\n#CD\n-----END-----\n";
    const std::string text = encodeConfig(cfg, " ");
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // Every line begins with indent followed by a quote or a bracket, never with #, // or %,
        // and never ends in " \".
        std::string body = line.substr(line.find_first_not_of(' '));
        EXPECT_NE(body.substr(0, 1), "#") << line;
        EXPECT_NE(body.substr(0, 2), "//") << line;
        EXPECT_NE(body.substr(0, 1), "%") << line;
        EXPECT_FALSE(line.size() >= 2 && line.compare(line.size() - 2, 2, " \\") == 0) << line;
    }
    // Values never add lines.
    const std::string plain = encodeConfig(sampleConfig(), " ");
    // The text has one line more than it has newlines, and the count must match the plain
    // sample's, so no value splits a line.
    EXPECT_EQ(count, std::count(plain.begin(), plain.end(), '\n') + 1);
}

// ---------------------------------------------------------------------------------------------
// Round trips

TEST(JsonCodec, RoundTripsEveryFieldInEveryLayout) {
    const std::string tricky =
        "<a&b>\xE2\x80\xA8\xE2\x80\xA9\"\\/\n\r\t\0\x01\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \\u003c"s;
    Config x = sampleConfig();
    x.User = tricky;
    x.Group = tricky + "g";
    Tunnel& t = x.Tunnels[0];
    t.Listen.Custom = tricky + "lc";
    t.Listen.ClientVerify = tricky + "lv";
    t.Listen.Port = INT32_MIN;
    t.Listen.Certs[0].Passphrase = tricky + "pw";
    t.Listen.CADatas.push_back(CertItem{tricky, tricky + "pem"});
    t.Connect.Port = INT32_MAX;
    t.Connect.CACerts.push_back(tricky);
    const Tunnel first = t;
    // A default second tunnel, so both a full and an empty tunnel go through each layout.
    x.Tunnels.push_back(Tunnel{});

    for (const std::string indent : {"", " ", "    ", "\t"}) {
        SCOPED_TRACE("indent '" + indent + "'");
        const std::string text = encodeConfig(x, indent);
        Config y;
        Status err = decodeConfig(text, y);
        ASSERT_FALSE(err) << err->text;
        EXPECT_EQ(y.User, x.User);
        EXPECT_EQ(y.Group, x.Group);
        ASSERT_EQ(y.Tunnels.size(), 2u);
        EXPECT_EQ(y.Tunnels[0].Listen.Custom, first.Listen.Custom);
        EXPECT_EQ(y.Tunnels[0].Listen.ClientVerify, first.Listen.ClientVerify);
        EXPECT_EQ(y.Tunnels[0].Listen.Port, INT32_MIN);
        EXPECT_EQ(y.Tunnels[0].Listen.Certs[0].Passphrase, first.Listen.Certs[0].Passphrase);
        EXPECT_EQ(y.Tunnels[0].Listen.Certs[0].CertPem, "PEM<1>");
        ASSERT_EQ(y.Tunnels[0].Listen.CADatas.size(), 1u);
        EXPECT_EQ(y.Tunnels[0].Listen.CADatas[0].CertFile, tricky);
        EXPECT_EQ(y.Tunnels[0].Listen.CADatas[0].CertPem, tricky + "pem");
        EXPECT_TRUE(y.Tunnels[0].Listen.CACerts.set);
        EXPECT_FALSE(y.Tunnels[0].Connect.Certs.set);
        EXPECT_EQ(y.Tunnels[0].Connect.CACerts.items,
                  (std::vector<std::string>{"ca.pem", tricky}));
        EXPECT_EQ(y.Tunnels[0].Connect.Timeout, -5);
        EXPECT_TRUE(y.Tunnels[0].Connect.ConnectTLS);
        // Everything else, set flags included, compared through the compact form.
        EXPECT_EQ(encodeConfig(y, ""), encodeConfig(x, ""));
    }
}

TEST(JsonCodec, DisplayFormRoundTrips) {
    Config x;
    Tunnel t;
    // The passphrase's surrounding spaces and its U+2028 must survive, so nothing trims or alters
    // text on the way back.
    t.Listen.Certs.push_back(CertKeyPair{"<c>", "k&", "", "", "  p\xE2\x80\xA8  "});
    t.Listen.CACerts.assign({});
    t.Connect.ServerName = "n\"";
    t.Connect.Timeout = 30;
    x.Tunnels.push_back(t);
    for (const std::string indent : {"", "    "}) {
        Config y;
        Status err = decodeConfig(encodeConfig(x, indent, View::Display), y, View::Display);
        ASSERT_FALSE(err) << err->text;
        ASSERT_EQ(y.Tunnels.size(), 1u);
        EXPECT_EQ(y.Tunnels[0].Listen.Certs[0].CertFile, "<c>");
        EXPECT_EQ(y.Tunnels[0].Listen.Certs[0].Passphrase, "  p\xE2\x80\xA8  ");
        EXPECT_EQ(y.Tunnels[0].Connect.ServerName, "n\"");
        EXPECT_EQ(encodeConfig(y, "", View::Display), encodeConfig(x, "", View::Display));
    }
}

// The PROXY protocol keys exist in every view, and are written only when they are not 0 or false,
// so a configuration without them reads, shows and hands off exactly as before they existed.
TEST(JsonCodec, ProxyProtocolKeysWrittenOnlyWhenSet) {
    struct Case {
        const char* name;
        bool listen;
        int32_t connect;
        // Each member is a stretch of the compact text that must appear somewhere in it.
        std::vector<std::string> written;  // exact members expected in the compact form
    };
    const std::vector<Case> cases = {
        {"unset", false, 0, {}},
        {"listen only", true, 0, {R"("custom":"","proxy-protocol":true},"connect")"}},
        {"connect only", false, 2, {R"("custom":"","proxy-protocol":2}}])"}},
        {"both, any number", true, -7,
         {R"("proxy-protocol":true},"connect")", R"("proxy-protocol":-7}}])"}},
    };
    for (const Case& c : cases) {
        for (View view : {View::Full, View::Display}) {
            SCOPED_TRACE(std::string(c.name) + (view == View::Full ? ", full" : ", display"));
            Config x = sampleConfig();
            x.Tunnels[0].Listen.ProxyProtocol = c.listen;
            x.Tunnels[0].Connect.ProxyProtocol = c.connect;
            const std::string compact = encodeConfig(x, "", view);
            size_t count = 0;
            // Counts the occurrences of the key, so it must appear only as often as the case
            // lists, in either view.
            for (size_t at = compact.find("proxy-protocol"); at != std::string::npos;
                 at = compact.find("proxy-protocol", at + 1)) {
                ++count;
            }
            EXPECT_EQ(count, c.written.size()) << compact;
            for (const std::string& member : c.written) {
                EXPECT_NE(compact.find(member), std::string::npos) << member;
            }
            if (c.written.empty()) {
                // With both left 0 and false, the text is identical to the record without them.
                EXPECT_EQ(compact, encodeConfig(sampleConfig(), "", view));
            }
            Config y;
            Status err = decodeConfig(encodeConfig(x, " ", view), y, view);
            ASSERT_FALSE(err) << err->text;
            EXPECT_EQ(y.Tunnels[0].Listen.ProxyProtocol, c.listen);
            EXPECT_EQ(y.Tunnels[0].Connect.ProxyProtocol, c.connect);
        }
    }
}

TEST(JsonCodec, InvalidUtf8DoesNotSurviveTheRoundTrip) {
    Config x;
    x.Tunnels.push_back(Tunnel{});
    // The invalid byte is written as U+FFFD, so what is read back differs from what was written.
    x.Tunnels[0].Listen.Certs.push_back(CertKeyPair{"", "", "", "", "pa\xFFss"});
    Config y;
    Status err = decodeConfig(encodeConfig(x, " "), y);
    ASSERT_FALSE(err) << err->text;
    EXPECT_EQ(y.Tunnels[0].Listen.Certs[0].Passphrase, "pa" + kFFFD + "ss");
}

// ---------------------------------------------------------------------------------------------
// The optional "metrics" record

TEST(MetricsKey, ReadPresentAbsentOrNull) {
    struct Case {
        const char* json;
        bool present;
        std::string addr;
        int32_t port;
    };
    // Absent and null leave the record absent, and a later null removes an earlier record. A
    // second object fills the same record. Null members keep their defaults, and unknown members
    // inside are ignored.
    const std::vector<Case> cases = {
        {R"({"tunnels":[]})", false, "", 0},
        {R"({"metrics":null})", false, "", 0},
        {R"({"metrics":{"address":"127.0.0.1","port":9400}})", true, "127.0.0.1", 9400},
        {R"({"Metrics":{"ADDRESS":"::1","Port":1}})", true, "::1", 1},
        {R"({"metrics":{}})", true, "", 0},
        {R"({"metrics":{"port":5,"extra":[1]}})", true, "", 5},
        {R"({"metrics":{"port":5},"metrics":null})", false, "", 0},
        {R"({"metrics":{"port":5},"metrics":{"address":"h"}})", true, "h", 5},
        {R"({"metrics":{"port":null,"address":null}})", true, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Config cfg;
        Status err = decodeConfig(c.json, cfg);
        ASSERT_FALSE(err) << err->text;
        ASSERT_EQ(cfg.Metrics.has_value(), c.present);
        if (!c.present) continue;
        EXPECT_EQ(cfg.Metrics->Addr, c.addr);
        EXPECT_EQ(cfg.Metrics->Port, c.port);
    }
}

TEST(MetricsKey, WrittenOnlyWhenPresentAsTheLastMemberInEveryView) {
    Config without = sampleConfig();
    Config with = without;
    with.Metrics = MetricsListen{"127.0.0.1", 9400};
    for (View view : {View::Full, View::Display}) {
        const std::string base = encodeConfig(without, " ", view);
        EXPECT_EQ(base.find("metrics"), std::string::npos);
        // The same text up to the closing brace, then one more member.
        ASSERT_EQ(base.back(), '}');
        EXPECT_EQ(encodeConfig(with, " ", view),
                  base.substr(0, base.size() - 2) +
                      ",\n \"metrics\": {\n  \"address\": \"127.0.0.1\",\n  \"port\": 9400\n }\n}");
    }
    Config none;
    none.Metrics = MetricsListen{"<h>", -1};
    // Present without any tunnels, metrics still comes after "tunnels":null. The port -1 is
    // written as it is, and <h> is escaped.
    EXPECT_EQ(encodeConfig(none, ""),
              R"({"user":"","group":"","tunnels":null,"metrics":{"address":"\u003ch\u003e","port":-1}})");

    // Through the hand-off layout and back, present and absent alike.
    for (const Config& x : {with, without}) {
        Config y;
        Status err = decodeConfig(encodeConfig(x, " "), y);
        ASSERT_FALSE(err) << err->text;
        ASSERT_EQ(y.Metrics.has_value(), x.Metrics.has_value());
        EXPECT_EQ(encodeConfig(y, ""), encodeConfig(x, ""));
    }
}

// ---------------------------------------------------------------------------------------------

TEST(TunnelName, ListenThenConnectAddressAndPort) {
    struct Case {
        std::string laddr;
        int32_t lport;
        std::string caddr;
        int32_t cport;
        std::string want;
    };
    // The name is "<listen address:port -> connect address:port>", built from the fields as they
    // are. Empty addresses, IPv6 addresses without brackets and negative ports appear unchanged,
    // and percent signs are not treated as a format.
    const std::vector<Case> cases = {
        {"", 0, "", 0, "<:0 -> :0>"},
        {"", 8443, "10.0.0.5", 80, "<:8443 -> 10.0.0.5:80>"},
        {"::1", 443, "127.0.0.1", -1, "<::1:443 -> 127.0.0.1:-1>"},
        {"a%d", 1, "%s", 2, "<a%d:1 -> %s:2>"},
    };
    for (const auto& c : cases) {
        Tunnel t;
        t.Listen.Addr = c.laddr;
        t.Listen.Port = c.lport;
        t.Connect.Addr = c.caddr;
        t.Connect.Port = c.cport;
        EXPECT_EQ(t.name(), c.want);
    }
}

}  // namespace
}  // namespace fg
