// The yardsticks for the start-up benchmark: the least a Qt Widgets program does to show a
// window of the main window's size; with --text, the same window showing one line of text.
#include <QApplication>
#include <QLabel>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(392, 373);
    if (argc > 1 && qstrcmp(argv[1], "--text") == 0) {
        auto* label = new QLabel(u"Ожидание соединения."_s, &window);
        label->move(4, 4);
    }
    window.show();
    return app.exec();
}
