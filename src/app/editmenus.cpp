#include "app/editmenus.h"

#include "app/phraselist.h"
#include "app/textchat.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QIconEngine>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// A menu picture that is looked up the first time it is drawn or asked about. A search of the
// desktop's icon theme reads the theme's index and probes its folders for every name, which
// costs more than building all the rest of the main window; the menus wait for a right click.
class DeferredIconEngine : public QIconEngine {
public:
    explicit DeferredIconEngine(int image) : image_(image) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    // The size comes in device pixels, as QIcon hands it to an engine.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return icon().pixmap(size / scale, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    QString iconName() override { return icon().name(); }
    bool isNull() override { return icon().isNull(); }
    QString key() const override { return u"DeferredIconEngine"_s; }
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
    const QIcon& icon() {
        if (!icon_)
            icon_ = EditMenus::image(image_);
        return *icon_;
    }

    int image_;
    std::optional<QIcon> icon_;
};

} // namespace

QIcon EditMenus::image(int i) {
    // Theme names for pictures 0..9: insert a phrase, add to the list, clear, undo, cut,
    // copy, paste, select all, delete, send.
    static constexpr std::array<const char16_t*, 10> ThemeNames = {
        u"insert-text", u"list-add",   u"edit-clear",      u"edit-undo",   u"edit-cut",
        u"edit-copy",   u"edit-paste", u"edit-select-all", u"edit-delete", u"mail-send"};
    return QIcon::fromTheme(QString::fromUtf16(ThemeNames[i]), QIcon(u":/menu/%1.svg"_s.arg(i)));
}

std::array<QIcon, 10> EditMenus::images() {
    std::array<QIcon, 10> icons;
    for (int i = 0; i < 10; ++i)
        icons[i] = image(i);
    return icons;
}

std::array<QIcon, 10> EditMenus::deferredImages() {
    std::array<QIcon, 10> icons;
    for (int i = 0; i < 10; ++i)
        icons[i] = QIcon(new DeferredIconEngine(i));
    return icons;
}

EditMenus::EditMenus(const View& view, PhraseList& phrases, TextChat& chat, Guard& guard,
                     QObject* parent)
    : QObject(parent), img(deferredImages()), view_(view), phrases_(phrases), chat_(chat),
      guard_(guard) {
    m1 = new QMenu(view_.Memo1);
    m1->setAccessibleName(u"Меню вашего сообщения"_s);
    N1 = item(m1, u"Вставка"_s, 0, &EditMenus::N1Click);
    N11 = item(m1, u"Добавить в список"_s, 1, &EditMenus::N11Click);
    N12 = item(m1, u"Очистить"_s, 2, &EditMenus::N12Click);
    N13 = item(m1, u"Отправить строчку"_s, 9, nullptr);
    connect(N13, &QAction::triggered, this, guard_.wrap([this](bool) { chat_.N13Click(); }));
    N14 = item(m1, u"Отправить выделенное"_s, 9, nullptr);
    connect(N14, &QAction::triggered, this, guard_.wrap([this](bool) { chat_.N14Click(); }));
    N8 = m1->addSeparator();
    N2 = item(m1, u"Отменить"_s, 3, &EditMenus::N2Click);
    N10 = m1->addSeparator();
    N3 = item(m1, u"Вырезать"_s, 4, &EditMenus::N3Click);
    N4 = item(m1, u"Копировать"_s, 5, &EditMenus::N4Click);
    N5 = item(m1, u"Вставить"_s, 6, &EditMenus::N5Click);
    N6 = item(m1, u"Удалить"_s, 8, &EditMenus::N6Click);
    N9 = m1->addSeparator();
    N7 = item(m1, u"Выделить всё"_s, 7, &EditMenus::N7Click);

    m2 = new QMenu(view_.Memo2);
    m2->setAccessibleName(u"Меню сообщений собеседника"_s);
    MenuItem2 = item(m2, u"Добавить в список"_s, 1, &EditMenus::MenuItem2Click);
    MenuItem3 = item(m2, u"Очистить"_s, 2, &EditMenus::MenuItem3Click);
    MenuItem4 = m2->addSeparator();
    MenuItem5 = item(m2, u"Отменить"_s, 3, &EditMenus::MenuItem5Click);
    MenuItem6 = m2->addSeparator();
    MenuItem8 = item(m2, u"Копировать"_s, 5, &EditMenus::MenuItem8Click);
    MenuItem11 = m2->addSeparator();
    MenuItem12 = item(m2, u"Выделить всё"_s, 7, &EditMenus::MenuItem12Click);

    attach(view_.Memo1, m1);
    attach(view_.Memo2, m2);
    for (QWidget* w : {static_cast<QWidget*>(view_.Memo1), static_cast<QWidget*>(view_.Memo2),
                       static_cast<QWidget*>(view_.lst)})
        if (w)
            w->installEventFilter(this);
}

