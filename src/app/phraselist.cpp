#include "app/phraselist.h"

#include "app/editortext.h"
#include "app/phraserules.h"
#include "core/text.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// The list is designed to show five rows; a larger font gets fewer, taller ones.
constexpr int DesignedRows = 5;

int rowHeight(const QListWidget* lst) {
    const int inside = lst->height() - 2 * lst->frameWidth();
    return qMax(inside / DesignedRows, lst->fontMetrics().height());
}

// Rows of that height, and only whole rows shown: the one cut off at the bottom edge is
// left blank until the list scrolls to it.
class RowDelegate final : public QStyledItemDelegate {
public:
    RowDelegate(int rowHeight, QObject* parent)
        : QStyledItemDelegate(parent), rowHeight_(rowHeight) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), rowHeight_};
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        if (view && option.rect.bottom() >= view->viewport()->height())
            return;
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    int rowHeight_;
};

} // namespace

PhraseList::PhraseList(const View& view, const Environment& env, Guard& guard, QObject* parent)
    : QObject(parent), view_(view), menu_(new QMenu(view.lst)), env_(env), guard_(guard) {
    QListWidget* lst = view_.lst;
    lst->setSortingEnabled(false); // the order is ours: case-insensitive, kept on every insert
    lst->setSelectionMode(QAbstractItemView::SingleSelection);
    lst->setUniformItemSizes(true);
    lst->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // a long phrase is cut off
    lst->setItemDelegate(new RowDelegate(rowHeight(lst), lst));
    lst->clear();
    // In their order already, unless the user's language puts Я before A: settle sorts them.
    lst->addItems(phrases::builtIn());
    lst->hide();
    lst->installEventFilter(this);
    lst->viewport()->installEventFilter(this);
    menu_->setAccessibleName(u"Меню списка фраз"_s);
    QAction* remove = menu_->addAction(u"Удалить"_s);
    connect(remove, &QAction::triggered, this, guard_.wrap([this] { deleteSelected(); }));
    lst->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lst, &QWidget::customContextMenuRequested, this, &PhraseList::showMenu);
}

void PhraseList::showMenu(const QPoint& at) {
    menu_->actions().first()->setEnabled(!view_.lst->selectedItems().isEmpty());
    // A menu is a window of its own and does not inherit the window's font.
    menu_->setFont(view_.lst->window()->font());
    menu_->popup(view_.lst->viewport()->mapToGlobal(at));
}

QStringList PhraseList::entries() const {
    QStringList out;
    const QListWidget* lst = view_.lst;
    out.reserve(lst->count());
    for (int i = 0; i < lst->count(); ++i)
        out.append(lst->item(i)->text());
    return out;
}

bool PhraseList::contains(const QString& phrase) {
    settle();
    return phrases::containsIgnoringCase(entries(), phrase);
}

void PhraseList::settle() {
    finishLoading();
    if (ordered_)
        return;
    ordered_ = true;
    QStringList rows = entries();
    order_.sort(rows);
    if (rows != entries()) {
        view_.lst->clear();
        view_.lst->addItems(rows);
    }
}

void PhraseList::loadWordsLater() {
    loadPending_ = true;
}

void PhraseList::finishLoading() {
    if (!std::exchange(loadPending_, false))
        return;
    loadWords();
}

QString PhraseList::wordsPath() const {
    return env_.inDataDir(u"Words.txt"_s);
}

void PhraseList::loadWords() {
    loadPending_ = false;
    if (QFile::exists(wordsPath())) {
        load(wordsPath());
        return;
    }
    // Phrases kept beside the program before it had a data folder come along once.
    const QString older = env_.inWorkDir(u"Words.txt"_s);
    if (env_.workDir.isEmpty() || !QFile::exists(older))
        return;
    load(older);
    save();
}

void PhraseList::load(const QString& path) {
    const text::LinesRead read = phrases::readWords(path, order_);
    view_.lst->clear();
    view_.lst->addItems(read.lines);
    ordered_ = true;
    partial_ = !read.whole;
    if (partial_ && onNotice)
        onNotice(u"Words.txt слишком велик и не будет перезаписан; прочитано фраз: %1"_s.arg(
            read.lines.size()));
}

void PhraseList::add(const QString& phrase) {
    settle();
    if (phrase.isEmpty() || contains(phrase))
        return;
    insertSorted(phrase);
    save();
}

void PhraseList::addSelection(const QPlainTextEdit* editor) {
    add(editortext::selection(editor));
}

void PhraseList::insertSorted(const QString& phrase) {
    view_.lst->insertItem(int(order_.insertRow(entries(), phrase)), phrase);
}

void PhraseList::deleteSelected() {
    settle();
    const QList<QListWidgetItem*> selected = view_.lst->selectedItems();
    if (selected.isEmpty())
        return;
    delete selected.first();
    save();
}

void PhraseList::save() {
    if (partial_)
        return;
    text::writeLinesAtomically(wordsPath(), entries(), openNewFile);
}

void PhraseList::N1Click() {
    settle();
    QListWidget* lst = view_.lst;
    QWidget* client = lst->parentWidget();
    const phrases::Frame frame{client->mapToGlobal(QPoint(0, 0)),
                               client->window()->frameGeometry().size(), view_.Panel1->height()};
    lst->move(phrases::placeList(env_.desktop->cursorPos(), frame, lst->size()));
    lst->show();
    lst->raise();
    lst->setFocus(Qt::OtherFocusReason);
}

void PhraseList::lstDblClick() {
    const QList<QListWidgetItem*> selected = view_.lst->selectedItems();
    if (selected.isEmpty())
        return;
    const QString phrase = selected.first()->text();
    if (phrase == u"JOKER"_s) {
        view_.JPan->show();
        view_.JPan->raise();
        return;
    }
    view_.Memo1->insertPlainText(phrase);
    view_.lst->hide();
}

void PhraseList::lstExit() {
    view_.lst->hide();
    // The prank panel's controls keep the focus a click gave them.
    if (!view_.JPan->isAncestorOf(QApplication::focusWidget()))
        view_.Memo1->setFocus(Qt::OtherFocusReason);
}

bool PhraseList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_.lst && event->type() == QEvent::FocusOut) {
        // Switching to another program or opening a menu leaves the list where it is.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            guard_([this] { lstExit(); });
    } else if (watched == view_.lst && event->type() == QEvent::KeyPress) {
        // Enter chooses as a double click does; Esc goes back to typing; Delete takes the
        // phrase out.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The row the keys point at counts as chosen, as the first click of a pair is.
            QListWidget* lst = view_.lst;
            if (lst->selectedItems().isEmpty() && lst->currentItem())
                lst->currentItem()->setSelected(true);
            guard_([this] { lstDblClick(); });
            return true;
        }
        if (key == Qt::Key_Escape) {
            guard_([this] { lstExit(); });
            return true;
        }
        if (key == Qt::Key_Delete) {
            guard_([this] { deleteSelected(); });
            return true;
        }
    } else if (watched == view_.lst->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        // The first click of the pair has already chosen the entry.
        guard_([this] { lstDblClick(); });
    }
    return false;
}
