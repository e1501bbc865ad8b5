#pragma once

#include <climits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace RTC {

// A tree of string values addressed by dotted keys: "conf.default.BranchNum" is the node
// "BranchNum" under "default" under "conf". Each node has a name, a value (empty until set) and
// its children in the order they were first created.
//
// Keys: segments are separated by '.', white space around a segment is ignored and empty
// segments are skipped, so "" and "." address the node itself.
//
// Node addresses are stable: a reference returned by operator[], getNode() or findNode() stays
// valid until that node is destroyed, which happens only with its tree, or when an assignment to
// one of its ancestors brings a tree that has no node at the same key.
//
// Not thread-safe: one thread at a time, or readers only.
class Properties {
 public:
  Properties();
  // Builds the tree from alternating key and value C strings, as a component profile table is
  // written. Reading stops at a null or empty key, or once `count` elements (keys and values
  // together) have been read; a key whose value lies beyond `count` is not taken. A null value
  // reads as "". A later row with the same key overrides an earlier one.
  explicit Properties(const char* const defaults[], long count = LONG_MAX);

  // Deep copy.
  Properties(const Properties& other);
  Properties(Properties&& other) noexcept;
  // Takes other's value and a deep copy of its subtree; this node keeps its own name (its place
  // in its tree). Nodes at keys present in both trees are updated in place, so references to them
  // stay valid; the others are created or destroyed.
  Properties& operator=(const Properties& other);
  ~Properties();

  // The value at `key`, creating the node path with empty values where it does not exist yet;
  // an existing value is left as it is.
  std::string& operator[](const std::string& key);

  // The value at `key`, or "" when no node has that key.
  const std::string& getProperty(const std::string& key) const;
  // The value at `key`, or `def` when no node has that key or its value is empty.
  std::string getProperty(const std::string& key, const std::string& def) const;
  void setProperty(const std::string& key, const std::string& value);

  // The node at `key`, created with its path when absent.
  Properties& getNode(const std::string& key);
  // The node at `key`, or null when absent. Never creates.
  const Properties* findNode(const std::string& key) const;
  bool hasKey(const std::string& key) const;

  const std::string& name() const { return name_; }
  const std::string& value() const { return value_; }
  // Direct children in creation order.
  const std::vector<std::unique_ptr<Properties>>& children() const { return children_; }

  // Every value below this node as (dotted key relative to this node, value), depth first in
  // creation order: each node without children, and each inner node whose value is not empty
  // (listed before its children). This node's own value is not listed.
  std::vector<std::pair<std::string, std::string>> leaves() const;

  // Sets every value that other.leaves() lists: other's values override ours at the same key and
  // add the keys we lack; our other keys stay.
  void merge(const Properties& other);

 private:
  explicit Properties(std::string name);

  Properties* findChild(const std::string& name);
  const Properties* findChild(const std::string& name) const;
  void assignSubtree(const Properties& other);
  void collectLeaves(const std::string& prefix, std::vector<std::pair<std::string, std::string>>& out) const;

  void reindexChildren();

  std::string name_;
  std::string value_;
  std::vector<std::unique_ptr<Properties>> children_;
  // Position of each child in children_ by name, so that a lookup costs one hash and loading a
  // file of n keys stays linear in n.
  std::unordered_map<std::string, std::size_t> childIndex_;
};

}  // namespace RTC