bool EditMenus::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers held = key->modifiers() & ~Qt::KeypadModifier;
    const bool menuKey = (key->key() == Qt::Key_Menu && held == Qt::NoModifier) ||
                         (key->key() == Qt::Key_F10 && held == Qt::ShiftModifier);
    auto* area = qobject_cast<QAbstractScrollArea*>(watched);
    if (!menuKey || !area)
        return false;
    // The menu opens where the keyboard works: at the caret, or at the list's current row.
    QPoint at = area->viewport()->rect().center();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(area))
        at = edit->cursorRect().center();
    else if (auto* list = qobject_cast<QListWidget*>(area); list && list->currentItem())
        at = list->visualItemRect(list->currentItem()).center();
    at.setX(qBound(0, at.x(), area->viewport()->width() - 1));
    at.setY(qBound(0, at.y(), area->viewport()->height() - 1));
    // Sent as the window system sends a menu key, so each control opens the menu it has
    // for a right click, whoever set it up.
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, area->viewport()->mapToGlobal(at),
                           key->modifiers());
    QCoreApplication::sendEvent(area->viewport(), &menu);
    return true;
}

EditMenus::~EditMenus() = default;

QAction* EditMenus::item(QMenu* menu, const QString& caption, int image,
                         void (EditMenus::*handler)()) {
    QAction* action = menu->addAction(img[image], caption);
    // The pictures are part of the menus, whatever the desktop thinks of icons in menus.
    action->setIconVisibleInMenu(true);
    if (handler)
        connect(action, &QAction::triggered, this,
                guard_.wrap([this, handler](bool) { (this->*handler)(); }));
    return action;
}

void EditMenus::attach(QPlainTextEdit* editor, QMenu* menu) {
    // A menu is a window of its own, so it does not inherit its editor's font; it would show
    // in the desktop's larger one.
    menu->setFont(editor->window()->font());
    editor->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position comes in the editor's viewport coordinates.
    connect(editor, &QWidget::customContextMenuRequested, menu, [editor, menu](const QPoint& pos) {
        menu->popup(editor->viewport()->mapToGlobal(pos));
    });
}

void EditMenus::N1Click() {
    phrases_.N1Click();
}
void EditMenus::N11Click() {
    phrases_.addSelection(view_.Memo1);
}
void EditMenus::N12Click() {
    view_.Memo1->clear();
}
void EditMenus::N2Click() {
    view_.Memo1->undo();
}
void EditMenus::N3Click() {
    view_.Memo1->cut();
}
void EditMenus::N4Click() {
    view_.Memo1->copy();
}
void EditMenus::N5Click() {
    view_.Memo1->paste();
}
void EditMenus::N6Click() {
    view_.Memo1->textCursor().removeSelectedText();
}
void EditMenus::N7Click() {
    view_.Memo1->selectAll();
}

void EditMenus::MenuItem2Click() {
    phrases_.addSelection(view_.Memo2);
}
void EditMenus::MenuItem3Click() {
    view_.Memo2->clear();
}
void EditMenus::MenuItem5Click() {
    view_.Memo2->undo();
}
void EditMenus::MenuItem8Click() {
    view_.Memo2->copy();
}
void EditMenus::MenuItem12Click() {
    view_.Memo2->selectAll();
}
