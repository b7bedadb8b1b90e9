// Changed-line count: the matching-blocks alignment of two line sequences (longest common block,
// grown over equal neighbours, then the same on both sides of it), with the rule that lines
// occurring more than n/100 + 1 times in an after-text of 200+ lines never start a block.
//
// Speed matters here (every tool write counts its file again), so the texts are split into views
// by a byte scan, lines are mapped to integers through one open-addressing table, the positions of
// each after-line lie in one flat array, and windows are searched by diagonal runs (see Matcher).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "zemble/checkpoints.hpp"

namespace zemble {
namespace {

// Bytes that may begin a line break: the C0 controls, and the lead bytes of NEL (C2) and of
// U+2028/U+2029 (E2).
bool may_break(unsigned char c) { return c < 0x20 || c == 0xC2 || c == 0xE2; }

// The first position at or after `i` holding a byte that may begin a line break, or `n`.
std::size_t next_candidate(const unsigned char* p, std::size_t i, std::size_t n) {
#ifdef __SSE2__
  const __m128i ctl_max = _mm_set1_epi8(0x1F);
  const __m128i c2 = _mm_set1_epi8(static_cast<char>(0xC2));
  const __m128i e2 = _mm_set1_epi8(static_cast<char>(0xE2));
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(v, ctl_max), v);
    const __m128i hit = _mm_or_si128(ctl, _mm_or_si128(_mm_cmpeq_epi8(v, c2), _mm_cmpeq_epi8(v, e2)));
    if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i < n && !may_break(p[i])) ++i;
  return i;
}

// The lines of `s`, split where str.splitlines() splits: LF, CR, CR LF, VT, FF, 0x1C-0x1E, NEL,
// U+2028 and U+2029. A byte scan finds the same places as decoding would: the multi-byte breaks
// begin with lead bytes, which never occur inside another character or its invalid remains.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  out.reserve(s.size() / 32 + 1);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t start = 0, i = 0;
  while ((i = next_candidate(p, i, n)) < n) {
    const unsigned char c = p[i];
    std::size_t brk = 0;
    if (c < 0x20) {
      if (c == '\n' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E)) {
        brk = 1;
      } else if (c == '\r') {
        brk = (i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
      }
    } else if (c == 0xC2) {
      if (i + 1 < n && p[i + 1] == 0x85) brk = 2;
    } else if (i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
      brk = 3;
    }
    if (brk == 0) {
      ++i;
      continue;
    }
    out.emplace_back(s.substr(start, i - start));
    i += brk;
    start = i;
  }
  if (start < n) out.emplace_back(s.substr(start));
  return out;
}

// A fast 64-bit hash of a line, eight bytes at a time, finished with murmur3's mixer so that the
// low bits (the table index) depend on every byte.
std::uint64_t hash_line(std::string_view s) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = s.size() * kMul;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * kMul;
    h = (h << 31) | (h >> 33);
  }
  std::uint64_t tail = 0;
  for (std::size_t k = 0; i + k < s.size(); ++k) tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i + k])) << (8 * k);
  h ^= tail;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}

