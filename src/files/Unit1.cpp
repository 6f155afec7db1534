#include "files/Unit1.h"

#include "core/windowplace.h"

#include <QDragEnterEvent>
#include <QDropEvent>

using namespace Qt::Literals::StringLiterals;

TFSForm::TFSForm(Environment& env, Guard& guard, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      transfer(setUp(), env, guard, this), guard_(guard) {
    centreOnScreen(*this, size() + QSize(FrameWidth, FrameHeight));
    setAcceptDrops(true);
}

FileTransferView TFSForm::setUp() {
    // A font by its pixel size is more than a form can say. Set before the controls exist,
    // they take it as they are made instead of each again from the finished form.
    QFont f(u"Liberation Sans"_s);
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    setFont(f);
    ui.setupUi(this);
    FileTransferView v;
    v.window = this;
    v.EAddr = ui.EAddr;
    v.Search = ui.Search;
    v.LSize = ui.LSize;
    v.BSend = ui.BSend;
    v.BStop = ui.BStop;
    v.LStatus = ui.LStatus;
    v.PR1 = ui.PR1;
    v.LTotal = ui.LTotal;
    v.PRTotal = ui.PRTotal;
    v.LSpeed = ui.LSpeed;
    v.Queue = ui.Queue;
    v.LName = ui.LName;
    v.LSize2 = ui.LSize2;
    v.LStatus2 = ui.LStatus2;
    v.PR2 = ui.PR2;
    v.Received = ui.Received;
    v.BSave = ui.BSave;
    v.BSaveAll = ui.BSaveAll;
    v.SeeLog = ui.SeeLog;
    return v;
}

void TFSForm::dragEnterEvent(QDragEnterEvent* event) {
    if (transfer.takesDrop(event->mimeData()))
        event->acceptProposedAction();
}

void TFSForm::dropEvent(QDropEvent* event) {
    if (!transfer.takesDrop(event->mimeData()))
        return;
    event->acceptProposedAction();
    guard_([&] { transfer.drop(event->mimeData()); });
}
