// A flat button with a glyph; one that is alone in its group latches down when clicked.
// Tab reaches it, Space and Enter press it, and it shows a focus frame meanwhile.
#pragma once

#include <QPixmap>
#include <QToolButton>

class SpeedButton : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(QPixmap glyph READ glyph WRITE setGlyph)
    Q_PROPERTY(int groupIndex READ groupIndex WRITE setGroupIndex)
public:
    explicit SpeedButton(QWidget* parent = nullptr);

    // A button without a caption shows its glyph alone.
    void setGlyph(const QPixmap& glyph);
    // The picture last given to setGlyph.
    const QPixmap& glyph() const { return glyph_; }

    // A group index above 0 makes the button latch: a click leaves it down.
    void setGroupIndex(int index) { groupIndex_ = index; }
    int groupIndex() const { return groupIndex_; }
    // While false, a latched button can be released neither by a click nor by code;
    // a click on it still raises clicked().
    void setAllowAllUp(bool allow) { allowAllUp_ = allow; }
    bool allowAllUp() const { return allowAllUp_; }

    bool isLatched() const { return latched_; }
    void setLatched(bool down);

protected:
    void nextCheckState() override;
    void paintEvent(QPaintEvent* event) override;

private:
    int groupIndex_ = 0;
    bool allowAllUp_ = false;
    bool latched_ = false;
    QPixmap glyph_;
};
