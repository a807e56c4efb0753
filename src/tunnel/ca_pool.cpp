#include "tunnel/ca_pool.h"

#include "app/options.h"
#include "common/status.h"
#include "config/cert_pool.h"

namespace fg {

X509StorePtr buildCAPool(const List<CertItem>& items) {
    X509StorePtr pool(X509_STORE_new());
    if (!pool) return pool;
    for (const CertItem& item : items) {
        if (AppendCertsFromPEM(pool.get(), item.CertPem) == 0) {
            OutputError(false, -1, optMono, "Falied to load CA certificate file: %s.",
                        item.CertFile);
        }
    }
    return pool;
}

}  // namespace fg
