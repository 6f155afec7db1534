// The file link's stream check as two copies make it: the stream's XXH3-128 digest.
#pragma once

#include "control/streamdigest.h"
#include "files/streamcheck.h"

class DigestCheck final : public StreamCheck {
public:
    void update(const char* data, qsizetype size) override { digest_.update(data, size); }
    QByteArray result() const override { return digest_.result(); }

private:
    StreamDigest digest_;
};
