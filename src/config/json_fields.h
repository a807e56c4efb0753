// The JSON keys of every configuration record, in declared field order. forEachField(record, f)
// calls f(key, field, shown) once per field; it is the one list that both reading and writing
// walk. Fields marked Shown::Hidden (the loaded PEM texts) are left out of the display view: not
// read, not written, as if the record had no such key. Fields marked Shown::WhenSet (the optional
// additions that every configuration without them must not show) are read in every view and
// written only when they differ from their empty value (0, false). The record may be const.
#pragma once

#include <concepts>
#include <type_traits>

#include "config/json_codec.h"
#include "config/model.h"

namespace fg {

enum class Shown { Always, Hidden, WhenSet };

// Whether a field marked SHOWN exists in VIEW.
constexpr bool inView(View view, Shown shown) {
    return view == View::Full || shown != Shown::Hidden;
}

// Whether the writer leaves out FIELD, marked SHOWN: a WhenSet field holding its empty value.
template <class T>
bool leftOutWhenEmpty(const T& field, Shown shown) {
    if constexpr (std::equality_comparable<T>) {
        return shown == Shown::WhenSet && field == T{};
    } else {
        return false;
    }
}

template <class R, class Want>
concept RecordOf = std::same_as<std::remove_const_t<R>, Want>;

template <RecordOf<CertKeyPair> R, class F>
void forEachField(R& r, F&& f) {
    f("cert", r.CertFile, Shown::Always);
    f("key", r.KeyFile, Shown::Always);
    f("cert_pem", r.CertPem, Shown::Hidden);
    f("key_pem", r.KeyPem, Shown::Hidden);
    f("passphrase", r.Passphrase, Shown::Always);
}

template <RecordOf<CertItem> R, class F>
void forEachField(R& r, F&& f) {
    f("cert", r.CertFile, Shown::Always);
    f("cert_pem", r.CertPem, Shown::Hidden);
}

template <RecordOf<TCPListen> R, class F>
void forEachField(R& r, F&& f) {
    f("address", r.Addr, Shown::Always);
    f("port", r.Port, Shown::Always);
    f("certs", r.Certs, Shown::Always);
    f("client-auth", r.ClientAuth, Shown::Always);
    f("client-verify", r.ClientVerify, Shown::Always);
    f("ca", r.CACerts, Shown::Always);
    f("ca_pem", r.CADatas, Shown::Hidden);
    f("custom", r.Custom, Shown::Always);
    f("proxy-protocol", r.ProxyProtocol, Shown::WhenSet);
}

template <RecordOf<TCPConnect> R, class F>
void forEachField(R& r, F&& f) {
    f("address", r.Addr, Shown::Always);
    f("port", r.Port, Shown::Always);
    f("timeout", r.Timeout, Shown::Always);
    f("tls", r.ConnectTLS, Shown::Always);
    f("server-name", r.ServerName, Shown::Always);
    f("certs", r.Certs, Shown::Always);
    f("server-verify", r.ServerVerify, Shown::Always);
    f("ca", r.CACerts, Shown::Always);
    f("ca_pem", r.CADatas, Shown::Hidden);
    f("custom", r.Custom, Shown::Always);
    f("proxy-protocol", r.ProxyProtocol, Shown::WhenSet);
}

template <RecordOf<Tunnel> R, class F>
void forEachField(R& r, F&& f) {
    f("listen", r.Listen, Shown::Always);
    f("connect", r.Connect, Shown::Always);
}

template <RecordOf<MetricsListen> R, class F>
void forEachField(R& r, F&& f) {
    f("address", r.Addr, Shown::Always);
    f("port", r.Port, Shown::Always);
}

template <RecordOf<Config> R, class F>
void forEachField(R& r, F&& f) {
    f("user", r.User, Shown::Always);
    f("group", r.Group, Shown::Always);
    f("tunnels", r.Tunnels, Shown::Always);
    f("metrics", r.Metrics, Shown::WhenSet);  // an optional record: only when present
}

// A type with a field list (a record, as opposed to text, integer, true/false or list).
template <class T>
concept Record = requires(T& r) { forEachField(r, [](const char*, auto&, Shown) {}); };

}  // namespace fg
