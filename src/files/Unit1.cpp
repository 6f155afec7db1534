#include "files/Unit1.h"

#include "core/windowplace.h"

using namespace Qt::Literals::StringLiterals;

TFSForm::TFSForm(Environment& env, Guard& guard, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      T1(guard, 1000, this), FClient(guard, this), FServ(guard, this), env_(env), guard_(guard) {
    ui.setupUi(this);
    // A font by its pixel size is more than a form can say.
    QFont f(u"Liberation Sans"_s);
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    setFont(f);
    centreOnScreen(*this, size() + QSize(kFrameWidth, kFrameHeight));

    FClient.bindAddress = env_.bindAddress;
    FServ.receivedDir = env_.receivedDir;
    FServ.acceptFrom = [this](const QHostAddress& from) { return isChatPeer && isChatPeer(from); };
    try {
        FServ.listen(env_.bindAddress);
    } catch (const Error& e) {
        guard_.report(e.message());
    }
}

TFSForm::~TFSForm() = default;

void TFSForm::setPeerHost(const QString& host) {
    FClient.Host = host;
}

QString TFSForm::receivedFilePath() const {
    return env_.inReceivedDir(u"strm.tmp"_s);
}

bool TFSForm::takeReceivedFile(QFile& strm) {
    const QString target = receivedFilePath();
    if (QFile::exists(target) && !QFile::remove(target))
        return false;
    return strm.rename(target);
}

void TFSForm::deleteReceivedFile() {
    QFile::remove(receivedFilePath());
}
