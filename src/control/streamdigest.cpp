#include "control/streamdigest.h"

#include <new>
#include <xxhash.h>

void StreamDigest::FreeState::operator()(XXH3_state_s* state) const {
    XXH3_freeState(state);
}

StreamDigest::StreamDigest() : state_(XXH3_createState()) {
    if (!state_)
        throw std::bad_alloc();
    reset();
}

StreamDigest::~StreamDigest() = default;

void StreamDigest::update(const char* data, qsizetype size) {
    Q_ASSERT(size >= 0);
    // Fails only on a null state, which the constructor never leaves.
    XXH3_128bits_update(state_.get(), data, size_t(size));
}

void StreamDigest::reset() {
    XXH3_128bits_reset(state_.get());
}

QByteArray StreamDigest::result() const {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_.get()));
    static_assert(sizeof canonical.digest == Size);
    return QByteArray(reinterpret_cast<const char*>(canonical.digest), Size);
}

QByteArray StreamDigest::hex() const {
    return result().toHex();
}
