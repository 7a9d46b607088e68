// The category tree of the fake marketplace's GetCategories: deterministic
// for the seed and the settings, level by level (every parent before its
// children).
//
// Level 1 holds `top` categories, each its own parent; the other categories
// spread over levels 2..depth, each level about twice the one before, each
// category under a parent of the level above chosen by the seed. Ids count
// from 1000 in that order; names are German, with umlauts and "&". A
// category without children is a leaf (LeafCategory only there).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fake {

struct CategorySettings {
  static constexpr int kMaxSize = 100000;
  static constexpr int kMaxDepth = 12;
  int size = 300;
  int depth = 4;
  int top = 12;
  std::string version = "118";
  std::string updateTime = "2025-12-01T06:00:00.000Z";
  int statedCount = -1;  // >= 0: the CategoryCount stated instead of the true one
};

struct Category {
  int id = 0;
  int parentId = 0;
  int level = 1;
  bool leaf = true;
  std::string name;
};

std::vector<Category> BuildCategoryTree(uint64_t seed, const CategorySettings& settings);

// The <Category> elements of the tree, in tree order.
std::string CategoryArrayXml(const std::vector<Category>& tree);

}  // namespace fake