// Line text -> dense id, one table for both texts. Slots hold a 32-bit tag of the hash and the
// id (8 bytes, so the table stays small), and each batch of lines is hashed first and its slots
// prefetched, so the table's cache misses overlap instead of coming one after another.
class LineIds {
 public:
  explicit LineIds(std::size_t lines) {
    std::size_t size = 16;
    while (size < lines + lines / 2) size <<= 1;
    mask_ = size - 1;
    slots_.assign(size, Slot{});
    texts_.reserve(lines);
  }
  // Appends the id of each line of `lines` to `out`.
  void ids_of(const std::vector<std::string_view>& lines, std::vector<int>& out) {
    constexpr std::size_t kBatch = 16;
    std::uint64_t hashes[kBatch];
    out.reserve(out.size() + lines.size());
    for (std::size_t at = 0; at < lines.size(); at += kBatch) {
      const std::size_t n = std::min(kBatch, lines.size() - at);
      for (std::size_t k = 0; k < n; ++k) {
        hashes[k] = hash_line(lines[at + k]);
        __builtin_prefetch(&slots_[hashes[k] & mask_]);
      }
      for (std::size_t k = 0; k < n; ++k) out.push_back(id_of(lines[at + k], hashes[k]));
    }
  }
  // As ids_of for the before-lines, most of which equal an after-line just past the last one
  // matched: that line is tried first (one comparison, in order), the table only when it differs.
  void ids_of_following(const std::vector<std::string_view>& lines, const std::vector<std::string_view>& after,
                        const std::vector<int>& after_ids, std::vector<int>& out) {
    std::vector<int> last_at(texts_.size(), -1);
    for (std::size_t j = 0; j < after_ids.size(); ++j) last_at[static_cast<std::size_t>(after_ids[j])] = static_cast<int>(j);
    out.reserve(out.size() + lines.size());
    std::size_t guess = 0;
    for (const auto& line : lines) {
      int id;
      if (guess < after.size() && after[guess] == line) {
        id = after_ids[guess];
      } else {
        id = id_of(line, hash_line(line));
        guess = static_cast<std::size_t>(id) < last_at.size() && last_at[static_cast<std::size_t>(id)] >= 0
                    ? static_cast<std::size_t>(last_at[static_cast<std::size_t>(id)])
                    : guess;
      }
      out.push_back(id);
      ++guess;
    }
  }
  std::size_t size() const { return texts_.size(); }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    int id = -1;
  };
  int id_of(std::string_view line, std::uint64_t h) {
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t k = h & mask_;; k = (k + 1) & mask_) {
      Slot& slot = slots_[k];
      if (slot.id < 0) {
        slot = {tag, static_cast<int>(texts_.size())};
        texts_.push_back(line);
        return slot.id;
      }
      if (slot.tag == tag && texts_[static_cast<std::size_t>(slot.id)] == line) return slot.id;
    }
  }
  std::vector<Slot> slots_;
  std::vector<std::string_view> texts_;
  std::size_t mask_ = 0;
};

// The alignment works on maximal diagonal runs ("segments") of matching pairs (i, j): a[i] ==
// b[j] with b[j] not popular, consecutive pairs on one diagonal joined. A window's longest block
// is the longest segment clipped to the window, and of equally long ones the one whose last pair
// comes first in (i, j) order: exactly the block the row-by-row scan finds, since a run reaches
// its length at its last pair and only a strictly longer run replaces the best. Each window then
// costs the segments starting in it plus those crossing its first row, not one step per line.
struct Matcher {
  std::vector<int> a, b;
  // Positions in b of line id k: pos[start[k] .. start[k + 1]), ascending; popular lines have none.
  std::vector<int> start, pos;

  struct Segment {
    int i0, j0, len;
  };
  std::vector<Segment> segs;         // ordered by (i0, j0)
  std::vector<int> first_seg_from;   // first segment with i0 >= i, for i in [0, a.size()]
  std::vector<int> row_begin;        // pairs of row i: row_seg[row_begin[i] .. row_begin[i + 1])
  std::vector<int> row_seg;          // the segment of each pair, rows in order

