// A group box whose caption sits on the top edge of its frame, leaving the inside to its items.
#pragma once

#include <QWidget>

class GroupFrame : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle)
public:
    explicit GroupFrame(QWidget* parent = nullptr);

    QString title() const { return title_; }
    void setTitle(const QString& title);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};
