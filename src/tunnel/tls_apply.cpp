#include "tunnel/tls_apply.h"

#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/openssl.h"
#include "tunnel/ctx_data.h"

namespace fg {

namespace {

// ALPN names in wire form (length-prefixed), owned by the context that selects from them.
struct ServerProtocols {
    std::vector<unsigned char> wire;
};

// Appends NAMES in wire form; false when a name is empty or longer than 255 bytes.
bool encodeProtocols(const std::vector<std::string>& names, std::vector<unsigned char>& wire) {
    bool valid = true;
    for (const std::string& name : names) {
        if (name.empty() || name.size() > 255) {
            valid = false;
            continue;
        }
        wire.push_back(static_cast<unsigned char>(name.size()));
        wire.insert(wire.end(), name.begin(), name.end());
    }
    return valid;
}

// Picks the first of the server's names that the client offers.
int selectProtocol(SSL*, const unsigned char** out, unsigned char* outlen,
                   const unsigned char* offered, unsigned int offeredLen, void* arg) {
    const auto* own = static_cast<const ServerProtocols*>(arg);
    size_t i = 0;
    while (i < own->wire.size()) {
        unsigned char len = own->wire[i];
        const unsigned char* name = own->wire.data() + i + 1;
        unsigned int j = 0;
        while (j < offeredLen) {
            unsigned char theirLen = offered[j];
            if (j + 1 + theirLen > offeredLen) break;
            if (theirLen == len && std::equal(name, name + len, offered + j + 1)) {
                *out = name;
                *outlen = len;
                return SSL_TLSEXT_ERR_OK;
            }
            j += 1 + theirLen;
        }
        i += 1 + len;
    }
    return SSL_TLSEXT_ERR_NOACK;
}

Status applyProtocols(SSL_CTX* ctx, const std::vector<std::string>& names, TLSRole role) {
    if (names.empty()) return std::nullopt;
    std::vector<unsigned char> wire;
    bool valid = encodeProtocols(names, wire);
    if (role == TLSRole::Client) {
        if (!valid) return Error{"invalid application protocol name (empty or over 255 bytes)"};
        // SSL_CTX_set_alpn_protos returns 0 on success.
        if (SSL_CTX_set_alpn_protos(ctx, wire.data(), static_cast<unsigned>(wire.size())) != 0) {
            return Error{"cannot set application protocols"};
        }
        return std::nullopt;
    }
    auto* own =
        attachToCtx(ctx, std::make_unique<ServerProtocols>(ServerProtocols{std::move(wire)}));
    if (!own) return Error{"cannot set application protocols"};
    SSL_CTX_set_alpn_select_cb(ctx, selectProtocol, own);
    return std::nullopt;
}

// How a listening side ranks a suite: forward-secret AEAD suites first, then forward-secret
// ones, then AEAD ones, then the rest.
int serverRank(const SSL_CIPHER* cipher) {
    int kx = SSL_CIPHER_get_kx_nid(cipher);
    bool forwardSecret = kx == NID_kx_ecdhe || kx == NID_kx_dhe;
    return (forwardSecret ? 0 : 2) + (SSL_CIPHER_is_aead(cipher) ? 0 : 1);
}

// The library names of the listed suites it knows (unknown ones are left out), in the listed
// order for a connecting side, ranked by serverRank (then as listed) for a listening side.
std::string cipherNames(SSL_CTX* ctx, const std::vector<uint16_t>& ids, TLSRole role) {
    SslPtr probe(SSL_new(ctx));
    if (!probe) return {};
    std::vector<const SSL_CIPHER*> known;
    for (uint16_t id : ids) {
        const unsigned char bytes[2] = {static_cast<unsigned char>(id >> 8),
                                        static_cast<unsigned char>(id & 0xff)};
        if (const SSL_CIPHER* cipher = SSL_CIPHER_find(probe.get(), bytes)) known.push_back(cipher);
    }
    if (role == TLSRole::Server) {
        std::stable_sort(known.begin(), known.end(), [](const SSL_CIPHER* a, const SSL_CIPHER* b) {
            return serverRank(a) < serverRank(b);
        });
    }
    std::string names;
    for (const SSL_CIPHER* cipher : known) {
        if (!names.empty()) names += ':';
        names += SSL_CIPHER_get_name(cipher);
    }
    return names;
}

// Sets the TLS 1.2-and-earlier suites; false when the library can use none of them.
bool applyCipherSuites(SSL_CTX* ctx, const std::vector<uint16_t>& ids, TLSRole role) {
    std::string names = cipherNames(ctx, ids, role);
    bool ok = !names.empty() && SSL_CTX_set_cipher_list(ctx, names.c_str()) == 1;
    ERR_clear_error();
    return ok;
}

Status applyCurves(SSL_CTX* ctx, const std::vector<uint16_t>& curves) {
    if (curves.empty()) return std::nullopt;
    std::vector<int> nids;
    for (uint16_t curve : curves) {
        int nid = NID_undef;
        switch (curve) {
            case kCurveP256: nid = NID_X9_62_prime256v1; break;
            case kCurveP384: nid = NID_secp384r1; break;
            case kCurveP521: nid = NID_secp521r1; break;
            case kCurveX25519: nid = NID_X25519; break;
            default: continue;
        }
        // The library refuses a list that names a group twice: the first place counts.
        if (std::find(nids.begin(), nids.end(), nid) == nids.end()) nids.push_back(nid);
    }
    if (SSL_CTX_set1_groups(ctx, nids.data(), static_cast<int>(nids.size())) != 1) {
        ERR_clear_error();
        return Error{"cannot set curve preferences"};
    }
    return std::nullopt;
}

// TLS 1.0 and 1.1 are refused by the library below security level 0, and they sign handshakes
// with MD5+SHA-1 or SHA-1. Rather than dropping the whole context to level 0 (which would also
// accept weak certificate keys and digests), this callback lets exactly those through and leaves
// every other decision to the library's own callback at its configured level.
using SecurityCallback = int (*)(const SSL*, const SSL_CTX*, int, int, int, void*, void*);

SecurityCallback librarySecurityCallback() {
    static const SecurityCallback cb = [] {
        SslCtxPtr probe(SSL_CTX_new(TLS_method()));
        return probe ? SSL_CTX_get_security_callback(probe.get()) : nullptr;
    }();
    return cb;
}

int allowLegacyVersions(const SSL* s, const SSL_CTX* ctx, int op, int bits, int nid, void* other,
                        void* ex) {
    if (op == SSL_SECOP_VERSION && nid >= TLS1_VERSION) return 1;
    if ((op & SSL_SECOP_OTHER_TYPE) == SSL_SECOP_OTHER_SIGALG && s != nullptr &&
        SSL_version(s) < TLS1_2_VERSION) {
        return 1;
    }
    SecurityCallback base = librarySecurityCallback();
    return base ? base(s, ctx, op, bits, nid, other, ex) : 0;
}

void applyVersions(SSL_CTX* ctx, const TLSSettings& s, TLSRole role, bool tls13Only) {
    int lo = role == TLSRole::Server ? kVersionTLS10 : kVersionTLS12;
    int hi = kVersionTLS13;
    if (s.minVersionSet) lo = std::max<int>(s.minVersion, kVersionTLS10);
    if (s.maxVersionSet) hi = s.maxVersion;
    if (tls13Only) lo = std::max<int>(lo, kVersionTLS13);
    if (hi < kVersionTLS10 || lo > hi) {
        // No version left: every handshake fails with "no protocols available".
        SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
        SSL_CTX_set_options(ctx, SSL_OP_NO_SSL_MASK);
        return;
    }
    SSL_CTX_set_min_proto_version(ctx, lo);
    SSL_CTX_set_max_proto_version(ctx, hi);
    if (lo < kVersionTLS12 && librarySecurityCallback() != nullptr) {
        SSL_CTX_set_security_callback(ctx, allowLegacyVersions);
    }
}

}  // namespace

Status applySettings(SSL_CTX* ctx, const TLSSettings& settings, TLSRole role) {
    if (Status err = applyProtocols(ctx, settings.nextProtos, role)) return err;
    bool tls13Only = false;
    if (!settings.cipherSuites.empty()) tls13Only = !applyCipherSuites(ctx, settings.cipherSuites, role);
    applyVersions(ctx, settings, role, tls13Only);
    if (Status err = applyCurves(ctx, settings.curves)) return err;
    if (settings.sessionTicketsDisabled) {
        SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
        if (role == TLSRole::Server) SSL_CTX_set_num_tickets(ctx, 0);
    }
    return std::nullopt;
}

}  // namespace fg