  void build_segments() {
    const std::size_t na = a.size(), nb = b.size();
    std::vector<int> seg_at[2] = {std::vector<int>(nb, -1), std::vector<int>(nb, -1)};
    std::vector<int> row_of[2] = {std::vector<int>(nb, -1), std::vector<int>(nb, -1)};
    row_begin.assign(na + 1, 0);
    first_seg_from.assign(na + 1, 0);
    int cur = 0;
    for (std::size_t i = 0; i < na; ++i) {
      row_begin[i] = static_cast<int>(row_seg.size());
      first_seg_from[i] = static_cast<int>(segs.size());
      const int prev = cur ^ 1;
      const auto id = static_cast<std::size_t>(a[i]);
      for (int k = start[id]; k < start[id + 1]; ++k) {
        const int j = pos[static_cast<std::size_t>(k)];
        const auto uj = static_cast<std::size_t>(j);
        int s;
        if (i > 0 && j > 0 && row_of[prev][uj - 1] == static_cast<int>(i) - 1) {
          s = seg_at[prev][uj - 1];
          ++segs[static_cast<std::size_t>(s)].len;
        } else {
          s = static_cast<int>(segs.size());
          segs.push_back({static_cast<int>(i), j, 1});
        }
        seg_at[cur][uj] = s;
        row_of[cur][uj] = static_cast<int>(i);
        row_seg.push_back(s);
      }
      cur ^= 1;
    }
    row_begin[na] = static_cast<int>(row_seg.size());
    first_seg_from[na] = static_cast<int>(segs.size());
  }

  struct Block {
    std::size_t i, j, size;
  };

  Block longest_match(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    long best = 0, best_end_i = 0, best_end_j = 0;
    const auto consider = [&](const Segment& g) {
      if (g.len < best) return;  // clipping only shortens: it cannot win
      const long d = static_cast<long>(g.j0) - g.i0;
      const long s = std::max({static_cast<long>(g.i0), static_cast<long>(alo), static_cast<long>(blo) - d});
      const long e = std::min({static_cast<long>(g.i0) + g.len, static_cast<long>(ahi), static_cast<long>(bhi) - d});
      const long k = e - s;
      if (k <= 0) return;
      const long end_i = e - 1, end_j = e - 1 + d;
      if (k > best || (k == best && (end_i < best_end_i || (end_i == best_end_i && end_j < best_end_j)))) {
        best = k;
        best_end_i = end_i;
        best_end_j = end_j;
      }
    };
    // Segments crossing the first row (started before it or at it), then those starting later.
    for (int p = row_begin[alo]; p < row_begin[alo + 1]; ++p) consider(segs[static_cast<std::size_t>(row_seg[static_cast<std::size_t>(p)])]);
    for (int g = first_seg_from[alo + 1]; g < first_seg_from[ahi]; ++g) consider(segs[static_cast<std::size_t>(g)]);

    std::size_t besti = alo, bestj = blo, bestsize = 0;
    if (best > 0) {
      bestsize = static_cast<std::size_t>(best);
      besti = static_cast<std::size_t>(best_end_i + 1 - best);
      bestj = static_cast<std::size_t>(best_end_j + 1 - best);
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
    build_segments();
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
  const std::vector<std::string_view> before = split_lines(before_contents);
  const std::vector<std::string_view> after = split_lines(after_contents);
  if (before.empty() || after.empty()) return before.size() + after.size();

  Matcher m;
  LineIds ids(before.size() + after.size());
  ids.ids_of(after, m.b);
  ids.ids_of_following(before, after, m.b, m.a);

  const std::size_t n = m.b.size();
  std::vector<int> count(ids.size() + 1, 0);
  for (const int id : m.b) ++count[static_cast<std::size_t>(id)];
  if (n >= 200) {
    const std::size_t limit = n / 100 + 1;
    for (auto& c : count) {
      if (static_cast<std::size_t>(c) > limit) c = 0;
    }
  }
  m.start.assign(ids.size() + 1, 0);
  for (std::size_t k = 0; k < ids.size(); ++k) m.start[k + 1] = m.start[k] + count[k];
  m.pos.resize(static_cast<std::size_t>(m.start.back()));
  std::vector<int> fill(m.start.begin(), m.start.end() - 1);
  for (std::size_t j = 0; j < n; ++j) {
    const auto id = static_cast<std::size_t>(m.b[j]);
    if (count[id] > 0) m.pos[static_cast<std::size_t>(fill[id]++)] = static_cast<int>(j);
  }
  const std::size_t matched = m.matched_total();
  return before.size() + after.size() - 2 * matched;
}

}  // namespace zemble
