// Changed-line count: the matching-blocks alignment of two line sequences (longest common block,
// grown over equal neighbours, then the same on both sides of it), with the rule that lines
// occurring more than n/100 + 1 times in an after-text of 200+ lines never start a block. Lines
// are mapped to integers first so the inner loop compares ints, and the "run length ending at
// j" tables are double-buffered arrays stamped with their row instead of per-row maps.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zemble/checkpoints.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble {
namespace {

struct Matcher {
  std::vector<int> a, b;
  std::vector<std::vector<int>> b2j;  // line id -> ascending positions in b (popular lines removed)
  std::vector<int> len[2];
  std::vector<std::uint64_t> stamp[2];
  std::uint64_t next_stamp = 1;

  struct Block {
    std::size_t i, j, size;
  };

  Block longest_match(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    std::size_t besti = alo, bestj = blo, bestsize = 0;
    std::uint64_t prev_stamp = 0;  // stamp of the previous row; 0 matches nothing
    int cur = 0;
    for (std::size_t i = alo; i < ahi; ++i) {
      const std::uint64_t row = next_stamp++;
      const int prev = cur ^ 1;
      for (int j : b2j[static_cast<std::size_t>(a[i])]) {
        const auto uj = static_cast<std::size_t>(j);
        if (uj < blo) continue;
        if (uj >= bhi) break;
        int k = 1;
        if (uj > 0 && stamp[prev][uj - 1] == prev_stamp) k = len[prev][uj - 1] + 1;
        len[cur][uj] = k;
        stamp[cur][uj] = row;
        if (static_cast<std::size_t>(k) > bestsize) {
          besti = i + 1 - static_cast<std::size_t>(k);
          bestj = uj + 1 - static_cast<std::size_t>(k);
          bestsize = static_cast<std::size_t>(k);
        }
      }
      prev_stamp = row;
      cur ^= 1;
    }
    while (besti > alo && bestj > blo && a[besti - 1] == b[bestj - 1]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi && a[besti + bestsize] == b[bestj + bestsize]) {
      ++bestsize;
    }
    return {besti, bestj, bestsize};
  }

  std::size_t matched_total() {
    std::size_t total = 0;
    struct Window {
      std::size_t alo, ahi, blo, bhi;
    };
    std::vector<Window> queue{{0, a.size(), 0, b.size()}};
    while (!queue.empty()) {
      const Window w = queue.back();
      queue.pop_back();
      const Block m = longest_match(w.alo, w.ahi, w.blo, w.bhi);
      if (m.size == 0) continue;
      total += m.size;
      if (w.alo < m.i && w.blo < m.j) queue.push_back({w.alo, m.i, w.blo, m.j});
      if (m.i + m.size < w.ahi && m.j + m.size < w.bhi) {
        queue.push_back({m.i + m.size, w.ahi, m.j + m.size, w.bhi});
      }
    }
    return total;
  }
};

}  // namespace

std::size_t calculate_line_changes(std::string_view before_contents, std::string_view after_contents) {
  const std::vector<std::string> before = py::splitlines(before_contents);
  const std::vector<std::string> after = py::splitlines(after_contents);
  if (before.empty() || after.empty()) return before.size() + after.size();

  Matcher m;
  std::unordered_map<std::string_view, int> ids;
  ids.reserve(before.size() + after.size());
  auto id_of = [&](const std::string& s) {
    auto [it, inserted] = ids.emplace(s, static_cast<int>(ids.size()));
    return it->second;
  };
  m.b.reserve(after.size());
  for (const auto& s : after) m.b.push_back(id_of(s));
  m.a.reserve(before.size());
  for (const auto& s : before) m.a.push_back(id_of(s));

  m.b2j.assign(ids.size(), {});
  for (std::size_t j = 0; j < m.b.size(); ++j) m.b2j[static_cast<std::size_t>(m.b[j])].push_back(static_cast<int>(j));
  const std::size_t n = m.b.size();
  if (n >= 200) {
    const std::size_t limit = n / 100 + 1;
    for (auto& positions : m.b2j) {
      if (positions.size() > limit) positions.clear();
    }
  }
  for (int k = 0; k < 2; ++k) {
    m.len[k].assign(n, 0);
    m.stamp[k].assign(n, 0);
  }
  const std::size_t matched = m.matched_total();
  return before.size() + after.size() - 2 * matched;
}

}  // namespace zemble
