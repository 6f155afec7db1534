#include "app/guidewindow.h"

#include <QFile>
#include <QScreen>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr QSize GuideSize(620, 640);

} // namespace

GuideWindow::GuideWindow(QWidget* owner) : QTextBrowser(owner), owner_(owner) {
    setWindowFlag(Qt::Window);
    // Closing the main window ends the program, whether the guide is open or not.
    setAttribute(Qt::WA_QuitOnClose, false);
    setObjectName(u"guide"_s);
    QFile html(u":/guide/Readme.html"_s);
    if (html.open(QIODevice::ReadOnly))
        setHtml(QString::fromUtf8(html.readAll()));
    setWindowTitle(documentTitle());
    setOpenExternalLinks(true);
    // Margins round the text, as in a word processor's page.
    document()->setDocumentMargin(16);
}

void GuideWindow::present() {
    if (!placed_) {
        placed_ = true;
        QSize size = GuideSize;
        QRect area = owner_->screen()->availableGeometry();
        size = size.boundedTo(area.size());
        QRect frame({}, size);
        frame.moveCenter(owner_->frameGeometry().center());
        // Kept on the screen the owner is on.
        frame.moveLeft(qBound(area.left(), frame.left(), area.right() - frame.width() + 1));
        frame.moveTop(qBound(area.top(), frame.top(), area.bottom() - frame.height() + 1));
        setGeometry(frame);
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}
