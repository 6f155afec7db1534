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
        const QRect area = owner_->screen()->availableGeometry();
        // The window manager's frame is not known before the first show; the owner's, made
        // by the same window manager, stands for it, so the title bar stays on the screen.
        const QSize decoration = owner_->frameGeometry().size() - owner_->size();
        const QSize size = GuideSize.boundedTo(area.size() - decoration);
        QRect frame({}, size + decoration);
        frame.moveCenter(owner_->frameGeometry().center());
        // Kept on the screen the owner is on.
        frame.moveLeft(qBound(area.left(), frame.left(), area.right() - frame.width() + 1));
        frame.moveTop(qBound(area.top(), frame.top(), area.bottom() - frame.height() + 1));
        resize(size);
        // A window's position, unlike its geometry, is that of its frame.
        move(frame.topLeft());
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}
