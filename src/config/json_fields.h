// The JSON keys of every configuration record, in declared field order. forEachField(record, f)
// calls f(key, field) once per field; it is the one list that both reading and writing walk, for
// the full records and for their display forms alike. The record may be const.
#pragma once

#include <concepts>
#include <type_traits>

#include "config/model.h"

namespace fg {

template <class R, class Want>
concept RecordOf = std::same_as<std::remove_const_t<R>, Want>;

template <RecordOf<CertKeyPair> R, class F>
void forEachField(R& r, F&& f) {
    f("cert", r.CertFile);
    f("key", r.KeyFile);
    f("cert_pem", r.CertPem);
    f("key_pem", r.KeyPem);
    f("passphrase", r.Passphrase);
}

template <RecordOf<CertItem> R, class F>
void forEachField(R& r, F&& f) {
    f("cert", r.CertFile);
    f("cert_pem", r.CertPem);
}

template <RecordOf<TCPListen> R, class F>
void forEachField(R& r, F&& f) {
    f("address", r.Addr);
    f("port", r.Port);
    f("certs", r.Certs);
    f("client-auth", r.ClientAuth);
    f("client-verify", r.ClientVerify);
    f("ca", r.CACerts);
    f("ca_pem", r.CADatas);
    f("custom", r.Custom);
}

template <RecordOf<TCPConnect> R, class F>
void forEachField(R& r, F&& f) {
    f("address", r.Addr);
    f("port", r.Port);
    f("timeout", r.Timeout);
    f("tls", r.ConnectTLS);
    f("server-name", r.ServerName);
    f("certs", r.Certs);
    f("server-verify", r.ServerVerify);
    f("ca", r.CACerts);
    f("ca_pem", r.CADatas);
    f("custom", r.Custom);
}

template <RecordOf<Tunnel> R, class F>
void forEachField(R& r, F&& f) {
    f("listen", r.Listen);
    f("connect", r.Connect);
}

template <RecordOf<Config> R, class F>
void forEachField(R& r, F&& f) {
    f("user", r.User);
    f("group", r.Group);
    f("tunnels", r.Tunnels);
}

// Display forms: the same keys and order without the loaded PEM texts.

template <RecordOf<_CertKeyPair> R, class F>
void forEachField(R& r, F&& f) {
    f("cert", r.CertFile);
    f("key", r.KeyFile);
    f("passphrase", r.Passphrase);
}

template <RecordOf<_TCPListen> R, class F>
void forEachField(R& r, F&& f) {
    f("address", r.Addr);
    f("port", r.Port);
    f("certs", r.Certs);
    f("client-auth", r.ClientAuth);
    f("client-verify", r.ClientVerify);
    f("ca", r.CACerts);
    f("custom", r.Custom);
}

template <RecordOf<_TCPConnect> R, class F>
void forEachField(R& r, F&& f) {
    f("address", r.Addr);
    f("port", r.Port);
    f("timeout", r.Timeout);
    f("tls", r.ConnectTLS);
    f("server-name", r.ServerName);
    f("certs", r.Certs);
    f("server-verify", r.ServerVerify);
    f("ca", r.CACerts);
    f("custom", r.Custom);
}

template <RecordOf<_Tunnel> R, class F>
void forEachField(R& r, F&& f) {
    f("listen", r.Listen);
    f("connect", r.Connect);
}

template <RecordOf<_Config> R, class F>
void forEachField(R& r, F&& f) {
    f("user", r.User);
    f("group", r.Group);
    f("tunnels", r.Tunnels);
}

// A type with a field list (a record, as opposed to text, integer, true/false or list).
template <class T>
concept Record = requires(T& r) { forEachField(r, [](const char*, auto&) {}); };

}  // namespace fg
