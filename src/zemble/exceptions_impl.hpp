#pragma once
namespace zemble {
template <class E>
const E* find_cause(const std::exception& e) {
  const std::exception* cur = &e;
  for (int depth = 0; cur && depth < 64; ++depth) {
    if (auto hit = dynamic_cast<const E*>(cur)) return hit;
    std::exception_ptr next;
    if (auto z = dynamic_cast<const ZembleError*>(cur); z && z->cause()) {
      next = z->cause();
    } else if (auto n = dynamic_cast<const std::nested_exception*>(cur); n && n->nested_ptr()) {
      next = n->nested_ptr();
    }
    if (!next) return nullptr;
    try {
      std::rethrow_exception(next);
    } catch (const std::exception& inner) {
      // The exception object is kept alive by `next`, which is owned by the chain above.
      cur = &inner;
    } catch (...) {
      return nullptr;
    }
  }
  return nullptr;
}
}  // namespace zemble
