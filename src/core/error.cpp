/*
 * Builds the texts of the error box; busyPortText() puts advice on a line under what
 * errorBoxText() returns.
 */
#include "core/error.h"

using namespace Qt::Literals::StringLiterals;

QString errorBoxText(const QString& message) {
    // Compared by character code: "?" (0x3F) gets a stop, ")" (0x29) does not. back() needs a
    // non-empty string.
    if (!message.isEmpty() && message.back() > u'.')
        return message + u"."_s;
    return message;
}

QString busyPortText(const PortBusyError& e, bool movable) {
    const QString secondCopy =
        u"чтобы запустить на этом компьютере вторую копию программы, запустите обе с ключом "
        u"--bind и разными адресами (например, 127.0.0.1 и 127.0.0.2)"_s;
    const QString advice =
        movable ? u"Порт %1 занят, возможно, уже запущенной программой: выберите другой кнопкой "
                  u"«Сменить порт» или, %2."_s
                : u"Порт %1 занят, возможно, уже запущенной программой; %2."_s;
    return errorBoxText(e.message()) + u'\n' + advice.arg(e.port()).arg(secondCopy);
}
