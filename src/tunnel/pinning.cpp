/*
 * Installs a per-context certificate verification callback that optionally runs the library's
 * chain verification, then a byte-for-byte pin check against configured CA texts. A pin rejection
 * is recorded on the SSL object, so pinRejection can report the pin's error text after the
 * handshake fails.
 */
#include "tunnel/pinning.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <memory>

#include "config/pem.h"
#include "tunnel/ctx_data.h"

namespace fg {

namespace {

int pinRejectionIndex() {
    // Allocated once per process on first use and shared by every SSL object.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::string derOf(X509* cert) {
    unsigned char* buf = nullptr;
    int len = i2d_X509(cert, &buf);
    // An encoding failure yields an empty string.
    if (len <= 0) return {};
    std::string der(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
    OPENSSL_free(buf);
    return der;
}

// The certificates that may match a pin: the peer's own, then (only when the chain was verified)
// the rest of what it sent, in its order.
std::vector<std::string> candidates(X509_STORE_CTX* sctx, bool chainVerified) {
    std::vector<std::string> out;
    X509* leaf = X509_STORE_CTX_get0_cert(sctx);
    if (leaf) out.push_back(derOf(leaf));
    if (!chainVerified) return out;
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(sctx);
    for (int i = 0; i < sk_X509_num(sent); ++i) {
        X509* cert = sk_X509_value(sent, i);
        if (cert != leaf) out.push_back(derOf(cert));
    }
    return out;
}

int runPeerCheck(X509_STORE_CTX* sctx, void* arg) {
    const auto* check = static_cast<const PeerCheck*>(arg);
    // With chain verification off, the library's verification does not run at all, and the result
    // is forced to success before the pin check.
    if (check->verifyChain) {
        int ok = X509_verify_cert(sctx);
        if (ok <= 0) return ok;
    } else {
        X509_STORE_CTX_set_error(sctx, X509_V_OK);
    }
    if (!check->pin) return 1;
    // verifyPinnedCert returns an empty Status on a match, so a match accepts the peer.
    if (!verifyPinnedCert(candidates(sctx, check->verifyChain), *check->pin)) return 1;
    X509_STORE_CTX_set_error(sctx, X509_V_ERR_CERT_REJECTED);
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(sctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl) {
        // The stored pointer stays valid as long as the context owns the check.
        SSL_set_ex_data(ssl, pinRejectionIndex(), const_cast<std::string*>(&check->pin->errorText));
    }
    return 0;
}

}  // namespace

Status verifyPinnedCert(const std::vector<std::string>& presented, const PinnedCerts& pin) {
    // The first presented certificate that equals any block of any item passes; an empty PRESENTED
    // or an empty ITEMS gives the error.
    for (const std::string& der : presented) {
        for (const CertItem& item : pin.items) {
            size_t pos = 0;
            while (auto block = decodePem(item.CertPem, pos)) {
                if (block->bytes.size() == der.size() &&
                    std::memcmp(block->bytes.data(), der.data(), der.size()) == 0) {
                    return std::nullopt;
                }
            }
        }
    }
    return Error{pin.errorText};
}

Status installPeerCheck(SSL_CTX* ctx, PeerCheck check) {
    // Fails when the context cannot take ownership of the check.
    PeerCheck* owned = attachToCtx(ctx, std::make_unique<PeerCheck>(std::move(check)));
    if (!owned) return Error{"cannot install the peer certificate check"};
    SSL_CTX_set_cert_verify_callback(ctx, runPeerCheck, owned);
    return std::nullopt;
}

const std::string* pinRejection(const SSL* ssl) {
    return static_cast<const std::string*>(SSL_get_ex_data(ssl, pinRejectionIndex()));
}

}  // namespace fg
