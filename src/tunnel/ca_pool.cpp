/*
 * Fills a new X509 store from each CA item's PEM text, warning for items that add nothing; a null
 * store if allocation fails.
 */
#include "tunnel/ca_pool.h"

#include "config/cert_pool.h"

namespace fg {

X509StorePtr buildCAPool(const List<CertItem>& items, std::vector<Warning>& warnings) {
    X509StorePtr pool(X509_STORE_new());
    if (!pool) return pool;
    for (const CertItem& item : items) {
        if (appendCertsFromPem(pool.get(), item.CertPem) == 0) {
            warnings.push_back(
                warningLine("Falied to load CA certificate file: %s.", item.CertFile));
        }
    }
    return pool;
}

}  // namespace fg
