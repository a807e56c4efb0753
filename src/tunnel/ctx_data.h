// Ownership of callback data by an SSL_CTX: attachToCtx hands an object to the context, which
// deletes it when the context is freed, and gives back the pointer to pass as a callback argument.
// One slot per type and context; attaching again replaces (and deletes) the earlier object.
#pragma once

#include <openssl/ssl.h>

#include <memory>

namespace fg {

namespace detail {

template <class T>
void freeCtxData(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<T*>(ptr);
}

template <class T>
int ctxDataIndex() {
    static const int index =
        SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeCtxData<T>);
    return index;
}

}  // namespace detail

template <class T>
T* attachToCtx(SSL_CTX* ctx, std::unique_ptr<T> data) {
    int index = detail::ctxDataIndex<T>();
    delete static_cast<T*>(SSL_CTX_get_ex_data(ctx, index));
    T* raw = data.release();
    if (SSL_CTX_set_ex_data(ctx, index, raw) != 1) {
        delete raw;
        return nullptr;
    }
    return raw;
}

template <class T>
T* ctxData(const SSL_CTX* ctx) {
    return static_cast<T*>(SSL_CTX_get_ex_data(ctx, detail::ctxDataIndex<T>()));
}

}  // namespace fg
