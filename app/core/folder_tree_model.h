// The model of a folder tree (templates or watch list): nodes in display
// order with their level, the root "Alle" first and "Ohne Kategorie" last,
// each holding its item by value. Selection and expansion live here so the
// enabling rules and the stored selection need no widget.
#pragma once

#include <string>
#include <vector>

#include "app/core/records.h"

namespace hammerlook {

class FolderTreeModel {
 public:
  struct Node {
    TFolderItem item;
    int level = 0;
    bool expanded = false;
  };

  void Clear();
  void Add(TFolderItem item, int level);
  const std::vector<Node>& Nodes() const { return nodes_; }

  int Selected() const { return selected_; }  // -1 = none
  void Select(int index);
  const Node* SelectedNode() const;
  bool SelectedIsLast() const;
  bool SelectedBelowTopLevel() const;  // a folder, not "Alle" or "Ohne Kategorie"
  std::string SelectedId() const;

  // Selects the first node whose ID matches without regard to case; else
  // the root. With the root selected it is expanded one level.
  void SelectById(const std::string& id);

 private:
  std::vector<Node> nodes_;
  int selected_ = -1;
};

}  // namespace hammerlook
