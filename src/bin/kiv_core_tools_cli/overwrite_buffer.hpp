#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace kiv::tools_cli {

// An allocator that leaves new elements default-initialised instead of zeroed, for
// buffers that a decoder or the resampler overwrites in full before anything reads
// them: zero-filling the pixels of a large photo first costs as much as decoding it.
template <class T, class Base = std::allocator<T>>
class OverwriteAllocator : public Base {
  using BaseTraits = std::allocator_traits<Base>;

 public:
  template <class U>
  struct rebind {
    using other = OverwriteAllocator<U, typename BaseTraits::template rebind_alloc<U>>;
  };

  using Base::Base;

  template <class U>
  void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    BaseTraits::construct(static_cast<Base&>(*this), place, std::forward<Args>(args)...);
  }
};

// A vector whose resize leaves the new elements for the caller to write.
template <class T>
using OverwriteVector = std::vector<T, OverwriteAllocator<T>>;

}  // namespace kiv::tools_cli
