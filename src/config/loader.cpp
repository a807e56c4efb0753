/*
 * Fills the configuration's certificate, key and CA records from disk, one tunnel at a time in
 * order. Each tunnel gets a fresh loader that runs every check, warning on each problem and
 * recording it in one flag, so all of a tunnel's warnings appear before the fatal result. The side
 * messages give server or client wording to the same pair-loading code. Names are rewritten to
 * resolved paths, texts stored beside them, and typed pass phrases kept in the pairs.
 */
#include "config/loader.h"

#include <unistd.h>

#include "common/openssl.h"
#include "common/paths.h"
#include "common/trim.h"
#include "config/cert_pool.h"
#include "config/key_unlock.h"
#include "config/password.h"
#include "config/policy_words.h"

namespace fg {

namespace {

// The messages that differ between the listening (server) and connecting (client) side.
struct SideMessages {
    const char* certRequired;
    const char* certUnreadable;
    const char* keyRequired;
    const char* keyUnreadable;
    const char* pairFailed;
};

// The required-file messages take the tunnel index, the tunnel name and the pair index, in that
// order.
constexpr SideMessages kServer{
    "The server certificate file is required: %d:%s - %d.",
    "Failed to read server certificate file: %s.",
    "The server private file is required: %d:%s - %d.",
    "Failed to read server private key file: %s.",
    "Failed to load server certificate: %s.",
};

constexpr SideMessages kClient{
    "The client certificate file is required: %d:%s - %d.",
    "Failed to read client certificate file: %s.",
    "The client private file is required: %d:%s - %d.",
    "Failed to read client private key file: %s.",
    "Failed to load client certificate: %s.",
};

// Loads one tunnel into its record, printing a warning for every problem; false when any.
class TunnelLoader {
public:
    TunnelLoader(Tunnel& tunnel, int index, const std::string& baseDir, const Reporter& reporter)
        : tunnel_(tunnel), index_(index), name_(tunnel.name()), baseDir_(baseDir),
          reporter_(reporter) {}

    // The connect side's certificates and CAs are looked at only when it connects with TLS; the
    // listen side's always are.
    bool load() {
        TCPListen& listen = tunnel_.Listen;
        checkClientAuth(listen);
        loadPairs(listen.Certs, kServer);
        loadCAs(listen.CACerts, listen.CADatas);
        TCPConnect& connect = tunnel_.Connect;
        if (connect.ConnectTLS) {
            loadPairs(connect.Certs, kClient);
            loadCAs(connect.CACerts, connect.CADatas);
        }
        return ok_;
    }

private:
    // Trimmed; relative names joined to the configuration's directory.
    std::string resolve(const std::string& name) const {
        std::string trimmed(trimSpace(name));
        // An absolute name is kept as is; an empty one stays empty so the caller can report it as
        // missing.
        if (trimmed.empty() || trimmed.front() == '/') return trimmed;
        return joinPath(baseDir_, trimmed);
    }

    void checkClientAuth(const TCPListen& listen) {
        // Checked only for a listener that has certificates but no CA files; there, a client-auth
        // word read as Any, or one that verifies the chain, is an error.
        if (listen.Certs.empty() || !listen.CACerts.empty()) return;
        ClientAuth auth = loadingClientAuth(listen.ClientAuth);
        if (auth == ClientAuth::Any || verifiesChain(auth)) {
            reporter_.warn("The CA certificate is required to validate client certificates: %d:%s.", index_,
                 name_);
            ok_ = false;
        }
    }

    // Resolves FILE and reads it into PEM; an empty name stores nothing.
    void loadFile(std::string& file, std::string& pem, const char* required,
                  const char* unreadable, int pairIndex) {
        const std::string resolved = resolve(file);
        if (resolved.empty()) {
            reporter_.warn(required, index_, name_, pairIndex);
            ok_ = false;
            return;
        }
        auto text = readWholeFile(resolved);
        if (!text) {
            reporter_.warn(text.error(), unreadable, resolved);
            ok_ = false;
        }
        // Even an unreadable file gets its resolved name, with an empty text.
        file = resolved;
        pem = text ? std::move(*text) : std::string();
    }

    void loadPairs(List<CertKeyPair>& pairs, const SideMessages& msg) {
        for (size_t j = 0; j < pairs.size(); ++j) {
            CertKeyPair& pair = pairs[j];
            // Copied before loadFile rewrites the names to resolved paths, so the prompt and the
            // failure message show the names as written.
            const std::string certAsWritten = pair.CertFile;
            const std::string keyAsWritten = pair.KeyFile;
            loadFile(pair.CertFile, pair.CertPem, msg.certRequired, msg.certUnreadable,
                     static_cast<int>(j));
            loadFile(pair.KeyFile, pair.KeyPem, msg.keyRequired, msg.keyUnreadable,
                     static_cast<int>(j));
            Status err = unlockKeyPair(pair, keyAsWritten, [](const std::string& prompt) {
                return getPassword(prompt, STDERR_FILENO);
            });
            if (reporter_.warnIf(err, msg.pairFailed, certAsWritten)) ok_ = false;
        }
    }

    // Resolves every CA name in place and rebuilds DATAS from the files that hold a certificate.
    void loadCAs(List<std::string>& names, List<CertItem>& datas) {
        // Marked set so the rebuilt list is written as [] even when no file loads.
        List<CertItem> loaded;
        loaded.set = true;
        X509StorePtr pool(X509_STORE_new());  // serves only the check that a file counts
        for (std::string& name : names) {
            name = resolve(name);
            auto text = readWholeFile(name);
            if (!text) {
                reporter_.warn(text.error(), "Failed to read CA certificate file: %s.", name);
                ok_ = false;
                continue;
            }
            // A file counts only when at least one certificate is added from it; without a store,
            // every file fails this check.
            if (!pool || appendCertsFromPem(pool.get(), *text) == 0) {
                reporter_.warn("Falied to load CA certificate file: %s.", name);
                ok_ = false;
                continue;
            }
            loaded.push_back(CertItem{name, std::move(*text)});
        }
        // Files that failed are dropped from the data, while their names stay in NAMES, now
        // resolved.
        datas = std::move(loaded);
    }

    Tunnel& tunnel_;
    const int index_;
    const std::string name_;
    const std::string& baseDir_;
    const Reporter& reporter_;
    bool ok_ = true;
};

}  // namespace

FatalStatus loadFiles(Config& cfg, const std::string& baseDir, const Reporter& reporter) {
    for (size_t i = 0; i < cfg.Tunnels.size(); ++i) {
        // A fresh loader per tunnel; the first tunnel with any problem stops the loop.
        if (!TunnelLoader(cfg.Tunnels[i], static_cast<int>(i), baseDir, reporter).load()) {
            return fatalLine(2, "Failed read certiticate or private key files.");
        }
    }
    return std::nullopt;
}

}  // namespace fg
