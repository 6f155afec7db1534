#include "app/programfiles.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace programfiles {

QString readme(const QString& binaryDir) {
    const QDir bin(binaryDir);
    const QString beside = bin.filePath(u"Readme.rtf"_s);
    if (QFileInfo(beside).isFile())
        return beside;
    // The installation's layout, relative to its binary folder, so any prefix works.
    return QDir::cleanPath(bin.filePath(QStringLiteral(TOLCHAT_DATA_FROM_BIN) + u"/Readme.rtf"_s));
}

} // namespace programfiles
