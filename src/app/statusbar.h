// The main window's status bar: three sunken panels, the last one running to the right edge.
#pragma once

#include <QWidget>

class QLabel;

class StatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(QWidget* parent = nullptr);

    // Panel 2's text, the connection state.
    QLabel* text() const { return text_; }
    static constexpr int Panel0Width = 60;
    static constexpr int Panel1Width = 62;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* text_;
};
