// Build tool: writes the user guide's RTF as HTML, for the guide window of desktops where no
// program opens RTF.
//
//   guidehtml IN.rtf OUT.html
#include "core/rtfhtml.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: guidehtml IN.rtf OUT.html\n", stderr);
        return 2;
    }
    QFile in(QFile::decodeName(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "guidehtml: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString out = QFile::decodeName(argv[2]);
    QDir().mkpath(QFileInfo(out).path());
    QFile html(out);
    if (!html.open(QIODevice::WriteOnly) || html.write(rtfToHtml(in.readAll()).toUtf8()) < 0 ||
        !html.flush()) {
        std::fprintf(stderr, "guidehtml: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
