/*
 * Makes a category tree as one flat vector and writes it out as XML. LevelSizes first splits the
 * wanted total over the levels; BuildCategoryTree then appends one level after another, choosing
 * each parent from the stretch of the vector that holds the level before. An id is kFirstId plus
 * the position in the vector, so the order of appending fixes ids, hashes and names.
 */
#include "tools/fake-marketplace/fake_categories.h"

#include <algorithm>

#include "tools/fake-marketplace/fake_text.h"

namespace fake {
namespace {

constexpr int kFirstId = 1000;

const char* const kNames[] = {
    "Bücher & Zeitschriften", "Möbel & Wohnen",   "Spielzeug",         "Garten & Terrasse",
    "Uhren & Schmuck",        "Küche & Haushalt", "Sammeln & Seltenes", "Musikinstrumente",
    "Büro & Schreibwaren",    "Fahrräder",        "Heimwerker",        "Schuhe & Taschen",
    "Kunst & Antiquitäten",   "Münzen",           "Tierbedarf",        "Computer & Zubehör",
};

// How many categories each level holds: `top` on level 1, the rest over the
// levels below, each about twice the one above.
std::vector<int> LevelSizes(const CategorySettings& s) {
  const int size = std::clamp(s.size, 0, CategorySettings::kMaxSize);
  const int depth = std::clamp(s.depth, 1, CategorySettings::kMaxDepth);
  std::vector<int> sizes;
  // Must come before the clamp of top, whose upper bound may not be below 1.
  if (size == 0) return sizes;
  const int top = depth == 1 ? size : std::clamp(s.top, 1, size);
  sizes.push_back(top);
  const int rest = size - top;
  // Also covers depth 1, where weightSum would stay 0 and the division below would fail.
  if (rest == 0) return sizes;
  int64_t weightSum = 0;
  for (int level = 2; level <= depth; ++level) weightSum += int64_t{1} << (level - 2);
  int given = 0;
  for (int level = 2; level <= depth; ++level) {
    // Weights double per level. The default settings leave 288 for weights 1, 2 and 4: 41, 82, and
    // the remaining 165 on the last level, which takes up the rounding so that the total is exact.
    int n = static_cast<int>(rest * (int64_t{1} << (level - 2)) / weightSum);
    if (level == depth) n = rest - given;
    // An empty level is dropped, not stored, so each later level still finds parents. Size 3, top
    // 1, depth 4 gives just 1 and 2.
    if (n == 0) continue;
    sizes.push_back(n);
    given += n;
  }
  return sizes;
}

}  // namespace

std::vector<Category> BuildCategoryTree(uint64_t seed, const CategorySettings& settings) {
  std::vector<Category> tree;
  size_t levelStart = 0;
  size_t levelCount = 0;
  int level = 0;
  for (int count : LevelSizes(settings)) {
    ++level;
    // Saved before levelStart and levelCount move on to the new level.
    const size_t parentStart = levelStart;
    const size_t parentCount = levelCount;
    levelStart = tree.size();
    levelCount = static_cast<size_t>(count);
    for (int i = 0; i < count; ++i) {
      Category c;
      c.id = kFirstId + static_cast<int>(tree.size());
      c.level = level;
      const uint64_t h = Mix(seed * 7777u + static_cast<uint64_t>(c.id));
      if (level == 1) {
        c.parentId = c.id;
      } else {
        // This reference is valid only until the push_back below, which may reallocate the vector.
        Category& parent = tree[parentStart + h % parentCount];
        parent.leaf = false;
        c.parentId = parent.id;
      }
      // The running number keeps names distinct although the word list repeats.
      c.name = std::string(kNames[h % std::size(kNames)]) + " " + std::to_string(c.id - kFirstId + 1);
      tree.push_back(std::move(c));
    }
  }
  return tree;
}

std::string CategoryArrayXml(const std::vector<Category>& tree) {
  std::string out;
  out.reserve(tree.size() * 220);
  for (const Category& c : tree) {
    out += "<Category>";
    // Flags are left out rather than written as false. Id 1008 carries both, 1000 only the second.
    if (c.id % 3 == 0) out += "<BestOfferEnabled>true</BestOfferEnabled>";
    if (c.id % 4 == 0) out += "<AutoPayEnabled>true</AutoPayEnabled>";
    out += "<CategoryID>" + std::to_string(c.id) + "</CategoryID><CategoryLevel>" + std::to_string(c.level) +
           "</CategoryLevel><CategoryName>" + XmlEscape(c.name) + "</CategoryName><CategoryParentID>" +
           std::to_string(c.parentId) + "</CategoryParentID>";
    if (c.leaf) out += "<LeafCategory>true</LeafCategory>";
    out += "</Category>";
  }
  return out;
}

}  // namespace fake
