#include "control/progressreport.h"

#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace progressreport {

QString notice() {
    return u"aborted"_s;
}

QString encode(const QString& name, qint64 sentKb, qint64 totalKb) {
    QString line = name;
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    return line + u"\r\n"_s + QString::number(sentKb) + u"\r\n"_s + QString::number(totalKb) +
           u"\r\n"_s;
}

std::optional<int> parseCount(const QString& line) {
    qsizetype i = 0;
    while (i < line.size() && line.at(i) == u' ')
        ++i;
    bool negative = false;
    if (i < line.size() && (line.at(i) == u'+' || line.at(i) == u'-')) {
        negative = line.at(i) == u'-';
        ++i;
    }
    if (i == line.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

} // namespace progressreport
