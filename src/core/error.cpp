#include "core/error.h"

using namespace Qt::Literals::StringLiterals;

QString errorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > u'.')
        return message + u"."_s;
    return message;
}
