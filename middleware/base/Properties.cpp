/*
 * Keeps string values in a tree addressed by dotted keys. Each node owns its children in a vector,
 * which sets the order of leaves(), and finds them by name through an index of positions into that
 * vector; whatever changes one must change the other. Keys are split into segments and walked from
 * the node at hand: getNode creates what is missing, findNode does not. Merging flattens the other
 * tree and sets each key here, while assignment rebuilds the subtree and keeps the nodes that
 * match by name.
 */
#include "middleware/base/Properties.h"

#include "middleware/base/StringUtil.h"

namespace RTC {

namespace {

// The key's non-empty segments, trimmed.
std::vector<std::string> keySegments(const std::string& key) {
  // "a..b" gives the segments a and b. An empty key, or one of dots alone, gives none, and both
  // walks then end at the node they started from.
  std::vector<std::string> segments;
  for (const auto& field : split(key, '.')) {
    auto segment = trim(field);
    if (!segment.empty()) {
      segments.push_back(std::move(segment));
    }
  }
  return segments;
}

}  // namespace

Properties::Properties() = default;

Properties::Properties(std::string name) : name_(std::move(name)) {}

Properties::Properties(const char* const defaults[], long count) {
  if (defaults == nullptr) {
    return;
  }
  // count is the number of strings, not of pairs. With 5, the pairs at 0 and 2 are read and the
  // leftover string is ignored, since 5 - 4 is below 2. A null or empty key ends the list early.
  for (long i = 0; count - i >= 2; i += 2) {
    const char* key = defaults[i];
    if (key == nullptr || *key == '\0') {
      break;
    }
    const char* value = defaults[i + 1];
    setProperty(key, value != nullptr ? value : "");
  }
}

Properties::Properties(const Properties& other) : name_(other.name_), value_(other.value_) {
  children_.reserve(other.children_.size());
  for (const auto& child : other.children_) {
    children_.push_back(std::make_unique<Properties>(*child));
  }
  // The index holds positions, not pointers, so it fits the copied children as it is, their order
  // being the same.
  childIndex_ = other.childIndex_;
}

Properties::Properties(Properties&& other) noexcept = default;

Properties& Properties::operator=(const Properties& other) {
  if (&other != this) {
    // `other` may live inside this tree and be destroyed while the subtree is rebuilt; work from
    // a copy.
    const Properties source(other);
    // The node's own name is left alone: its parent's index finds it by that name.
    assignSubtree(source);
  }
  return *this;
}

Properties::~Properties() = default;

// Takes over the value, children and child order of `other`. Children with a matching name are
// updated in place, so pointers to them stay valid.
void Properties::assignSubtree(const Properties& other) {
  value_ = other.value_;
  std::vector<std::unique_ptr<Properties>> next;
  next.reserve(other.children_.size());
  for (const auto& theirs : other.children_) {
    std::unique_ptr<Properties> kept;
    const auto mine = childIndex_.find(theirs->name_);
    if (mine != childIndex_.end()) {
      // This leaves a null slot behind while the index still refers to it, so no lookup may run on
      // this node until both are replaced at the end.
      kept = std::move(children_[mine->second]);
    }
    if (kept) {
      kept->assignSubtree(*theirs);
    } else {
      kept = std::make_unique<Properties>(*theirs);
    }
    next.push_back(std::move(kept));
  }
  // Destroys the children that `other` does not have, and with them everything that references to
  // them relied on.
  children_ = std::move(next);
  reindexChildren();
}

void Properties::reindexChildren() {
  childIndex_.clear();
  childIndex_.reserve(children_.size());
  for (std::size_t i = 0; i < children_.size(); ++i) {
    childIndex_.emplace(children_[i]->name_, i);
  }
}

Properties* Properties::findChild(const std::string& name) {
  const auto found = childIndex_.find(name);
  return found != childIndex_.end() ? children_[found->second].get() : nullptr;
}

const Properties* Properties::findChild(const std::string& name) const {
  const auto found = childIndex_.find(name);
  return found != childIndex_.end() ? children_[found->second].get() : nullptr;
}

// On an empty tree, "a.b" creates a, then b below it, and returns b. Adding siblings later does
// not move existing nodes, because the vector holds pointers.
Properties& Properties::getNode(const std::string& key) {
  Properties* node = this;
  for (const auto& segment : keySegments(key)) {
    Properties* child = node->findChild(segment);
    if (child == nullptr) {
      node->children_.push_back(std::unique_ptr<Properties>(new Properties(segment)));
      node->childIndex_.emplace(segment, node->children_.size() - 1);
      child = node->children_.back().get();
    }
    node = child;
  }
  return *node;
}

const Properties* Properties::findNode(const std::string& key) const {
  const Properties* node = this;
  for (const auto& segment : keySegments(key)) {
    node = node->findChild(segment);
    if (node == nullptr) {
      return nullptr;
    }
  }
  return node;
}

bool Properties::hasKey(const std::string& key) const { return findNode(key) != nullptr; }

// Even a mere read through this operator creates the path, after which hasKey() is true for it.
std::string& Properties::operator[](const std::string& key) { return getNode(key).value_; }

const std::string& Properties::getProperty(const std::string& key) const {
  // Static, so that the reference returned for a missing key stays valid. An absent key and an
  // empty value look alike here; hasKey() tells them apart.
  static const std::string kEmpty;
  const Properties* node = findNode(key);
  return node != nullptr ? node->value_ : kEmpty;
}

std::string Properties::getProperty(const std::string& key, const std::string& def) const {
  const Properties* node = findNode(key);
  // An empty value counts as unset, so storing "" does not override the default.
  return node != nullptr && !node->value_.empty() ? node->value_ : def;
}

void Properties::setProperty(const std::string& key, const std::string& value) {
  getNode(key).value_ = value;
}

std::vector<std::pair<std::string, std::string>> Properties::leaves() const {
  std::vector<std::pair<std::string, std::string>> out;
  collectLeaves(std::string(), out);
  return out;
}

void Properties::collectLeaves(const std::string& prefix,
                               std::vector<std::pair<std::string, std::string>>& out) const {
  for (const auto& child : children_) {
    const std::string key = prefix.empty() ? child->name_ : prefix + "." + child->name_;
    // A node with children is listed only if it has a value too: a="" above a.b="1" gives a.b
    // alone, but a="x" gives a, then a.b. A childless node is listed even when empty. The value of
    // the starting node never appears.
    if (child->children_.empty() || !child->value_.empty()) {
      out.emplace_back(key, child->value_);
    }
    child->collectLeaves(key, out);
  }
}

// Keys only in this tree stay; shared ones take the other's value, even an empty one if it is
// listed as a leaf.
void Properties::merge(const Properties& other) {
  // Collected first: `other` may be this tree or part of it.
  for (const auto& [key, value] : other.leaves()) {
    setProperty(key, value);
  }
}

}  // namespace RTC
