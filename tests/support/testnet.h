// The loopback addresses of this test executable: 127.0.N.1, 127.0.N.2, ... (N from the build).
#pragma once

#include <QHostAddress>
#include <QString>

#ifndef TOLCHAT_TEST_NET
#define TOLCHAT_TEST_NET 200
#endif

inline QHostAddress testAddress(int host) {
    return QHostAddress(QStringLiteral("127.0.%1.%2").arg(TOLCHAT_TEST_NET).arg(host));
}
