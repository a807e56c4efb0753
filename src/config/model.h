// The configuration records. One Config drives the whole service; its JSON form is the user's
// configuration file, the hand-off file of the background copy, and (in the display view, which
// leaves out the fields marked hidden in json_fields.h: every loaded PEM text) what --showcfg
// shows. The words of "client-auth", "client-verify" and "server-verify" are kept as written;
// policy_words.h gives their meaning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace fg {

// A list that remembers whether it was ever set: an absent or null list is written as null, a set
// but empty one as "[]". Both read as empty.
template <class T>
struct List {
    std::vector<T> items;
    bool set = false;

    bool empty() const { return items.empty(); }
    size_t size() const { return items.size(); }
    T& operator[](size_t i) { return items[i]; }
    const T& operator[](size_t i) const { return items[i]; }
    auto begin() { return items.begin(); }
    auto end() { return items.end(); }
    auto begin() const { return items.begin(); }
    auto end() const { return items.end(); }
    void push_back(T v) {
        set = true;
        items.push_back(std::move(v));
    }
    void assign(std::vector<T> v) {
        set = true;
        items = std::move(v);
    }
};

struct CertKeyPair {
    std::string CertFile;    // "cert"
    std::string KeyFile;     // "key"
    std::string CertPem;     // "cert_pem"
    std::string KeyPem;      // "key_pem"
    std::string Passphrase;  // "passphrase"
};

struct CertItem {
    std::string CertFile;  // "cert"
    std::string CertPem;   // "cert_pem"
};

struct TCPListen {
    std::string Addr;               // "address"
    int32_t Port = 0;               // "port"
    List<CertKeyPair> Certs;        // "certs"
    std::string ClientAuth;         // "client-auth"
    std::string ClientVerify;       // "client-verify"
    List<std::string> CACerts;      // "ca"
    List<CertItem> CADatas;         // "ca_pem"
    std::string Custom;             // "custom"
    bool ProxyProtocol = false;     // "proxy-protocol": every client starts with a PROXY header
};

struct TCPConnect {
    std::string Addr;               // "address"
    int32_t Port = 0;               // "port"
    int32_t Timeout = 0;            // "timeout"
    bool ConnectTLS = false;        // "tls"
    std::string ServerName;         // "server-name"
    List<CertKeyPair> Certs;        // "certs"
    std::string ServerVerify;       // "server-verify"
    List<std::string> CACerts;      // "ca"
    List<CertItem> CADatas;         // "ca_pem"
    std::string Custom;             // "custom"
    int32_t ProxyProtocol = 0;      // "proxy-protocol": PROXY header version sent, 0 none
};

struct Tunnel {
    TCPListen Listen;    // "listen"
    TCPConnect Connect;  // "connect"

    // "<listen-address:listen-port -> connect-address:connect-port>"
    std::string name() const;
};

// A key of a configuration file that names no field (and so is ignored): WHERE is the path of the
// object holding it ("tunnels[0].listen", empty for the top level), KEY the key as written.
struct UnknownKey {
    std::string where;
    std::string key;
    bool operator==(const UnknownKey&) const = default;
};
using UnknownKeys = std::vector<UnknownKey>;

// Where the metrics endpoint listens. Absent from the configuration (an empty optional), there is
// no endpoint and nothing is counted; a present record is written and shown, an absent one never.
struct MetricsListen {
    std::string Addr;  // "address"
    int32_t Port = 0;  // "port"

    bool operator==(const MetricsListen&) const = default;
};

struct Config {
    std::string User;                       // "user"
    std::string Group;                      // "group"
    List<Tunnel> Tunnels;                   // "tunnels"
    std::optional<MetricsListen> Metrics;   // "metrics"

    // The record as JSON indented by four spaces a level.
    std::string text() const;

    // Reads one configuration file (status, read, preprocess, decode) into this record; the keys
    // that name no field are appended to UNKNOWN when given.
    Status readFile(const std::string& path, UnknownKeys* unknown = nullptr);
};

}  // namespace fg
