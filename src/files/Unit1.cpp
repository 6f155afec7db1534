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
    return {this,   ui.EAddr, ui.Search, ui.LSize,    ui.BSend, ui.BStop, ui.LStatus,
            ui.PR1, ui.LName, ui.LSize2, ui.LStatus2, ui.PR2,   ui.BSave, ui.SeeLog};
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
