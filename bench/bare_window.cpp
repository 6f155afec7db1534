// The yardstick for the start-up benchmark: the least a Qt Widgets program does to show a
// window of the main window's size with one line of text in it. A window with text pays for
// fontconfig and Qt's font database before it maps, as the program's window does.
#include <QApplication>
#include <QLabel>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(392, 373);
    auto* label = new QLabel(u"Ожидание соединения."_s, &window);
    label->move(4, 4);
    window.show();
    return app.exec();
}
