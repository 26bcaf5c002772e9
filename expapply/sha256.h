#pragma once
// SHA-256 over OpenSSL's EVP interface, incrementally or in one call.
#include <openssl/evp.h>

#include <cstddef>

#include "expapply/patch_format.h"
#include "util/owner.h"

namespace expapply {

class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
    }
    void update(const void* data, std::size_t size) {
        if (ok_ && size)
            ok_ = EVP_DigestUpdate(ctx_.get(), data, size) == 1;
    }
    // False when the digest could not be computed (the hash is then all zero).
    bool finish(Hash& out) {
        out.fill(0);
        unsigned int len = 0;
        if (ok_)
            ok_ = EVP_DigestFinal_ex(ctx_.get(), out.data(), &len) == 1 && len == kHashSize;
        return ok_;
    }

    static Hash of(const void* data, std::size_t size) {
        Sha256 h;
        h.update(data, size);
        Hash out;
        h.finish(out);
        return out;
    }

private:
    _Util::_TSmartPtrEX<EVP_MD_CTX> ctx_;
    bool ok_ = false;
};

}  // namespace expapply
