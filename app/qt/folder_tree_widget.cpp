/*
 * Shows the folder model as a tree and turns user actions into calls on the model and the owner's
 * callbacks. Fill rebuilds the items from the model's flat node list, and an item keeps its
 * position in that list as user data, which ties selection, renaming and dragging back to the
 * model. Those positions hold only until the list changes, so Fill has to follow such a change.
 * Drops are decided by CanDrop and carried out by Drop; the tree moves no item itself.
 */
#include "app/qt/folder_tree_widget.h"

#include <QCoreApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <vector>

#include "app/qt/qt_guard.h"
#include "platform/ui/qt/qt_text.h"

namespace hammerlook {
namespace {

constexpr int kFolderNameMax = 50;
// Measured as horizontal plus vertical distance in pixels: 3 across and 2 down make 5 and start a
// drag.
constexpr int kDragDistance = 5;

using plat::Q;

// The in-place editor: a line of at most 50 characters.
class FolderNameDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // An editor of another kind passes through without the name and the limit.
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
      line->setObjectName(QStringLiteral("FolderNameEditor"));
      line->setMaxLength(kFolderNameMax);
    }
    return editor;
  }
};

}  // namespace

FolderTreeWidget::FolderTreeWidget(FolderTreeModel& model, const std::string& name, QWidget* parent)
    : QTreeWidget(parent), model_(&model), name_(name) {
  setObjectName(Q(name));
  setHeaderHidden(true);
  // No click or key opens the editor; StartEditing does it through editItem, which needs no
  // trigger.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setItemDelegate(new FolderNameDelegate(this));
  setAcceptDrops(true);
  // Qt's own item dragging stays off, since the mouse handlers below start the drag with a payload
  // of their own.
  setDragDropMode(QAbstractItemView::DropOnly);
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    // Fill clears the tree and sets the current item, which would otherwise write a passing
    // selection into the model.
    if (filling_) return;
    Guarded([&] {
      model_->Select(IndexOf(item));
      if (OnSelectionChanged) OnSelectionChanged();
    });
  });
  connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
    if (filling_) return;
    const int index = IndexOf(item);
    const FolderTreeModel::Node* node = model_->At(index);
    // Qt also sends itemChanged for changes other than the text, so an unchanged name is no
    // rename.
    if (node == nullptr || item->text(0).toStdString() == node->item.Txt) return;
    // Copied out now, because the item may be gone when the queued call runs.
    const std::string text = item->text(0).toStdString();
    // The edit's signal must not rebuild the items under the editor.
    QMetaObject::invokeMethod(this, [this, index, text] {
      Guarded([&] {
        if (OnRenamed) OnRenamed(index, text);
      });
      // Reads the names back from the model, so the tree shows what the model holds, whatever
      // OnRenamed did with the text.
      Fill();
    }, Qt::QueuedConnection);
  });
}

int FolderTreeWidget::IndexOf(const QTreeWidgetItem* item) {
  return item ? item->data(0, Qt::UserRole).toInt() : -1;
}

QTreeWidgetItem* FolderTreeWidget::ItemOf(int index) const {
  for (QTreeWidgetItemIterator it(const_cast<FolderTreeWidget*>(this)); *it; ++it) {
    if (IndexOf(*it) == index) return *it;
  }
  return nullptr;
}

void FolderTreeWidget::Fill() {
  filling_ = true;
  clear();
  // Holds the latest item of each level up to the current one. The list must name a parent before
  // its children: for levels 0, 1, 2, 1 the last node cuts this to two entries and hangs under
  // parents[0], beside the second node. A node that skips a level finds a null entry there and
  // lands at the top.
  std::vector<QTreeWidgetItem*> parents;
  const auto& nodes = model_->Nodes();
  QTreeWidgetItem* selected = nullptr;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const auto& node = nodes[i];
    const auto level = static_cast<size_t>(node.level);
    parents.resize(level + 1);
    QTreeWidgetItem* parent = level == 0 ? nullptr : parents[level - 1];
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, Q(node.item.Txt));
    item->setData(0, Qt::UserRole, static_cast<int>(i));
    // Level 0 stays read-only, matching the refusal in StartEditing.
    if (node.level > 0) item->setFlags(item->flags() | Qt::ItemIsEditable);
    parents[level] = item;
    if (static_cast<int>(i) == model_->Selected()) selected = item;
  }
  // A second pass, so that items are expanded when their children are already in place.
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].expanded) {
      if (QTreeWidgetItem* item = ItemOf(static_cast<int>(i))) item->setExpanded(true);
    }
  }
  if (selected) {
    // Opens the ancestors even where the model has them collapsed, or the selected folder would be
    // hidden.
    for (QTreeWidgetItem* p = selected->parent(); p; p = p->parent()) p->setExpanded(true);
    setCurrentItem(selected);
  }
  filling_ = false;
}

