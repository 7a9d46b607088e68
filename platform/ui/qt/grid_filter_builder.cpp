/*
 * Edits a filter tree through row widgets that write straight into its nodes. Each tree item
 * stores its node's path of child indexes under Qt::UserRole, and NodeAt walks such a path from
 * the root of filter_. A change to the tree's shape, or to a condition's column or operator,
 * alters the data first and then goes through Rebuild, which makes all rows anew; SelectPath
 * afterwards restores a selection. Apply hands the current tree to OnApply.
 */
#include "platform/ui/qt/grid_filter_builder.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/ui/grid_texts.h"
#include "platform/ui/qt/qt_text.h"

namespace plat {
namespace {

// A combo position is used as an index into this table, while GroupEditor preselects by the enum's
// numeric value, so the order here has to match the values of FilterGroupKind.
constexpr FilterGroupKind kGroupKinds[] = {FilterGroupKind::And, FilterGroupKind::Or, FilterGroupKind::NotAnd,
                                           FilterGroupKind::NotOr};

QList<QVariant> PathVariant(const std::vector<int>& path) {
  QList<QVariant> list;
  for (int i : path) list.push_back(i);
  return list;
}

// No item gives {}, which is also the root's path, so adding with nothing selected works on the
// root.
std::vector<int> PathOf(const QTreeWidgetItem* item) {
  std::vector<int> path;
  if (!item) return path;
  for (const QVariant& v : item->data(0, Qt::UserRole).toList()) path.push_back(v.toInt());
  return path;
}

// Every text change is written through the pointer, so the string must not move while the edit is
// in use. With edit as context object the connection ends together with the widget.
QLineEdit* ValueEdit(std::string* value) {
  auto* edit = new QLineEdit(Q(*value));
  edit->setMinimumWidth(90);
  QObject::connect(edit, &QLineEdit::textChanged, edit, [value](const QString& text) { *value = S(text); });
  return edit;
}

}  // namespace

GridFilterBuilder::GridFilterBuilder(std::vector<FilterField> fields, GridFilterTree filter, QWidget* parent)
    : QDialog(parent), fields_(std::move(fields)), filter_(std::move(filter)) {
  setObjectName(QStringLiteral("FilterBuilder"));
  setWindowTitle(Q(GridText("Filter builder")));
  auto* layout = new QVBoxLayout(this);
  tree_ = new QTreeWidget;
  tree_->setObjectName(QStringLiteral("FilterTree"));
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setIndentation(22);
  layout->addWidget(tree_, 1);
  auto* edit_buttons = new QHBoxLayout;
  auto add_button = [&](const char* english, const char* name, void (GridFilterBuilder::*slot)()) {
    auto* button = new QPushButton(Q(GridText(english)));
    button->setObjectName(QString::fromUtf8(name));
    // Push buttons in a QDialog are auto-default; without this, Enter in a value field could click
    // one of them.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, slot);
    edit_buttons->addWidget(button);
  };
  add_button("Add &Condition", "BtnAddCondition", &GridFilterBuilder::AddCondition);
  add_button("Add &Group", "BtnAddGroup", &GridFilterBuilder::AddGroup);
  add_button("&Remove Row", "BtnRemoveRow", &GridFilterBuilder::RemoveRow);
  add_button("Clear &All", "BtnClearAll", &GridFilterBuilder::ClearAll);
  edit_buttons->addStretch(1);
  layout->addLayout(edit_buttons);
  auto* box = new QDialogButtonBox;
  QPushButton* ok = box->addButton(Q(GridText("OK")), QDialogButtonBox::AcceptRole);
  QPushButton* cancel = box->addButton(Q(GridText("Cancel")), QDialogButtonBox::RejectRole);
  QPushButton* apply = box->addButton(Q(GridText("&Apply")), QDialogButtonBox::ApplyRole);
  ok->setObjectName(QStringLiteral("BtnOk"));
  cancel->setObjectName(QStringLiteral("BtnCancel"));
  apply->setObjectName(QStringLiteral("BtnApply"));
  // Hands over before closing, so the caller has the filter by the time the dialog reports
  // acceptance.
  connect(ok, &QPushButton::clicked, this, [this] {
    Apply();
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(apply, &QPushButton::clicked, this, &GridFilterBuilder::Apply);
  layout->addWidget(box);
  resize(640, 360);
  Rebuild();
}

void GridFilterBuilder::Apply() {
  if (OnApply) OnApply(filter_);
}

// Points into nested children vectors, so the result must not be kept across an insertion or
// removal, which can move nodes. {} yields the root; {1, 0} yields nullptr when the root has just
// one child.
FilterNode* GridFilterBuilder::NodeAt(const std::vector<int>& path) {
  FilterNode* node = &filter_.Root();
  for (int index : path) {
    if (index < 0 || static_cast<size_t>(index) >= node->children.size()) return nullptr;
    node = &node->children[static_cast<size_t>(index)];
  }
  return node;
}

std::vector<int> GridFilterBuilder::SelectedPath() const { return PathOf(tree_->currentItem()); }

// A condition takes no children, so its last index is dropped: {0, 2} on a condition becomes {0},
// the group around it. The const_cast is needed because NodeAt is non-const; nothing is written
// here.
std::vector<int> GridFilterBuilder::SelectedGroupPath() const {
  std::vector<int> path = SelectedPath();
  auto* self = const_cast<GridFilterBuilder*>(this);
  const FilterNode* node = self->NodeAt(path);
  if (node == nullptr) return {};
  if (!node->is_group && !path.empty()) path.pop_back();
  return path;
}

// Depends on AddRows creating child items in the order of the nodes' children. An index past an
// item's children leaves the selection as it is.
void GridFilterBuilder::SelectPath(const std::vector<int>& path) {
  QTreeWidgetItem* item = tree_->topLevelItem(0);
  for (int index : path) {
    if (!item || index >= item->childCount()) return;
    item = item->child(index);
  }
  tree_->setCurrentItem(item);
}

void GridFilterBuilder::AddCondition() {
  FilterNode condition;
  // Starts on the first offered field, because the column box lists offered fields only.
  for (size_t c = 0; c < fields_.size(); ++c) {
    if (fields_[c].offered) {
      condition.condition.column = static_cast<int>(c);
      break;
    }
  }
  AddNode(std::move(condition));
}

void GridFilterBuilder::AddGroup() {
  FilterNode group;
  group.is_group = true;
  AddNode(std::move(group));
}

// Appends to the selected row's group and selects the new row.
void GridFilterBuilder::AddNode(FilterNode node) {
  // The path either resolves or is {}, so NodeAt cannot return nullptr here. If group {1} already
  // has two children, the new node gets the path {1, 2}.
  std::vector<int> path = SelectedGroupPath();
  FilterNode* group = NodeAt(path);
  group->children.push_back(std::move(node));
  path.push_back(static_cast<int>(group->children.size()) - 1);
  Rebuild();
  SelectPath(path);
}

// Splits {1, 0} into parent {1} and index 0, and erasing a group takes its whole subtree along.
// The parent is selected afterwards, since later siblings have moved up by one index.
void GridFilterBuilder::RemoveRow() {
  std::vector<int> path = SelectedPath();
  if (path.empty()) return;  // the root stays
  const int index = path.back();
  path.pop_back();
  FilterNode* parent = NodeAt(path);
  if (parent == nullptr || static_cast<size_t>(index) >= parent->children.size()) return;
  parent->children.erase(parent->children.begin() + index);
  Rebuild();
  SelectPath(path);
}

void GridFilterBuilder::ClearAll() {
  filter_.Clear();
  Rebuild();
}

// The old editors are bound to nodes as they lay before the change, so all rows are replaced
// instead of patched. This also loses the selection; a caller that wants it back calls SelectPath
// next.
void GridFilterBuilder::Rebuild() {
  tree_->clear();
  auto* root = new QTreeWidgetItem(tree_);
  AddRows(root, filter_.Root(), {});
  tree_->expandAll();
}

// Recurses depth first, extending the path by one index per level. The empty path of the first
// call is what marks the root for GroupEditor.
void GridFilterBuilder::AddRows(QTreeWidgetItem* item, FilterNode& node, std::vector<int> path) {
  item->setData(0, Qt::UserRole, PathVariant(path));
  if (!node.is_group) {
    tree_->setItemWidget(item, 0, ConditionEditor(path));
    return;
  }
  tree_->setItemWidget(item, 0, GroupEditor(node, path.empty()));
  for (size_t i = 0; i < node.children.size(); ++i) {
    std::vector<int> child_path = path;
    child_path.push_back(static_cast<int>(i));
    AddRows(new QTreeWidgetItem(item), node.children[i], child_path);
  }
  if (node.children.empty()) {
    // The hint carries its group's own path: adding while it is selected fills this group, and
    // removing takes out the group itself unless it is the root.
    auto* hint = new QTreeWidgetItem(item);
    hint->setText(0, Q(GridText("press the button to add a new condition")));
    hint->setForeground(0, palette().color(QPalette::PlaceholderText));
    hint->setData(0, Qt::UserRole, PathVariant(path));
  }
}

QWidget* GridFilterBuilder::GroupEditor(FilterNode& node, bool root) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 1, 0, 1);
  if (root) layout->addWidget(new QLabel(Q(GridText("Filter"))));
  auto* kind = new QComboBox;
  kind->setObjectName(root ? QStringLiteral("RootGroupKind") : QStringLiteral("GroupKind"));
  for (FilterGroupKind k : kGroupKinds) kind->addItem(Q(GroupWords(k)));
  kind->setCurrentIndex(static_cast<int>(node.group));
  // A new kind changes no other widget, so it is written to the node without a Rebuild. Connecting
  // after setCurrentIndex keeps the preselection from firing the handler.
  FilterNode* target = &node;
  connect(kind, &QComboBox::currentIndexChanged, this,
          [target](int index) { target->group = kGroupKinds[std::clamp(index, 0, 3)]; });
  layout->addWidget(kind);
  layout->addWidget(new QLabel(Q(GridText("applies to the following conditions"))));
  layout->addStretch(1);
  return row;
}

// Besides building the row, this adjusts the condition to what the row can show: the operator may
// be replaced and the values resized. Displaying a filter can therefore change filter_.
QWidget* GridFilterBuilder::ConditionEditor(const std::vector<int>& path) {
  FilterNode* node = NodeAt(path);
  FilterCondition& c = node->condition;
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 1, 0, 1);
  auto* column = new QComboBox;
  column->setObjectName(QStringLiteral("ConditionColumn"));
  // Fields that are not offered are skipped, so a box position is not a field index: with fields 0
  // and 2 offered, field 2 sits at position 1. The item data holds the real index. The box is
  // filled before its signal is connected, as filling changes the current index too.
  for (size_t f = 0; f < fields_.size(); ++f) {
    if (!fields_[f].offered) continue;
    column->addItem(Q(fields_[f].caption), static_cast<int>(f));
    if (static_cast<int>(f) == c.column) column->setCurrentIndex(column->count() - 1);
  }
  // An index outside the fields counts as text; a negative one becomes huge in the cast and fails
  // the same test.
  const GridValueKind kind =
      static_cast<size_t>(c.column) < fields_.size() ? fields_[static_cast<size_t>(c.column)].kind : GridValueKind::Text;
  auto* op = new QComboBox;
  op->setObjectName(QStringLiteral("ConditionOperator"));
  const std::vector<FilterOperator> ops = OperatorsFor(kind);
  for (FilterOperator o : ops) {
    op->addItem(Q(OperatorWords(o)), static_cast<int>(o));
    if (o == c.op) op->setCurrentIndex(op->count() - 1);
  }
  // Must come before ValueCount, so that the number of value fields fits the operator. The box
  // already stands on its first entry, which is ops.front().
  if (std::find(ops.begin(), ops.end(), c.op) == ops.end()) c.op = ops.front();
  layout->addWidget(column);
  layout->addWidget(op);
  const int count = ValueCount(c.op);
  // A negative count means a list of free length, kept with at least one entry. Otherwise surplus
  // values are cut and missing ones added empty. Resizing has to be finished before ValueEdit
  // takes addresses of the strings.
  c.values.resize(count < 0 ? std::max<size_t>(c.values.size(), 1) : static_cast<size_t>(count));
  if (count < 0) {
    // "in": the values separated by ";".
    std::string joined;
    for (const std::string& v : c.values) joined += (joined.empty() ? "" : ";") + v;
    auto* edit = new QLineEdit(Q(joined));
    edit->setObjectName(QStringLiteral("ConditionValue"));
    connect(edit, &QLineEdit::textChanged, this, [node](const QString& text) {
      // "a; b" becomes {"a", "b"}, and an emptied field leaves one empty string. The handler holds
      // the node, not single strings, because the vector is refilled on each change.
      node->condition.values.clear();
      for (const QString& part : text.split(';')) node->condition.values.push_back(S(part.trimmed()));
    });
    layout->addWidget(edit);
  }
  for (int i = 0; i < count; ++i) {
    if (i > 0) layout->addWidget(new QLabel(Q(GridText("and"))));
    QLineEdit* edit = ValueEdit(&c.values[static_cast<size_t>(i)]);
    edit->setObjectName(QStringLiteral("ConditionValue"));
    layout->addWidget(edit);
  }
  layout->addStretch(1);
  // A new column or operator changes the editors: rebuilt after the signal.
  connect(column, &QComboBox::currentIndexChanged, this, [this, node, column, path] {
    node->condition.column = column->currentData().toInt();
    // Queued because Rebuild discards the very combo box whose signal is still being handled.
    QMetaObject::invokeMethod(this, [this, path] { Rebuild(); SelectPath(path); }, Qt::QueuedConnection);
  });
  connect(op, &QComboBox::currentIndexChanged, this, [this, node, op, path] {
    node->condition.op = static_cast<FilterOperator>(op->currentData().toInt());
    QMetaObject::invokeMethod(this, [this, path] { Rebuild(); SelectPath(path); }, Qt::QueuedConnection);
  });
  return row;
}

}  // namespace plat
