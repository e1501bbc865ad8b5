#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantrel::tools {

// Columns padded to their widest cell, two spaces apart; the last column is not padded.
class TextTable {
 public:
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  bool empty() const { return rows_.empty(); }
  std::size_t rows() const { return rows_.size(); }
  // Every line starts with `indent`.
  std::string render(const std::string& indent = "") const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace vantrel::tools
