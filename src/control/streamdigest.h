// The digest of a stream whose bytes pass in pieces: XXH3-128, as each side of a file send
// works it out while the bytes go by, with no second read of the file.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

struct XXH3_state_s;

class StreamDigest {
public:
    // The digest's length in bytes.
    static constexpr qsizetype Size = 16;

    StreamDigest();
    ~StreamDigest();

    void update(const char* data, qsizetype size);
    void update(QByteArrayView bytes) { update(bytes.data(), bytes.size()); }
    // Starts again at an empty stream.
    void reset();

    // The digest of every byte fed so far, in the canonical order (the high half first, each
    // half big-endian), as xxhsum -H2 shows it. Feeding may go on afterwards: the digest of a
    // stream's first part is on the way to the digest of the whole.
    QByteArray result() const;
    // The same as 32 lower-case hexadecimal digits.
    QByteArray hex() const;

private:
    struct FreeState {
        void operator()(XXH3_state_s* state) const;
    };
    std::unique_ptr<XXH3_state_s, FreeState> state_;
};
