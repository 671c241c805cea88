// The blocks of database rows the plug-in dropped to its error log, read as
// staff cut them out to run by hand: each from its heading line to its end
// line. A block must be whole: its heading, then only its own statement
// lines, then its end line; anything else (a heading without an end line,
// another line of the log inside a block, a statement line outside one) is a
// test failure.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace dropped_rows {

struct Block {
  std::string why;                      // the reason in its labels
  std::string text;                     // heading to end line, each with its line feed
  std::vector<std::string> statements;  // without label and ";"
};

inline std::string heading(const std::string& why) {
  return "/* Database rows dropped (" + why +
         "), to run by hand once, from this line to its end line */ SET SESSION sql_mode=''; SET NAMES latin1;";
}

inline std::string endLine(const std::string& why) { return "/* End of the database rows dropped (" + why + ") */"; }

inline std::string label(const std::string& why) { return "/* Database row dropped (" + why + ") */ "; }

// Every block of the log, in log order.
inline std::vector<Block> blocksOf(const std::string& log) {
  const std::string headingStart = "/* Database rows dropped (";
  std::vector<Block> blocks;
  bool open = false;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(headingStart, 0) == 0) {
      if (open) ADD_FAILURE() << "a heading inside the block of \"" << blocks.back().why << "\": " << line;
      const std::size_t close = line.find("), ");
      Block block;
      block.why = line.substr(headingStart.size(), close == std::string::npos ? 0 : close - headingStart.size());
      EXPECT_EQ(line, heading(block.why));
      block.text = line + "\n";
      blocks.push_back(block);
      open = true;
      continue;
    }
    if (!open) {
      if (line.rfind("/* Database row dropped (", 0) == 0 || line.rfind("/* End of the database rows", 0) == 0) {
        ADD_FAILURE() << "a line of dropped rows outside a block: " << line;
      }
      continue;
    }
    Block& block = blocks.back();
    block.text += line + "\n";
    if (line == endLine(block.why)) {
      open = false;
    } else if (line.rfind(label(block.why), 0) == 0 && line.back() == ';') {
      block.statements.push_back(line.substr(label(block.why).size(), line.size() - label(block.why).size() - 1));
    } else {
      ADD_FAILURE() << "a line inside the block of \"" << block.why << "\": " << line;
    }
  }
  if (open) ADD_FAILURE() << "the block of \"" << blocks.back().why << "\" has no end line";
  return blocks;
}

}  // namespace dropped_rows
