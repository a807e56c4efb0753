/*
 * Builds the store once in a function-local static. Each call adds a reference that the caller
 * must release.
 */
#include "tunnel/system_roots.h"

#include <openssl/err.h>

namespace fg {

X509_STORE* systemRootStore() {
    static X509_STORE* const store = [] {
        X509_STORE* s = X509_STORE_new();
        if (s && X509_STORE_set_default_paths(s) != 1) ERR_clear_error();
        return s;
    }();
    if (!store || X509_STORE_up_ref(store) != 1) return nullptr;
    return store;
}

}  // namespace fg