void FolderTreeWidget::StartEditing(int index) {
  const FolderTreeModel::Node* node = model_->At(index);
  // A drag runs its own event loop, so a request to edit can arrive in the middle of one and is
  // turned down.
  if (node == nullptr || node->level == 0 || dragging_) return;
  QTreeWidgetItem* item = ItemOf(index);
  if (item == nullptr) return;
  // filling_ is off here, so moving to another item also selects it in the model and calls
  // OnSelectionChanged.
  setCurrentItem(item);
  scrollToItem(item);
  editItem(item, 0);
}

// ---- dragging a folder -------------------------------------------------------------

void FolderTreeWidget::mousePressEvent(QMouseEvent* event) {
  // Forgets an earlier press first, so that a press on empty space, on level 0 or with another
  // button cannot start a drag.
  press_index_ = -1;
  if (event->button() == Qt::LeftButton && folder_drag_) {
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    const FolderTreeModel::Node* node = model_->At(IndexOf(item));
    if (node && node->level > 0) {
      press_index_ = IndexOf(item);
      press_pos_ = event->position().toPoint();
    }
  }
  QTreeWidget::mousePressEvent(event);
}

void FolderTreeWidget::mouseMoveEvent(QMouseEvent* event) {
  if (press_index_ >= 0 && (event->buttons() & Qt::LeftButton) &&
      (event->position().toPoint() - press_pos_).manhattanLength() >= kDragDistance) {
    StartFolderDrag();
    // The base class does not see this move, so it starts no selection of its own from it.
    return;
  }
  QTreeWidget::mouseMoveEvent(event);
}

void FolderTreeWidget::mouseReleaseEvent(QMouseEvent* event) {
  press_index_ = -1;
  QTreeWidget::mouseReleaseEvent(event);
}

void FolderTreeWidget::StartFolderDrag() {
  const int index = press_index_;
  // The drag takes over the mouse and the release may not arrive here, so the press is cleared
  // beforehand; otherwise the next move could start a second drag.
  press_index_ = -1;
  auto* data = new QMimeData;
  // The folder travels as its position in text form under this widget's name: position 7 becomes
  // the single row "7".
  const plat::GridRowDrag payload{static_cast<uint32_t>(QCoreApplication::applicationPid()), name_,
                                  {std::to_string(index)}};
  data->setData(plat::kGridRowsMimeType, QByteArray::fromStdString(plat::EncodeGridRowDrag(payload)));
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  dragging_ = true;
  // Blocks until the drop or the cancel, and dragging_ covers just that time.
  drag->exec(Qt::MoveAction);
  dragging_ = false;
}

// ---- drops --------------------------------------------------------------------------------

std::optional<plat::GridRowDrag> FolderTreeWidget::OwnDrag(const QMimeData* data) {
  if (data == nullptr || !data->hasFormat(plat::kGridRowsMimeType)) return std::nullopt;
  const QByteArray bytes = data->data(plat::kGridRowsMimeType);
  auto drag = plat::DecodeGridRowDrag(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  // A payload from another running instance has the same format but a different process id, and
  // its positions would mean nothing here.
  if (!drag || drag->process_id != static_cast<uint32_t>(QCoreApplication::applicationPid())) return std::nullopt;
  return drag;
}

int FolderTreeWidget::TargetAt(const QPoint& pos) const { return IndexOf(itemAt(pos)); }

bool FolderTreeWidget::Welcome(const QMimeData* data, const QPoint& pos, plat::GridRowDrag& drag, int& target) const {
  if (!CanDrop) return false;
  auto own = OwnDrag(data);
  target = TargetAt(pos);
  // Empty space gives target -1, so a drop there is refused without asking CanDrop. The caller may
  // use drag and target only when the result is true.
  if (!own || target < 0) return false;
  drag = std::move(*own);
  bool welcome = false;
  Guarded([&] { welcome = CanDrop(drag, target); });
  return welcome;
}

void FolderTreeWidget::dragEnterEvent(QDragEnterEvent* event) {
  // Entering is fine for any payload of ours; the move decides per node.
  if (CanDrop && OwnDrag(event->mimeData())) {
    // Qt sends move events only after an accepted enter, so a refusal here would last until the
    // pointer leaves and comes back.
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void FolderTreeWidget::dragMoveEvent(QDragMoveEvent* event) {
  plat::GridRowDrag drag;
  int target = -1;
  if (Welcome(event->mimeData(), event->position().toPoint(), drag, target)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void FolderTreeWidget::dropEvent(QDropEvent* event) {
  plat::GridRowDrag drag;
  int target = -1;
  // Asks again at the drop point, which also fills drag and target for the call below; the values
  // from the last move were not kept.
  if (!Welcome(event->mimeData(), event->position().toPoint(), drag, target) || !Drop) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // The base class is not called, so a folder changes its place on screen only when the model has
  // changed and Fill runs.
  Guarded([&] { Drop(drag, target); });
}

}  // namespace hammerlook
