// The user guide in a window of the program's own, for desktops where no program opens RTF.
#pragma once

#include <QTextBrowser>

class GuideWindow : public QTextBrowser {
    Q_OBJECT
public:
    // A window of its own, placed over `owner` when first shown.
    explicit GuideWindow(QWidget* owner);

    // Shows the guide and brings it to the front: the user has just asked for it.
    void present();

private:
    QWidget* owner_;
    bool placed_ = false;
};
