#include "files/Unit1.h"

#include <QFile>

using namespace Qt::Literals::StringLiterals;

TFSForm::TFSForm(Environment& env, Guard& guard, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      T1(guard, 1000, this), env_(env), guard_(guard) {
    setWindowTitle(u"Обмен файлами"_s);
    setFixedSize(363, 274);
    QFont f(u"Liberation Sans"_s);
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    setFont(f);
}

TFSForm::~TFSForm() = default;

void TFSForm::setPeerHost(const QString& host) {
    peerHost_ = host;
}

void TFSForm::deleteReceivedFile() {
    QFile::remove(env_.inReceivedDir(u"strm.tmp"_s));
}
